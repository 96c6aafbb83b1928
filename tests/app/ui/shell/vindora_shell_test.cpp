// Vindora inside the shell: the Save section's service options,
// the settings tile with its summary and page, and the home page handing the
// controller on.
#include "../../support/no_window_manager.h"
#include "../../support/vindora_shell_fixture.h"

#include "kit/messages.h"
#include "kit/option_row.h"
#include "ui/gallery/upload_badge.h"
#include "ui/settings/settings.h"
#include "ui/shell/control_panel.h"
#include "ui/shell/home_page.h"
#include "ui/vindora/gallery_list.h"
#include "ui/vindora/vindora_settings.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace kiravo::testing {
namespace {

// Puts the real control panel, settings menu and home page on the fixture's controllers and checks
// what they show as an account signs in, a gallery is picked and an upload fails. Smaller widgets
// go into the shared host, while the home page gets a main window of its own. A test drives the
// Vindora controller with runWithin, then drains events or spins until the widgets have followed,
// because they update later than the call returns. Widgets must be gone before the controllers
// they were given, which sets the order of the tear-down.
class VindoraShell : public VindoraShellFixture {
public:
    void SetUp() override {
        VindoraShellFixture::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(1200, 800);
    }
    void TearDown() override {
        // Deleting the host deletes the widgets in it while the controllers still exist. The drain
        // then runs whatever that left in the event queue, and only after it does the base fixture
        // take its own objects down.
        host.reset();
        drainEvents();
        VindoraShellFixture::TearDown();
    }
    // Title -> summary of the settings tiles shown.
    static QMap<QString, QString> tiles(QWidget* menu) {
        QMap<QString, QString> out;
        for (auto* tile : menu->findChildren<QWidget*>("menuTile")) {
            // isHidden asks for the parent's own state and not whether the whole window is on
            // screen, so a tile counts as shown unless the widget around it was itself hidden.
            if (tile->parentWidget()->isHidden()) continue;
            // The title is the key, so of two shown tiles with one title only the later would stay
            // in the map.
            out.insert(tile->accessibleName(), tile->accessibleDescription());
        }
        return out;
    }
    QWidget* tile(QWidget* menu, const QString& title) {
        for (auto* t : menu->findChildren<QWidget*>("menuTile"))
            if (!t->parentWidget()->isHidden() && t->accessibleName() == title) return t;
        // Null means that no shown tile has this title. Callers first wait until the tile is
        // there, or assert on the result.
        return nullptr;
    }

