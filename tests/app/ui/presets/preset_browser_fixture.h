// The preset browser opened over a shown window from an anchor button, with
// a develop controller in memory, driven as a user drives it: pointer moves
// and clicks on the list's rows and parts, menus chosen from by clicking
// their entries, dialogs answered through their buttons.
#pragma once

#include "l10n/app_localizations.h"
#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/presets/preset_browser.h"
#include "ui/presets/preset_dialogs.h"
#include "ui/presets/preset_transfer.h"

#include "../../support/qt_print.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kiravo::testing {

// Runs the event loop until `done` holds, for at most `ms` milliseconds.
inline bool eventually(const std::function<bool()>& done, int ms = 3000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// The visible top-level widget of that type (and object name), if any.
template <class W>
W* shown(const char* objectName = nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* typed = qobject_cast<W*>(w);
        if (typed && w->isVisible() && (!objectName || w->objectName() == QLatin1String(objectName))) return typed;
    }
    return nullptr;
}

class Language {
public:
    explicit Language(bool dutch) : previous_(currentStringsPtr()) {
        setCurrentStrings(dutch ? Strings(std::make_shared<AppLocalizationsNl>())
                                : Strings(std::make_shared<AppLocalizationsEn>()));
    }
    ~Language() { setCurrentStrings(previous_); }

private:
    Strings previous_;
};

inline DevelopSettings look(int n) { return DevelopSettings().withExposure(n * 0.1); }

inline const DevelopPreset& standardPreset(const char* name) {
    for (const auto& p : DevelopController::standardPresets())
        if (p.name() == QLatin1String(name)) return p;
    throw std::out_of_range(name);
}

class PresetBrowserFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sectionOpenFlags().clear();
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        anchor = new QPushButton(QStringLiteral("Preset"), window.get());
        anchor->setGeometry(600, 10, 280, 40);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The pointer starts in a corner: a move to where the last test left
        // it would be no move at all.
        moveTo(window.get(), QPoint(1, 1));
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (qobject_cast<QDialog*>(w) || qobject_cast<QMenu*>(w))) w->close();
        window.reset();
        QApplication::processEvents();
        setPresetFileChooser({});
        sectionOpenFlags().clear();
    }

    // User presets, each with its own look.
    void add(std::vector<DevelopPreset> presets) { develop.addAll(presets); }
    DevelopPreset user(const QString& name) const { return *develop.userPreset(name); }

    PresetBrowser* open(bool manage = false) {
        browser = openPresetBrowser(anchor, develop, photo, manage);
        return browser;
    }

    PresetListView* list() const { return browser->list(); }
    PresetListModel* model() const { return browser->list()->presetModel(); }

    // The first row of that preset (by stored name) or section (by key).
    int rowOf(const QString& name) const {
        for (int i = 0; i < model()->rowCount(); ++i)
            if (const auto* row = std::get_if<PresetRowItem>(&model()->item(i)); row && row->preset.name() == name)
                return i;
        ADD_FAILURE() << "no row " << name.toStdString();
        return -1;
    }
    int sectionRow(const QString& key) const {
        for (int i = 0; i < model()->rowCount(); ++i)
            if (const auto* s = std::get_if<PresetSectionItem>(&model()->item(i)); s && s->key == key) return i;
        ADD_FAILURE() << "no section " << key.toStdString();
        return -1;
    }
    QStringList sectionTitles() const {
        QStringList out;
        for (const auto& item : model()->items())
            if (const auto* s = std::get_if<PresetSectionItem>(&item)) out << s->title;
        return out;
    }

    QPoint at(int row, PresetListPart part) const {
        list()->scrollTo(model()->index(row));
        const QRect rect = list()->partRect(row, part);
        EXPECT_FALSE(rect.isEmpty()) << "row " << row << " has no such part";
        return rect.center();
    }
    void click(int row, PresetListPart part = PresetListPart::body) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at(row, part));
    }
    // Pointer moves go through the window, as the platform delivers them,
    // so widgets see it enter and leave.
    void moveTo(QWidget* widget, QPoint point) {
        QWindow* handle = window->windowHandle();
        QTest::mouseMove(handle, widget->mapTo(window.get(), point));
        QApplication::processEvents();
    }
    void pointAt(int row) { moveTo(list()->viewport(), at(row, PresetListPart::body)); }
    // The pointer leaves the list for the search field.
    void pointAway() { moveTo(browser->searchField(), QPoint(10, 10)); }

    // Opens a row's (or section's) menu by its button and chooses the entry.
    void choose(int row, const char* entry) {
        click(row, PresetListPart::menu);
        chooseFromMenu(entry);
    }
    QStringList menuEntries(int row) {
        click(row, PresetListPart::menu);
        QMenu* menu = openMenu();
        QStringList out;
        if (!menu) return out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) out << a->text();
        menu->close();
        return out;
    }
    QMenu* openMenu() {
        QMenu* menu = nullptr;
        eventually([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 2000);
        EXPECT_NE(menu, nullptr) << "no menu opened";
        return menu;
    }
    void chooseFromMenu(const char* entry) {
        QMenu* menu = openMenu();
        if (!menu) return;
        QAction* action = menu->findChild<QAction*>(QString::fromLatin1(entry));
        ASSERT_NE(action, nullptr) << entry;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

    // The dialog that an action opens, once it shows.
    template <class D>
    D* dialog() {
        D* d = nullptr;
        eventually([&] { return (d = shown<D>()) != nullptr; }, 2000);
        EXPECT_NE(d, nullptr) << "no dialog opened";
        return d;
    }
    static void answer(QDialog* d, const char* button) {
        QPushButton* b = d->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled()) << button << " is disabled";
        b->click();
    }
    static bool gone(QDialog* d) {
        QPointer<QDialog> guard = d;
        return eventually([&] { return !guard || !guard->isVisible(); }, 2000);
    }

    DevelopController develop;
    SelectedPhotoNotifier photo;
    std::unique_ptr<QWidget> window;
    QPushButton* anchor = nullptr;
    QPointer<PresetBrowser> browser;
};

}  // namespace kiravo::testing
