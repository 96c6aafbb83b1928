// The develop chip, the preset bar's reset button and menu over the four
// kinds of look (the default, a user preset's, one that is a standard and a
// user preset's, and a custom one), in English and Dutch; what the menu's
// entries start; and the develop sheet's size, barrier and shared view.
#include "develop_panel_fixture.h"

#include "kit/overlays.h"
#include "ui/develop/develop_sheet.h"
#include "ui/presets/preset_browser.h"
#include "ui/presets/preset_field.h"
#include "ui/presets/preset_transfer.h"

#include "../../support/bounded_wait.h"

#include <QShortcut>
#include <QToolButton>

namespace kiravo::testing {
namespace {

// Drives real widgets offscreen of any page and checks what they show after the look changes. Each
// test sets the shared develop controller first, then builds or shows the panel, chip or sheet on
// a host widget and reads the result back. Look picks which of the controller's states a table row
// prepares, and the same row holds the expected texts. Strings, the file chooser and the open
// groups are process-wide, so tests that change the first two put them back in TearDown. Work
// started from a menu entry runs later, which is why those tests spin the event loop.
enum class Look { defaults, userPreset, standardAndUser, custom };

// One row of the table: the state to prepare and what must then be seen. The texts are UTF-8 and
// are compared after QString::fromUtf8.
struct ChipCase {
    const char* name;
    Look look;
    bool dutch;
    const char* chip;
    bool highlighted;
    const char* deletes;  // the subtitle of "Delete preset", or null when not offered
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChipCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class ChipAndBarTable : public DevelopPanelFixture, public ::testing::WithParamInterface<ChipCase> {
protected:
    // Closes the menu while the fixture's widgets still exist, then restores English. The strings
    // are global, so a Dutch row would otherwise change the texts later tests compare with.
    void TearDown() override {
        if (menu) menu->close();
        setCurrentStrings(lookupAppLocalizations(QLocale("en")));
        DevelopPanelFixture::TearDown();
    }
    // Guarded because the menu may be destroyed before TearDown, which then finds null and skips
    // the close.
    QPointer<PresetMenu> menu;
};

TEST_P(ChipAndBarTable, NameTheActivePresetAndOfferDeletionOnlyOfTheUsersOwn) {
    const ChipCase& c = GetParam();
    // Index 1 has to remain the preset that the table calls "Vivid" and "Levendig"; reordering the
    // standard presets breaks those rows.
    const DevelopSettings vivid = DevelopController::standardPresets()[1].settings();
    develop.update(vivid);
    // Gives the standard look a user's name as well, so that one set of settings matches two
    // presets.
    develop.saveAs(QStringLiteral("Mine"));
    develop.update(DevelopSettings().withContrast(30));
    develop.saveAs(QStringLiteral("Portrait"));
    // Starts from "Portrait", just saved with contrast 30, so userPreset has nothing to do. Going
    // back to vivid matches both the standard preset and "Mine", while contrast 31 is one step
    // away from "Portrait" and matches neither saved preset.
    switch (c.look) {
    case Look::defaults: develop.reset(); break;
    case Look::userPreset: break;
    case Look::standardAndUser: develop.update(vivid); break;
    case Look::custom: develop.update(DevelopSettings().withContrast(31)); break;
    }
    // The language is set before the panel, chip and menu are built, so they are created with its
    // texts.
    setCurrentStrings(lookupAppLocalizations(QLocale(c.dutch ? "nl" : "en")));
    showPanel();
    // Lives on the stack although it has a parent: it is destroyed when the test body ends, before
    // TearDown, so the host never deletes it.
    DevelopChip chip(develop, photo, host.get());
    chip.resize(chip.sizeHint());
    chip.show();

    EXPECT_EQ(chip.text(), QString::fromUtf8(c.chip));
    EXPECT_EQ(chip.shownText(), QString::fromUtf8(c.chip)) << "not cut at its own size";
    EXPECT_EQ(chip.highlighted(), c.highlighted);
    EXPECT_GE(chip.height(), 48);
    PresetBar* bar = panel->presetBar();
    EXPECT_EQ(bar->resetButton()->isEnabled(), c.look != Look::defaults);
    EXPECT_TRUE(bar->saveButton()->isEnabled());
    EXPECT_EQ(bar->resetButton()->toolTip(), c.dutch ? "Herstellen" : "Reset");
    EXPECT_EQ(bar->saveButton()->toolTip(), c.dutch ? "Voorinstelling opslaan" : "Save preset");
    EXPECT_EQ(bar->menuButton()->toolTip(),
              c.dutch ? "Meer opties voor voorinstellingen" : "More preset options");

    menu = bar->openMenu();
    QStringList titles;
    for (PresetMenuEntry* e : menu->entries()) {
        titles << e->text();
        EXPECT_GE(e->height(), 48) << e->text().toStdString();
    }
    QStringList expected = c.dutch ? QStringList{"Voorinstellingen beheren", "Voorinstellingen importeren…",
                                                 "Voorinstellingen exporteren…"}
                                   : QStringList{"Manage presets", "Import presets…", "Export presets…"};
    // Deletion is expected last, which is why the subtitle below is read from the final entry. The
    // vivid row expects none even though "Mine" has the same settings, since the standard preset
    // takes precedence.
    if (c.deletes) expected << (c.dutch ? "Voorinstelling verwijderen" : "Delete preset");
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(menu->findChildren<QFrame*>("divider").size(), c.deletes ? 1 : 0);
    if (c.deletes) {
        EXPECT_EQ(menu->entries().back()->subtitle(), QString::fromUtf8(c.deletes));
    }
}

// Pairs each look with both languages. "Portrait" reads the same in Dutch because a user's name is
// not translated, whereas "Vivid" becomes "Levendig". The row names become part of the test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Looks, ChipAndBarTable,
    ::testing::Values(ChipCase{"defaultLookIsAsShot", Look::defaults, false, "As Shot", false, nullptr},
                      ChipCase{"defaultLookInDutch", Look::defaults, true, "Zoals opgenomen", false, nullptr},
                      ChipCase{"userPresetByItsOwnName", Look::userPreset, false, "Portrait", true, "Portrait"},
                      ChipCase{"userPresetInDutch", Look::userPreset, true, "Portrait", true, "Portrait"},
                      ChipCase{"standardAndUserCountsAsStandard", Look::standardAndUser, false, "Vivid", true, nullptr},
                      ChipCase{"standardAndUserInDutch", Look::standardAndUser, true, "Levendig", true, nullptr},
                      ChipCase{"customLook", Look::custom, false, "Custom", true, nullptr},
                      ChipCase{"customLookInDutch", Look::custom, true, "Aangepast", true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The look is changed before the panel is shown, so the button must start out enabled from the
// existing state; a disabled one would ignore click(). Comparing whole settings proves that both
// exposure and grain were cleared.
TEST_F(DevelopPanelFixture, ResetButtonMakesTheLookTheDefault) {
    develop.update(DevelopSettings().withExposure(1).withGrain(20));
    showPanel();
    panel->presetBar()->resetButton()->click();
    EXPECT_EQ(develop.settings(), DevelopSettings());
    EXPECT_FALSE(panel->presetBar()->resetButton()->isEnabled());
}

TEST_F(DevelopPanelFixture, ChipFollowsTheLookAndCutsALongNameToItsWidth) {
    showPanel();
    DevelopChip chip(develop, photo, host.get());
    chip.resize(chip.sizeHint());
    chip.show();
    // The values are given by hand and not taken from the preset list, so the chip has to
    // recognise the preset by its settings. It was built on the default look, so the new text must
    // arrive through a change.
    develop.update(DevelopSettings().withSaturation(-100).withContrast(15));
    EXPECT_EQ(chip.text(), "Black & White");
    EXPECT_TRUE(chip.highlighted());
    develop.update(DevelopSettings().withContrast(3));
    develop.saveAs(QStringLiteral("A rather long name for a preset of mine"));
    // Leaves 40 pixels more than the minimum, too little for the long name, so the shown text has
    // to end in an ellipsis.
    chip.resize(chip.minimumSizeHint().width() + 40, 48);
    EXPECT_TRUE(chip.shownText().endsWith(QStringLiteral("…")));
    develop.reset();
    EXPECT_FALSE(chip.highlighted());
}

class MenuActions : public DevelopPanelFixture {
protected:
    // The installed chooser's functions capture this fixture, so they are removed before it is
    // destroyed.
    void TearDown() override {
        setPresetFileChooser({});
        DevelopPanelFixture::TearDown();
    }
    // Installs a chooser that opens no dialog and answers with no file. The tests therefore see
    // only that the right function was reached, and with which suggested name.
    void choose() {
        chooser.open = [this](QWidget*, const QString&, const QStringList&) -> QCoro::Task<QStringList> {
            ++opened;
            co_return QStringList();
        };
        chooser.save = [this](QWidget*, const QString& suggested, const QString&,
                              const QStringList&) -> QCoro::Task<std::optional<QString>> {
            saveSuggested = suggested;
            co_return std::nullopt;
        };
        setPresetFileChooser(chooser);
    }
    // Clicks the entry by its visible English title; a title that matches nothing leaves the menu
    // open and fails the check. The menu is still read after the click, so closing must not delete
    // it at once.
    void pick(const QString& title) {
        PresetMenu* menu = panel->presetBar()->openMenu();
        for (PresetMenuEntry* e : menu->entries())
            if (e->text() == title) e->click();
        EXPECT_FALSE(menu->isVisible()) << "choosing closes the menu first";
    }
    PresetFileChooser chooser;
    int opened = 0;
    QString saveSuggested;
};

TEST_F(MenuActions, ImportAndExportStartTheirFileChoosers) {
    choose();
    develop.update(DevelopSettings().withContrast(30));
    develop.saveAs(QStringLiteral("Portrait"));
    showPanel();
    pick(QStringLiteral("Import presets…"));
    EXPECT_EQ(opened, 0) << "the action runs after the menu has closed";
    ASSERT_TRUE(spinUntil([&] { return opened == 1; }, std::chrono::seconds(5)));
    pick(QStringLiteral("Export presets…"));
    ASSERT_TRUE(spinUntil([&] { return !saveSuggested.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(saveSuggested, "Kiravo presets.json");
}

TEST_F(MenuActions, ManagePresetsOpensTheBrowserInManageMode) {
    showPanel();
    pick(QStringLiteral("Manage presets"));
    // Searches every widget of the application, since the browser is not handed back by the menu.
    // Only a visible one counts, so a hidden browser cannot satisfy the wait.
    PresetBrowser* browser = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QWidget* w : QApplication::allWidgets())
                if (auto* b = qobject_cast<PresetBrowser*>(w); b && b->isVisible()) browser = b;
            return browser != nullptr;
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(browser->managing());
    EXPECT_FALSE(panel->presetBar()->field()->openBrowser()) << "not the field's browse mode";
    browser->window()->close();
}

TEST_F(MenuActions, KeysWorkTheMenuAndNeverThePageBehindIt) {
    choose();
    showPanel();
    // The home page's single-key shortcuts, on the page that holds the panel.
    int pageKeys = 0;
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Space, Qt::Key_Down}) {
        auto* shortcut = new QShortcut(QKeySequence(key), host.get());
        // With this context a shortcut fires when focus is on the host or one of its children, so
        // a key that the menu lets through would be counted.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++pageKeys; });
    }
    // Focus checks need an active window; without this, hasFocus() and focusWidget() could not be
    // relied on.
    QApplication::setActiveWindow(host.get());
    PresetMenu* menu = panel->presetBar()->openMenu();
    QPointer<PresetMenu> alive = menu;
    ASSERT_TRUE(menu->entries().front()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_TRUE(menu->entries()[1]->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    // A closed menu may be either deleted or just hidden, and both are accepted. The guarded
    // pointer makes the first case readable.
    EXPECT_TRUE(!alive || !alive->isVisible());
    EXPECT_EQ(opened, 0);

    menu = panel->presetBar()->openMenu();
    // Focus starts on the first entry, so one Down reaches the second, Import, and Space then
    // raises opened from 0 to 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return opened == 1; }, std::chrono::seconds(5))) << "Space chose Import";
    EXPECT_EQ(pageKeys, 0);
}

// ---- the sheet ----

class DevelopSheet : public DevelopPanelFixture {
protected:
    // Replaces the host, which destroys the previous window with its children, so references from
    // an earlier call must not be used again. The exposure check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    QWidget& window(QSize size) {
        host = std::make_unique<QWidget>();
        host->resize(size);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        return *host;
    }
    QFrame* sheetPanel(BottomSheet* sheet) { return sheet->findChild<QFrame*>("bottomSheet"); }
};

TEST_F(DevelopSheet, IsAtMost70PercentOfTheWindowHighAnd640Wide) {
    struct Size {
        QSize window;
        QSize sheet;
    };
    // Height is 70 percent of the window's and width the smaller of 640 and the window's. For 900
    // x 1000 that gives 640 x 700 with the left edge at (900 - 640) / 2 = 130; at 500 x 800 the
    // sheet is 500 x 560 and starts at 0.
    for (const Size& s : {Size{{900, 1000}, {640, 700}}, Size{{1600, 1000}, {640, 700}}, Size{{500, 800}, {500, 560}}}) {
        QWidget& w = window(s.window);
        BottomSheet* sheet = showDevelopSheet(&w, develop, photo);
        QCoreApplication::processEvents();
        const QRect geometry = sheetPanel(sheet)->geometry();
        EXPECT_EQ(geometry.size(), s.sheet) << "in a window of " << s.window.width() << " x " << s.window.height();
        // QRect::bottom() is top + height - 1, so a sheet touching the edge of a 1000 pixel window
        // reports 999.
        EXPECT_EQ(geometry.bottom(), s.window.height() - 1) << "it stands on the bottom edge";
        EXPECT_EQ(geometry.left(), (s.window.width() - s.sheet.width()) / 2) << "centred";
        ASSERT_NE(sheet->findChild<DevelopControls*>(), nullptr);
        sheet->dismiss();
    }
}

TEST_F(DevelopSheet, BarrierIsBlackAt26PercentAndATapOnItClosesTheSheet) {
    QWidget& w = window({900, 1000});
    // A plain white page makes the darkened colour computable from the barrier's alpha alone.
    w.setAutoFillBackground(true);
    QPalette white = w.palette();
    white.setColor(QPalette::Window, Qt::white);
    w.setPalette(white);
    BottomSheet* sheet = showDevelopSheet(&w, develop, photo);
    QCoreApplication::processEvents();
    const QImage shown = w.grab().toImage();
    // White under black at 0x42 / 255.
    const int expected = qRound(255 * (1 - 0x42 / 255.0));
    EXPECT_NEAR(qRed(shown.pixel(10, 10)), expected, 1);
    QPointer<BottomSheet> open = sheet;
    bool closed = false;
    QObject::connect(sheet, &BottomSheet::closed, [&] { closed = true; });
    // The point (10, 10) lies outside the panel, which in this window begins at x = 130 and y =
    // 300, so the click lands on the barrier.
    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(closed);
}

TEST_F(DevelopSheet, ChipOpensTheSheetAndTheSheetShowsTheGroupsOpenedElsewhere) {
    QWidget& w = window({500, 900});
    auto* chip = new DevelopChip(develop, photo, &w);
    chip->show();
    // Toggled while no sheet exists, so the sheet can only learn of it from the shared state. The
    // test relies on both effects and detail being closed at the start, as one toggle or click
    // must open each.
    DevelopPanelState::instance().toggle(DevelopGroup::effects);
    QTest::mouseClick(chip, Qt::LeftButton);
    BottomSheet* sheet = BottomSheet::current(&w);
    ASSERT_NE(sheet, nullptr);
    auto* controls = sheet->findChild<DevelopControls*>();
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->group(DevelopGroup::effects)->isOpen());
    QTest::mouseClick(controls->group(DevelopGroup::detail)->header(), Qt::LeftButton);
    sheet->dismiss();
    QCoreApplication::processEvents();
    QTest::mouseClick(chip, Qt::LeftButton);
    // Looked up again because the earlier pointer belongs to the sheet that was dismissed.
    controls = BottomSheet::current(&w)->findChild<DevelopControls*>();
    EXPECT_TRUE(controls->group(DevelopGroup::detail)->isOpen()) << "the choice survives closing the sheet";
}

}  // namespace
}  // namespace kiravo::testing