    std::unique_ptr<QWidget> host;
    // Declared after the host and so destroyed before it, which does no harm because TearDown has
    // already deleted the host with its panel.
    PanelTabHolder tab;
};

TEST_F(VindoraShell, SaveSectionShowsTheServiceOptionsOnceSignedInWithoutChangingTabs) {
    auto* layout = new QVBoxLayout(host.get());
    auto* panel = new ControlPanel(*controller, *develop, displays.get(), vindora.get(), *language, *appearance, tab,
                                   host.get());
    layout->addWidget(panel);
    host->show();
    drainEvents();
    auto* service = panel->findChild<QWidget*>("vindoraSave");
    ASSERT_TRUE(service);
    // isVisibleTo looks only at the widgets between the section and the panel, so the answer does
    // not depend on the window being on screen.
    EXPECT_FALSE(service->isVisibleTo(panel));

    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    drainEvents();
    EXPECT_EQ(panel->findChild<QWidget*>("vindoraSave"), service);  // the same section, not a new tab body
    EXPECT_TRUE(service->isVisibleTo(panel));
    EXPECT_TRUE(service->findChild<VindoraSaveOptions*>());

    ASSERT_TRUE(runWithin(vindora->signOut()).succeeded());
    drainEvents();
    EXPECT_FALSE(service->isVisibleTo(panel));
}

TEST_F(VindoraShell, SettingsTileSummarisesAndOpensThePage) {
    auto* layout = new QVBoxLayout(host.get());
    auto* menu = new SettingsMenu(SettingsControllers{*controller, displays.get(), *language, *appearance, vindora.get()},
                                  host.get());
    layout->addWidget(menu);
    host->show();
    drainEvents();
    // Right after Saving.
    QStringList order;
    // The order is that of the widget tree as findChildren walks it, with hidden tiles included,
    // unlike in tiles().
    for (auto* t : menu->findChildren<QWidget*>("menuTile")) order.append(t->accessibleName());
    // Keeps order[1] below within the list: with fewer than two tiles the test ends here.
    ASSERT_GE(order.size(), 2);
    EXPECT_EQ(order[1], "Vindora");
    EXPECT_EQ(tiles(menu).value("Vindora"), "Not signed in");

    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    // Signing in picks no gallery, so the summary passes from "Not signed in" to the request to
    // choose one. The wait is needed because the menu follows a moment after the sign-in has
    // succeeded.
    ASSERT_TRUE(spinUntil([&] { return tiles(menu).value("Vindora") == "Choose a gallery to upload to"; }));

    // The tile is looked up only after the wait, since a pointer taken before the sign-in could
    // belong to a tile that has been replaced.
    static_cast<QPushButton*>(tile(menu, "Vindora"))->click();
    drainEvents();
    QDialog* dialog = nullptr;
    // At the host's width of 1200 the page opens as a dialog, which is a window of its own and so
    // is looked for among the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "settingsDialog" && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Vindora");
    EXPECT_TRUE(dialog->findChild<VindoraSettings*>());

    // A change of language makes the page's texts again.
    ASSERT_TRUE(runWithin(language->setLanguage(QStringLiteral("nl"))).succeeded());
    // The strings are swapped before changed() is emitted, so whoever reads them on that signal
    // finds the Dutch ones. The button is searched for afterwards, because the page may have made
    // a new one.
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    emit language->changed();
    drainEvents();
    auto* signOut = dialog->findChild<QPushButton*>("signOut");
    ASSERT_TRUE(signOut);
    EXPECT_EQ(signOut->text(), "Afmelden");
    dialog->close();
}

// The Vindora page at a window width that opens it as a dialog or as a
// page pushed over the window.
struct GalleryPickCase {
    const char* name;
    // In pixels: 1200 opens the page as a dialog, 700 as a pushed page.
    int windowWidth;
};
// GoogleTest finds this by argument-dependent lookup and prints the name of the case instead of
// its bytes.
void PrintTo(const GalleryPickCase& c, std::ostream* os) { *os << c.name; }

class GalleryPickedInSettings : public VindoraShell, public ::testing::WithParamInterface<GalleryPickCase> {};

TEST_P(GalleryPickedInSettings, LeavesTheKeysInThePageSoThatEscClosesIt) {
    NoWindowManager noWindowManager;
    host->resize(GetParam().windowWidth, 800);
    auto* layout = new QVBoxLayout(host.get());
    auto* menu = new SettingsMenu(SettingsControllers{*controller, displays.get(), *language, *appearance, vindora.get()},
                                  host.get());
    layout->addWidget(menu);
    host->show();
    // Only the active window has the key focus, so the test itself activates the host, then the
    // page and then the picker, each before it is used.
    QApplication::setActiveWindow(host.get());
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    ASSERT_TRUE(spinUntil([&] { return !vindora->galleries().empty(); }));
    // The menu is made anew, a moment later, for the signed-in summary.
    ASSERT_TRUE(spinUntil([&] { return tiles(menu).value("Vindora") == "Choose a gallery to upload to"; }));
    auto* vindoraTile = static_cast<QPushButton*>(tile(menu, "Vindora"));
    ASSERT_TRUE(vindoraTile);
    vindoraTile->click();
    drainEvents();
    // A pushed page is a child of the host, while the dialog is found among the top-level widgets,
    // so the loop takes one only if no pushed page was found. The QPointer turns null if the page
    // is deleted, which the last check counts as closed.
    QPointer<QWidget> page = host->findChild<PushedPage*>();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!page && w->isVisible() && w->objectName() == "settingsDialog") page = w;
    ASSERT_TRUE(page);
    auto* settings = page->findChild<VindoraSettings*>();
    ASSERT_TRUE(settings);
    QApplication::setActiveWindow(page->window());
    drainEvents();

    auto* choose = settings->findChild<OptionRow*>("galleryChoice");
    ASSERT_TRUE(choose);
    // click() does not move the focus, so the row gets it first, as it would from a user's mouse
    // or keyboard.
    choose->action()->setFocus(Qt::OtherFocusReason);
    choose->action()->click();
    // The picker may be deleted or just hidden once a gallery is picked; with a QPointer the wait
    // after the click can accept either.
    QPointer<QDialog> picker;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "galleryPicker") picker = qobject_cast<QDialog*>(w);
        return picker != nullptr;
    }));
    QApplication::setActiveWindow(picker);
    drainEvents();
    auto* list = picker->findChild<GalleryListView*>("galleryList");
    ASSERT_TRUE(list && list->model()->rowCount() > 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
    ASSERT_TRUE(spinUntil([&] { return vindora->gallery() && (!picker || !picker->isVisible()); }));
    // The test activates nothing after the pick: the page's window must become active again by
    // itself, with the focus on the page or a widget inside it. page->window() fits both kinds,
    // being the dialog itself or the host.
    ASSERT_TRUE(spinUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return page && page->window()->isActiveWindow() && focused && (focused == page || page->isAncestorOf(focused));
    }, std::chrono::seconds(2))) << "no widget of the page has the keys after the pick";

    // Esc goes to the focused widget and not straight to the page, so it has to find its way up
    // from there. The assertion above ensures that there is such a widget.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !page || !page->isVisible(); }, std::chrono::seconds(2))) << "Esc closes it";
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(PageKinds, GalleryPickedInSettings,
                         ::testing::Values(GalleryPickCase{"wide_window_dialog", 1200},
                                           GalleryPickCase{"narrow_window_pushed_page", 700}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraShell, SettingsWithoutTheServiceHaveNoVindoraTile) {
    auto* layout = new QVBoxLayout(host.get());
    // The Vindora controller, the last member, is left out here; the other tests pass it.
    auto* menu = new SettingsMenu(SettingsControllers{*controller, displays.get(), *language, *appearance}, host.get());
    layout->addWidget(menu);
    host->show();
    drainEvents();
    EXPECT_FALSE(tiles(menu).contains("Vindora"));
}

TEST_F(VindoraShell, HomePageHandsTheControllerToThePanelAndItsSettings) {
    // Declared before the window, so it outlives the home page that is built on it.
    PendingUpdate update;
    QMainWindow window;
    window.resize(1280, 800);
    auto* home = new HomePage(*controller, *develop, displays.get(), vindora.get(), *language, *appearance, update,
                              prefs, &window);
    window.setCentralWidget(home);
    window.show();
    drainEvents();
    EXPECT_TRUE(home->findChild<QWidget*>("vindoraSave"));
    home->panelTab().setValue(PanelTab::settings);
    drainEvents();
    auto* menu = home->findChild<SettingsMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(tiles(menu).contains("Vindora"));
}

// An upload fails while the photo is shown: its error comes up as a message
// at the foot of the photo, where the failure pill with Retry is. In every
// layout of the home page, in both languages, the message lies clear of the
// pill and a click on the pill reaches it.
struct PillCase {
    const char* name;
    QSize window;
    const char* language;
    const char* pill;
};
void PrintTo(const PillCase& c, std::ostream* os) { *os << c.name; }

class UploadPillAndMessages : public VindoraShell, public ::testing::WithParamInterface<PillCase> {};

TEST_P(UploadPillAndMessages, NoMessageCoversThePill) {
    const PillCase& c = GetParam();
    ASSERT_TRUE(runWithin(language->setLanguage(QString(c.language))).succeeded());
    PendingUpdate update;
    QMainWindow window;
    window.resize(c.window);
    auto* home = new HomePage(*controller, *develop, displays.get(), vindora.get(), *language, *appearance, update,
                              prefs, &window);
    window.setCentralWidget(home);
    window.show();
    QApplication::setActiveWindow(&window);
    drainEvents();
    signInAndChoose();
    // The answer is set before the capture, so the upload that the capture starts meets a 500 and
    // counts as failed.
    service.on("POST", "/v1/galleries/g1/photos",
               FakeAnswer::json(500, R"({"error": {"code": "busy", "message": "Vindora is busy"}})"));
    capture("IMG_0001.JPG");
    ASSERT_TRUE(spinUntil([&] { return vindora->failed() == 1; }));
    drainEvents();

    SnackBar* bar = SnackBar::current(&window);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->message().contains("IMG_0001.JPG")) << bar->message().toStdString();
    UploadBadge* badge = nullptr;
    // The page may hold several badges, so the one visible in the current layout is used.
    for (auto* b : window.findChildren<UploadBadge*>())
        if (b->isVisible()) badge = b;
    ASSERT_TRUE(badge) << "no pill shown";
    EXPECT_EQ(badge->pill().text, c.pill);
    // Message and pill sit in different parents; both are mapped to the window so that their
    // rectangles can be compared.
    const QRect message(bar->mapTo(&window, QPoint(0, 0)), bar->size());
    const QRect pill(badge->mapTo(&window, QPoint(0, 0)), badge->size());
    EXPECT_FALSE(message.intersects(pill)) << "message " << message.x() << "," << message.y() << " " << message.width()
                                           << "x" << message.height() << "; pill " << pill.x() << "," << pill.y()
                                           << " " << pill.width() << "x" << pill.height();
    // bottomRight() of a QRect is the last pixel inside it: a pill at x 100 with width 50 gives
    // 149, so the corners still lie on the pill. childAt returns the topmost widget there, which
    // may be a child of the badge.
    for (const QPoint& p : {pill.topLeft(), pill.center(), pill.bottomRight()}) {
        QWidget* hit = window.childAt(p);
        EXPECT_TRUE(hit == badge || badge->isAncestorOf(hit)) << "a click at " << p.x() << "," << p.y();
    }
    ASSERT_TRUE(runWithin(language->setLanguage(QString("en"))).succeeded());
}

// 900 by 560 is the least size of the wide layout and 899 by 560 already gives landscape, so these
// two cases stand on either side of the limit.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UploadPillAndMessages,
    ::testing::Values(PillCase{"wide_1280x800", {1280, 800}, "en", "1 upload failed · Retry"},
                      PillCase{"wide_1280x800_dutch", {1280, 800}, "nl", "1 upload mislukt · Opnieuw"},
                      PillCase{"wide_at_its_least_900x560_dutch", {900, 560}, "nl", "1 upload mislukt · Opnieuw"},
                      PillCase{"landscape_899x560", {899, 560}, "en", "1 upload failed · Retry"},
                      PillCase{"landscape_1100x500_dutch", {1100, 500}, "nl", "1 upload mislukt · Opnieuw"},
                      PillCase{"portrait_large_600x960", {600, 960}, "en", "1 upload failed · Retry"},
                      PillCase{"portrait_small_420x760_dutch", {420, 760}, "nl", "1 upload mislukt · Opnieuw"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiravo::testing
