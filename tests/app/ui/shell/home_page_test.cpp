/*
 * Drives the home page with key presses, clicks, window sizes and controller events, and reads the
 * outcome from the widgets, the controllers and the fixture's bridge. Much of it asks who holds
 * the keyboard: Space takes a photo only when it reaches the page, so bridge.captures tells
 * whether an overlay or a text field kept the key or the page got it back. Keys are mostly typed
 * to focusTarget() and not to a fixed widget, so that they go where the focus really is. A change
 * of layout, tab or notice can replace widgets, which is why they are looked up again afterwards,
 * often after pending events and deferred deletes have run.
 */
#include "../../support/bounded_wait.h"
#include "../../support/paint_counter.h"
#include "../../support/shell_fixture.h"

#include "kit/messages.h"
#include "l10n/app_localizations.h"
#include "kit/overlays.h"
#include "ui/presets/preset_browser.h"
#include "ui/settings/settings.h"
#include "ui/settings/settings_pages.h"
#include "ui/tether/camera_widgets.h"

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>

namespace kiravo::testing {
namespace {

struct LayoutCase {
    const char* name;
    QSize size;
    HomeLayout layout;
    // Checked beside layoutKind(), so a page that reports one layout but builds another fails.
    const char* objectName;
};

class HomeLayoutChoice : public ShellFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(HomeLayoutChoice, FollowsTheWindowSize) {
    const auto& c = GetParam();
    // The choice is tested on its own before the page is, which tells a wrong rule from a page
    // that does not follow it.
    EXPECT_EQ(chooseLayout(c.size), c.layout);
    HomePage& page = showHome(c.size);
    EXPECT_EQ(page.layoutKind(), c.layout);
    EXPECT_NE(page.findChild<QWidget*>(c.objectName), nullptr);
    // Only the wide layout's header carries the application icon.
    auto* icon = page.findChild<QLabel*>("appIcon");
    // Checked both ways: the icon must be there in the wide layout and missing in the other two.
    EXPECT_EQ(icon != nullptr, c.layout == HomeLayout::wide);
    if (icon) {
        EXPECT_FALSE(icon->pixmap().isNull());
    }
}

// Wide needs 900 in width and 560 in height together: 899x560 misses it by one pixel, 1000x500 by
// its height. Below that, a window wider than it is tall is landscape, and a square one already
// counts as portrait.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HomeLayoutChoice,
    ::testing::Values(LayoutCase{"exactly_900x560_is_wide", {900, 560}, HomeLayout::wide, "wideLayout"},
                      LayoutCase{"one_short_in_width_is_landscape", {899, 560}, HomeLayout::landscape,
                                 "landscapeLayout"},
                      LayoutCase{"wide_but_low_is_landscape", {1000, 500}, HomeLayout::landscape, "landscapeLayout"},
                      LayoutCase{"square_below_wide_is_portrait", {700, 700}, HomeLayout::portrait, "portraitLayout"},
                      LayoutCase{"tall_is_portrait", {420, 800}, HomeLayout::portrait, "portraitLayout"}),
    [](const auto& info) { return std::string(info.param.name); });

class HomePageTest : public ShellFixture {
protected:
    // The wide page with one camera listed, ready to connect.
    QPushButton* showConnectButton() {
        bridge.cameras = {{"usb:04a9:32f4:1", "Canon EOS R5", "canon", false}};
        // Awaited before the page is built, so that the camera is listed and the Connect button is
        // there and enabled when it is looked up.
        async::waitFor(controller->refreshDevices());
        auto* connect = showHome({1280, 800}).findChild<QPushButton*>("connectButton");
        // Null must not be dereferenced here, and ASSERT cannot be used in a method that returns a
        // value, so callers that need the button assert on it themselves.
        EXPECT_TRUE(connect && connect->isEnabled());
        return connect;
    }
};

// The tab and the open gallery are set in the wide layout, which then gives way to portrait and is
// built anew. They survive only if the page keeps them outside its layouts.
TEST_F(HomePageTest, PageStateSurvivesAChangeOfLayout) {
    HomePage& page = showHome({1200, 800});
    page.panelTab().setValue(PanelTab::settings);
    page.gallery().toggleOpen();
    window->resize(420, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.layoutKind(), HomeLayout::portrait);
    window->resize(1200, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.layoutKind(), HomeLayout::wide);
    EXPECT_EQ(page.panelTab().value(), PanelTab::settings);
    EXPECT_TRUE(page.gallery().open());
    // The value alone could be right while the rebuilt panel shows another tab, so a widget of the
    // settings tab must exist as well.
    EXPECT_NE(page.findChild<QWidget*>("settingsMenu"), nullptr);
}

TEST_F(HomePageTest, ShortcutsWorkFromTheStartAndActOnTheControllers) {
    listTwoPhotos();
    connectCamera();
    HomePage& page = showHome({1200, 800});
    // Taking the value out of the optional needs a selected photo, which listTwoPhotos() has
    // provided.
    const QString selected = *controller->selectedPhoto();

    // No click and no setFocus() comes before this, so the page must take keys as soon as it is
    // shown.
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1);
    type(focusTarget(), Qt::Key_R);
    EXPECT_EQ(controller->rotationOf(selected), 1);
    // R and Shift+R undo each other: the rotation goes from 0 to 1 and back to 0.
    type(focusTarget(), Qt::Key_R, Qt::ShiftModifier);
    EXPECT_EQ(controller->rotationOf(selected), 0);
    type(focusTarget(), Qt::Key_Left);
    EXPECT_NE(*controller->selectedPhoto(), selected);
    type(focusTarget(), Qt::Key_Right);
    EXPECT_EQ(*controller->selectedPhoto(), selected);
    type(focusTarget(), Qt::Key_G);
    EXPECT_TRUE(page.gallery().open());
    // Control held: none of the single keys fire.
    type(focusTarget(), Qt::Key_Space, Qt::ControlModifier);
    // The gallery is open by now, so a G that fired would close it, and a Space that fired would
    // raise the captures to 2.
    type(focusTarget(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(bridge.captures, 1);
    EXPECT_TRUE(page.gallery().open());
}

TEST_F(HomePageTest, EscClearsTheSelectionFirstThenClosesTheGallery) {
    listTwoPhotos();
    HomePage& page = showHome({1200, 800});
    // With the gallery closed and nothing selected, Esc has nothing to do and must not open
    // anything.
    type(focusTarget(), Qt::Key_Escape);
    EXPECT_FALSE(page.gallery().open());

    page.gallery().toggleOpen();
    for (const QString& p : controller->photos()) page.gallery().toggle(p);
    ASSERT_TRUE(page.gallery().selecting());
    // Two presses are needed: the first empties the selection and leaves the gallery open, the
    // second closes it.
    type(focusTarget(), Qt::Key_Escape);
    EXPECT_FALSE(page.gallery().selecting());
    EXPECT_TRUE(page.gallery().open());
    type(focusTarget(), Qt::Key_Escape);
    EXPECT_FALSE(page.gallery().open());
}

TEST_F(HomePageTest, KeysGoToTheShootNameFieldButEscStillActs) {
    listTwoPhotos();
    HomePage& page = showHome({1200, 800});
    const QString selected = *controller->selectedPhoto();
    auto* field = page.findChild<QLineEdit*>("shootName");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // With the old name selected the typed letters replace it, so the field must then read exactly
    // "rg".
    field->selectAll();
    QCoreApplication::processEvents();
    type(field, Qt::Key_R);
    type(field, Qt::Key_G);
    EXPECT_EQ(field->text(), "rg");
    EXPECT_EQ(controller->rotationOf(selected), 0);
    EXPECT_FALSE(page.gallery().open());

    // Opened through the gallery's state, because a G typed now would go into the field.
    page.gallery().toggleOpen();
    type(field, Qt::Key_Escape);
    EXPECT_FALSE(page.gallery().open());

    // A click on the photos takes the keys back from the field.
    auto* photos = page.findChild<QWidget*>("photoArea");
    ASSERT_NE(photos, nullptr);
    // The photo area has to take the focus on a click, or the G below would be added to the name
    // and make it "rgg".
    QTest::mouseClick(photos, Qt::LeftButton, {}, photos->rect().center());
    EXPECT_FALSE(field->hasFocus());
    type(focusTarget(), Qt::Key_G);
    EXPECT_TRUE(page.gallery().open());
    EXPECT_EQ(field->text(), "rg");
}

TEST_F(HomePageTest, SwitchingBetweenViewerAndGalleryNeverFocusesTheSearchField) {
    listTwoPhotos();
    connectCamera();
    HomePage& page = showHome({1280, 800});
    type(focusTarget(), Qt::Key_G);
    auto* search = page.findChild<QLineEdit*>("gallerySearch");
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_TRUE(search->hasFocus());
    // Leaves a query behind, which the check at the end uses to see that Space was not typed into
    // the field.
    type(search, Qt::Key_A);
    // Esc in the field closes the gallery; the stack passed the focus on to
    // the viewer's page, and from there into the next gallery's search field.
    type(search, Qt::Key_Escape);
    ASSERT_FALSE(page.gallery().open());
    type(focusTarget(), Qt::Key_G);
    ASSERT_TRUE(page.gallery().open());
    // Looked up again, as the reopened gallery may have made a new search field.
    search = page.findChild<QLineEdit*>("gallerySearch");
    ASSERT_NE(search, nullptr);
    EXPECT_FALSE(search->hasFocus());
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1);
    // The query stays the gallery's; the Space did not go into it.
    EXPECT_EQ(search->text(), "a");
    // G closes the gallery only if the focus is outside the search field, where it would be typed
    // as a letter.
    type(focusTarget(), Qt::Key_G);
    EXPECT_FALSE(page.gallery().open());
}

// What a user can open over the home page; each holds the keyboard.
struct OverlayCase {
    const char* name;
    QSize window;
    // Opens the overlay on the shown page and returns it, so that the test can follow its
    // lifetime. The fixture is passed in for the controllers that the overlays need.
    std::function<QWidget*(ShellFixture&, HomePage&)> open;
};
void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }

class HomeOverlay : public ShellFixture, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(HomeOverlay, HoldsTheKeyboardAndGivesItBack) {
    listTwoPhotos();
    connectCamera();
    HomePage& page = showHome(GetParam().window);
    // A QPointer turns null when the overlay is destroyed, which is how the loop and the assertion
    // below learn that it is gone.
    QPointer<QWidget> overlay = GetParam().open(*this, page);
    QCoreApplication::processEvents();
    ASSERT_TRUE(overlay);
    // Tab walks the focus chain; none of it may lead into the page beneath,
    // where Space would capture and G open the gallery.
    for (int i = 0; i < 30; ++i) {
        // The focus is checked after each Tab and not once at the end, as the chain could lead
        // into the page and out again; the message tells at which step it did.
        type(focusTarget(), Qt::Key_Tab);
        ASSERT_FALSE(page.isAncestorOf(QApplication::focusWidget()) || page.hasFocus()) << "after Tab " << i + 1;
    }
    type(focusTarget(), Qt::Key_Backtab);
    EXPECT_FALSE(page.isAncestorOf(QApplication::focusWidget()) || page.hasFocus());
    type(focusTarget(), Qt::Key_Space);
    type(focusTarget(), Qt::Key_G);
    // Both keys went to the overlay. Had one reached the page, there would be a capture or an open
    // gallery.
    EXPECT_EQ(bridge.captures, 0);
    EXPECT_FALSE(page.gallery().open());

    // Space may have pressed a focused button of the overlay and opened
    // another page or the folder chooser on top: Esc closes one at a time.
    // The preset browser's popover fades out after it has closed.
    const auto closing = [&] {
        // Null for the other overlays, which therefore count as closed only once they are deleted.
        auto* browser = qobject_cast<PresetBrowser*>(overlay.data());
        return browser && browser->isClosed();
    };
    // Stops as soon as the overlay is closing, since one more Esc would go to what lies beneath.
    // Five presses leave room for whatever the Space above may have opened.
    for (int i = 0; i < 5 && overlay && !closing(); ++i) {
        type(focusTarget(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        // Without this an overlay closed by the Esc just typed could still exist at the next check
        // and cost a press too many.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A folder chooser opened by Space was its own window; the desktop
        // activates the main window again once it closes.
        if (!QApplication::activeWindow()) QApplication::setActiveWindow(window.get());
    }
    // Waits out a fade. The result is not used, because the assertion after it tests the same
    // pointer.
    spinUntil([&] { return !overlay; }, std::chrono::seconds(2));
    ASSERT_FALSE(overlay) << "Esc closes it";
    // An overlay disables the page while it is open, so a page left disabled would take no keys at
    // all.
    EXPECT_TRUE(page.isEnabled());
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1) << "the keys are the page's again";
}

// The two preset cases make the same call. The window's width alone decides which form opens: the
// popover at 1280, the sheet at 420.
INSTANTIATE_TEST_SUITE_P(
    Overlays, HomeOverlay,
    ::testing::Values(
        OverlayCase{"camera_sheet", {700, 900},
                    [](ShellFixture& f, HomePage& page) -> QWidget* { return showCameraSheet(&page, *f.controller); }},
        OverlayCase{"exposure_sheet", {899, 560},
                    [](ShellFixture& f, HomePage& page) -> QWidget* { return showExposureSheet(&page, *f.controller); }},
        OverlayCase{"settings_page", {700, 900},
                    [](ShellFixture& f, HomePage& page) -> QWidget* {
                        return SettingsPage::open(&page, SettingsControllers{*f.controller, f.displays.get(),
                                                                             *f.language, *f.appearance});
                    }},
        OverlayCase{"settings_tile_page", {700, 900},
                    [](ShellFixture& f, HomePage& page) -> QWidget* {
                        return openSettingsPage(&page, "Saving", savingSettings(*f.controller));
                    }},
        OverlayCase{"preset_popover", {1280, 800},
                    [](ShellFixture& f, HomePage& page) -> QWidget* {
                        return openPresetBrowser(&page, *f.develop, f.controller->selectedPhotoNotifier());
                    }},
        OverlayCase{"preset_sheet", {420, 800},
                    [](ShellFixture& f, HomePage& page) -> QWidget* {
                        return openPresetBrowser(&page, *f.develop, f.controller->selectedPhotoNotifier());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Space with the preset list open is typing in its search, as in any open
// list: no photo is taken, and the list says so where its hint stands for
// as long as the search holds blanks alone. A word after them is a search.
struct PresetListSpaceCase {
    const char* name;
    QSize window;  // the popover from 600 wide, else the bottom sheet
    bool dutch;
    const char* note;
};
void PrintTo(const PresetListSpaceCase& c, std::ostream* os) { *os << c.name; }

class PresetListSpace : public ShellFixture, public ::testing::WithParamInterface<PresetListSpaceCase> {
protected:
    void TearDown() override {
        // The current strings are shared by the whole test program, so the Dutch case would
        // otherwise leave later tests with Dutch texts.
        setCurrentStrings(lookupAppLocalizations(QLocale("en")));
        ShellFixture::TearDown();
    }
};

TEST_P(PresetListSpace, TypesBlanksTakesNoPhotoAndSaysSo) {
    const PresetListSpaceCase& c = GetParam();
    // Set before the page and the list are built, as they take their texts from the current
    // strings.
    setCurrentStrings(lookupAppLocalizations(QLocale(c.dutch ? "nl" : "en")));
    connectCamera();
    HomePage& page = showHome(c.window);
    QPointer<PresetBrowser> browser = openPresetBrowser(&page, *develop, controller->selectedPhotoNotifier());
    QCoreApplication::processEvents();
    // The list must open with the focus in its search; the spaces below are meant to arrive there
    // without a click.
    ASSERT_EQ(QApplication::focusWidget(), browser->searchField());
    // Kept before a key is typed, to compare with the line once a word makes the blanks a search.
    const QString hint = browser->hintLine()->text();
    for (int i = 0; i < 5; ++i) type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 0);
    EXPECT_EQ(browser->searchField()->text(), "     ");
    EXPECT_TRUE(browser->hintLine()->isVisible());
    EXPECT_EQ(browser->hintLine()->text(), QString::fromUtf8(c.note));
    type(focusTarget(), Qt::Key_W);
    EXPECT_EQ(browser->hintLine()->text(), hint) << "blanks and a word are a search";
    // Backspace removes the W and leaves the five blanks, so the note has to return. It follows
    // what the search holds and not only the first Space.
    type(focusTarget(), Qt::Key_Backspace);
    EXPECT_EQ(browser->hintLine()->text(), QString::fromUtf8(c.note));

    // Stops once the list is closed, because the pointer may outlive the closing while the list
    // fades. An Esc too many would reach the page.
    for (int i = 0; i < 3 && browser && !browser->isClosed(); ++i) type(focusTarget(), Qt::Key_Escape);
    ASSERT_TRUE(!browser || browser->isClosed()) << "Esc closes the list";
    // The focus may come back only after the fade. A timeout is not reported here; the Space below
    // would then take no photo and fail the test.
    spinUntil([&] { return page.isAncestorOf(QApplication::focusWidget()) || page.hasFocus(); },
              std::chrono::seconds(2));
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1) << "once it is closed Space takes the photo";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PresetListSpace,
    ::testing::Values(PresetListSpaceCase{"popover", {1280, 800}, false,
                                          "Space takes no photo while the preset list is open: press Esc to close it "
                                          "first."},
                      PresetListSpaceCase{"sheet_in_dutch", {420, 800}, true,
                                          "Spatie maakt geen foto zolang de lijst met voorinstellingen open is: druk "
                                          "eerst op Esc om hem te sluiten."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomePageTest, ASheetOverAPageGivesTheKeysBackToThePage) {
    connectCamera();
    HomePage& page = showHome({700, 900});
    QPointer<PushedPage> settings =
        SettingsPage::open(&page, SettingsControllers{*controller, displays.get(), *language, *appearance});
    QPointer<BottomSheet> sheet = showCameraSheet(settings, *controller);
    QCoreApplication::processEvents();
    // Overlays stack: the sheet disables the settings page right beneath it, as that page did with
    // the home page.
    EXPECT_FALSE(settings->isEnabled());
    type(focusTarget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    // A sheet that still exists but is hidden is accepted too, as its deletion may come later.
    ASSERT_FALSE(sheet && sheet->isVisible());
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isEnabled());
    // Closing the sheet uncovers one level only. If the home page were enabled here, its shortcuts
    // would work behind the open settings.
    EXPECT_FALSE(page.isEnabled()) << "the page beneath the settings stays covered";
    EXPECT_TRUE(settings->isAncestorOf(QApplication::focusWidget()) || settings->hasFocus());
}

// The click on Connect may be the one that brings the window to the front:
// the button takes the focus while the window is still inactive.
struct ConnectClickCase {
    const char* name;
    bool windowActive;
};
void PrintTo(const ConnectClickCase& c, std::ostream* os) { *os << c.name; }

// Built on HomePageTest for showConnectButton(), which lists the camera and shows the wide page.
class ConnectClick : public HomePageTest, public ::testing::WithParamInterface<ConnectClickCase> {};

TEST_P(ConnectClick, SpaceThenCapturesAndTheShootNameStays) {
    auto* connect = showConnectButton();
    ASSERT_NE(connect, nullptr);
    HomePage& page = *home;
    // Declared outside the if so that it lives through the whole test; destroyed earlier, it could
    // give the activation back before the click.
    QWidget other;
    if (!GetParam().windowActive) {
        other.show();
        QApplication::setActiveWindow(&other);
        ASSERT_FALSE(window->isActiveWindow());
    }
    // A click gives the button the focus; it loses it while connecting.
    QTest::mouseClick(connect, Qt::LeftButton, {}, connect->rect().center());
    // The connection stays open until the event below is sent, so the test passes through the
    // moment in which the button has lost the focus.
    ASSERT_EQ(controller->status(), ConnectionStatus::connecting);
    bridge.lastConnection().send(connectedEvent());
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->status(), ConnectionStatus::connected);
    // Makes the window active in both cases; this is when a window passes the focus on to one of
    // its widgets, and the name field must not be the one.
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();

    auto* field = page.findChild<QLineEdit*>("shootName");
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->hasFocus()) << "the focus moved into the shoot-name field by itself";
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1);
    // The Space must not have been added to the name, neither in the field nor in the controller.
    EXPECT_EQ(field->text(), "Shoot");
    EXPECT_EQ(controller->shootName(), "Shoot");
}

INSTANTIATE_TEST_SUITE_P(Window, ConnectClick,
                         ::testing::Values(ConnectClickCase{"active", true},
                                           ConnectClickCase{"brought_to_the_front_by_the_click", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LeaveCase {
    const char* name;
    Qt::Key key;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class LeavingTheShootName : public ShellFixture, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeavingTheShootName, CommitsAndGivesTheKeysBack) {
    connectCamera();
    HomePage& page = showHome({1280, 800});
    auto* field = page.findChild<QLineEdit*>("shootName");
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    ASSERT_TRUE(field->hasFocus());
    // The caret has to be at the end after the click, so that the two keys turn "Shoot" into
    // "Shoot 2".
    QTest::keyClicks(field, " 2");
    type(field, GetParam().key);
    QCoreApplication::processEvents();
    EXPECT_FALSE(field->hasFocus());
    // The controller takes over the name when the field is left, for Escape as well: it commits
    // the text here and does not undo it.
    EXPECT_EQ(controller->shootName(), "Shoot 2");
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1);
    // The Space after leaving took a photo and was not added to the name.
    EXPECT_EQ(field->text(), "Shoot 2");
}

INSTANTIATE_TEST_SUITE_P(Keys, LeavingTheShootName,
                         ::testing::Values(LeaveCase{"enter", Qt::Key_Return}, LeaveCase{"keypad_enter", Qt::Key_Enter},
                                           LeaveCase{"escape", Qt::Key_Escape}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomePageTest, AFocusedWidgetThatGoesAwayLeavesTheKeysWithThePage) {
    connectCamera();
    HomePage& page = showHome({1280, 800});
    // The button keeps the name connectButton while a camera is connected. It is taken from inside
    // the panel's body, since it must be a widget that goes away with the tab.
    auto* disconnect = page.findChild<QWidget*>("panelBody")->findChild<QPushButton*>("connectButton");
    ASSERT_NE(disconnect, nullptr);
    disconnect->setFocus(Qt::TabFocusReason);
    // Without the focus on it, deleting the button would not move the focus and the test would
    // show nothing.
    ASSERT_TRUE(disconnect->hasFocus());
    // Another tab: the Shoot tab's body, with the focused tile, is deleted.
    page.panelTab().setValue(PanelTab::settings);
    QCoreApplication::processEvents();
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1);
}

// The keyboard moving between the page, the photo area, a button and a
// dialog over the window: Qt repaints a widget whole as it gains or loses
// the focus, which for the page and the photo area was everything the
// window shows, at every click on a button and every dialog that opened or
// closed. Only the widgets that show the focus repaint now.
struct FocusMoveCase {
    const char* name;
    // Where the keyboard is before, and where it goes and comes back from.
    const char* from;  // "homePage" or "photoArea"
    // Moves the keyboard away and back again. It gets the starting widget, so that it can return
    // the focus to it.
    std::function<void(HomePage& page, QWidget* from)> move;
};
void PrintTo(const FocusMoveCase& c, std::ostream* os) { *os << c.name; }

class FocusMoves : public HomePageTest, public ::testing::WithParamInterface<FocusMoveCase> {};

TEST_P(FocusMoves, RepaintNeitherThePhotosNorTheRestOfThePage) {
    showConnectButton();
    HomePage& page = *window->findChild<HomePage*>();
    // The page is handled apart because findChild() searches below the page and would not find the
    // page itself.
    QWidget* from = QLatin1String(GetParam().from) == QLatin1String("homePage")
                        ? static_cast<QWidget*>(&page)
                        : page.findChild<QWidget*>(GetParam().from);
    ASSERT_TRUE(from);
    from->setFocus(Qt::OtherFocusReason);
    PaintCounter counter;
    // Reached through the icon, which only the wide layout has; showConnectButton() shows the page
    // at 1280x800, where it exists.
    counter.watch("header", page.findChild<QWidget*>("appIcon")->parentWidget());
    counter.watch("photos", page.findChild<QWidget*>("photoArea"));
    // The first paints and the focus set above must be over before reset(), or they would be
    // counted as repaints caused by the move.
    settleFrames();
    ASSERT_TRUE(from->hasFocus());
    counter.reset();
    GetParam().move(page, from);
    settleFrames();
    // No paint at all is allowed; on a failure the message names the widgets that were painted.
    EXPECT_EQ(counter.paints("header"), 0) << counter.paintedWidgets("header").join(", ").toStdString();
    EXPECT_EQ(counter.paints("photos"), 0) << counter.paintedWidgets("photos").join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Moves, FocusMoves,
    ::testing::Values(
        FocusMoveCase{"page_to_a_button_and_back", "homePage",
                      [](HomePage& page, QWidget* from) {
                          page.findChild<QPushButton*>("connectButton")->setFocus(Qt::MouseFocusReason);
                          // Lets the first move be painted. Without it both focus changes could
                          // fall into one frame, and a repaint caused by either would be harder to
                          // tell.
                          settleFrames();
                          from->setFocus(Qt::OtherFocusReason);
                      }},
        FocusMoveCase{"photo_area_to_a_button_and_back", "photoArea",
                      [](HomePage& page, QWidget* from) {
                          page.findChild<QPushButton*>("connectButton")->setFocus(Qt::MouseFocusReason);
                          settleFrames();
                          from->setFocus(Qt::MouseFocusReason);
                      }},
        FocusMoveCase{"a_dialog_opens_over_the_page_and_closes", "homePage",
                      [](HomePage& page, QWidget*) {
                          auto* dialog = new QDialog(page.window());
                          dialog->setAttribute(Qt::WA_DeleteOnClose);
                          dialog->show();
                          // Activated by hand here and after closing, so that the outcome does not
                          // depend on a window manager doing it.
                          QApplication::setActiveWindow(dialog);
                          settleFrames();
                          dialog->close();
                          QApplication::setActiveWindow(page.window());
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomePageTest, EnterPressesTheFocusedButton) {
    auto* connect = showConnectButton();
    ASSERT_NE(connect, nullptr);
    connect->setFocus(Qt::TabFocusReason);
    // Outside a dialog a QPushButton usually answers to Space and not to Enter, so this does not
    // come with the button by itself.
    type(connect, Qt::Key_Return);
    EXPECT_EQ(controller->status(), ConnectionStatus::connecting);
}

TEST_F(HomePageTest, ErrorLinesBecomeOneSnackBarWithTheNewest) {
    controller->report("old failure", true);
    HomePage& page = showHome({1200, 800});
    EXPECT_EQ(SnackBar::current(&page), nullptr) << "an error from before the page is never shown";

    {
        SCOPED_TRACE("an error followed by an ordinary line in one notification");
        // Holds back the signal while both lines are logged. The emit after the block then tells
        // the page of them at once, which is the case under test.
        QSignalBlocker quiet(controller.get());
        controller->report("first failure", true);
        controller->report("ordinary line");
    }
    emit controller->logChanged();
    ASSERT_NE(SnackBar::current(&page), nullptr);
    // The newest line is an ordinary one, so looking at the last line alone would miss the error
    // before it.
    EXPECT_EQ(SnackBar::current(&page)->message(), "first failure");

    {
        SCOPED_TRACE("two new errors show only the newer");
        QSignalBlocker quiet(controller.get());
        controller->report("second failure", true);
        controller->report("third failure", true);
    }
    emit controller->logChanged();
    // The bar with "first failure" is replaced, not followed by a queue: "second failure" must not
    // come up first.
    EXPECT_EQ(SnackBar::current(&page)->message(), "third failure");

    emit controller->logChanged();  // nothing new: the shown bar stays
    EXPECT_EQ(SnackBar::current(&page)->message(), "third failure");
}

// A notice that held only while saving locally was off (a capture neither
// saved nor uploaded) goes once saving is on; any other error stays.
TEST_F(HomePageTest, ANoticeTrueOnlyWhileSavingIsOffGoesOnceSavingIsOn) {
    async::waitFor(controller->setSaveLocally(false));
    HomePage& page = showHome({1200, 800});
    // Runs the deferred deletes first, as a withdrawn bar may still be a child of the page. No bar
    // and a hidden bar both give an empty string.
    const auto shown = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SnackBar* bar = SnackBar::current(&page);
        return bar && bar->isVisible() ? bar->message() : QString();
    };
    // Logged with the condition it depends on, which lets the page withdraw it later; a plain
    // report() carries none.
    controller->reportHolding("a.jpg is neither saved nor uploaded", true, LogHolds::whileSavingOff);
    ASSERT_EQ(shown(), "a.jpg is neither saved nor uploaded");
    async::waitFor(controller->setSaveLocally(true));
    EXPECT_EQ(shown(), QString()) << "withdrawn with saving on";

    async::waitFor(controller->setSaveLocally(false));
    controller->report("camera failed", true);
    async::waitFor(controller->setSaveLocally(true));
    // The same switch to saving leaves this one alone, because it was reported without a
    // condition.
    EXPECT_EQ(shown(), "camera failed");
    // Shown while saving is already on again (a capture of just before).
    controller->reportHolding("b.jpg is neither saved nor uploaded", true, LogHolds::whileSavingOff);
    EXPECT_EQ(shown(), QString());
}

// The notice of captures kept away from their folder is the snack bar's:
// shown whole though its lines are in the log as errors too, and the line
// telling the move takes its place.
TEST_F(HomePageTest, TheNoticeOfKeptCapturesIsShownAndGivesWayToTheMove) {
    const QString state = root.filePath("state");
    // Puts the variable back in its destructor, so also when an ASSERT leaves the test early. It
    // must be made before qputenv() below, as it reads the old value on construction, and it tells
    // an unset variable from an empty one.
    struct StateFolder {
        QByteArray old = qgetenv("XDG_STATE_HOME");
        bool had = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        ~StateFolder() { had ? qputenv("XDG_STATE_HOME", old) : qunsetenv("XDG_STATE_HOME"); }
    } restore;
    qputenv("XDG_STATE_HOME", state.toUtf8());
    const QString kept = writeFile(state + "/Kiravo/Kept/Shoot/Shoot-0009.jpg");
    QFile note(state + "/Kiravo/Kept/Shoot/.shoot");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    // The note beside the kept photo holds the path of the shoot folder as the bytes the file
    // system uses, so a name outside ASCII survives.
    note.write(QFile::encodeName(shoot()));
    note.close();
    HomePage& page = showHome({1200, 800});
    auto& connection = connectCamera();
    auto refused = savedEvent(kept);
    // The photo arrives as saved under the kept folder and carries the reason for it; with
    // disk_full set the notice begins with the full disk.
    refused.photo->refused = QStringLiteral("No space left on device (os error 28)");
    refused.photo->disk_full = true;
    connection.send(refused);
    ASSERT_NE(SnackBar::current(&page), nullptr);
    EXPECT_TRUE(SnackBar::current(&page)->message().startsWith("The disk is full: Shoot-0009.jpg"));

    // A capture that reaches the shoot folder shows that it can be written again, which sets off
    // the move of the kept one.
    connection.send(savedEvent(writeFile(shoot() + "/Shoot-0010.jpg")));
    // The move does not finish within send(), so it is awaited before the bar is read.
    async::waitFor(controller->settleMoves());
    QCoreApplication::processEvents();
    ASSERT_NE(SnackBar::current(&page), nullptr);
    EXPECT_TRUE(SnackBar::current(&page)->message().startsWith("Moved 1 photo that could not be saved before into "))
        << SnackBar::current(&page)->message().toStdString();
}

// Presets that could not be read at start were logged before any window
// existed: the window says so once it is up, with where their text is kept,
// and a page made later does not say it again.
TEST_F(HomePageTest, PresetsThatCouldNotBeReadAreToldOnceTheWindowIsUp) {
    // The comma after "v":2 makes B invalid, and with it the array as a whole. A and C must still
    // be read, so two presets remain and the notice counts one, B.
    prefs.setValue("developPresets", R"([{"name":"A","settings":{}},{"name":"B","settings":{"v":2,},)"
                                     R"({"name":"C","settings":{}}])");
    // Connected before init(), because the report is sent while the presets are being read and
    // would otherwise be lost.
    QObject::connect(develop.get(), &DevelopController::reported, controller.get(), &TetherController::report);
    async::waitFor(develop->init());
    ASSERT_EQ(develop->userPresets().size(), 2u);

    HomePage& page = showHome({1200, 800});
    // The notice comes some time after the window is shown, so the test waits for it and does not
    // look at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&page) != nullptr; }, 5000));
    const QString told = SnackBar::current(&page)->message();
    EXPECT_TRUE(told.startsWith("1 stored preset could not be read and is left out: B.")) << told.toStdString();
    EXPECT_TRUE(told.contains("memory:developPresets")) << "where the text is kept: " << told.toStdString();

    HomePage& again = showHome({1200, 800});
    QCoreApplication::processEvents();
    EXPECT_EQ(SnackBar::current(&again), nullptr) << "told once";
}

TEST_F(HomePageTest, DeletedPhotosLeaveTheGallerySelection) {
    listTwoPhotos();
    HomePage& page = showHome({1200, 800});
    page.gallery().toggleOpen();
    for (const QString& p : controller->photos()) page.gallery().toggle(p);
    // A copy, as the deletion below changes the controller's list and a reference into it could
    // dangle.
    const QString gone = controller->photos().front();
    EXPECT_EQ(async::waitFor(controller->deletePhotos({gone})), 1);
    EXPECT_FALSE(page.gallery().selection().contains(gone));
    // Only the deleted photo leaves the selection: of the two selected, the other one stays.
    EXPECT_EQ(page.gallery().selection().size(), 1);
}

struct UpdateCase {
    const char* name;
    AppVersion version;
    bool dutch;
    const char* text;
};

class UpdateNotice : public ShellFixture, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateNotice, AnnouncesTheVersionAndBuild) {
    const auto& c = GetParam();
    // Awaited, because the next line takes the strings from the locale that is in effect after the
    // switch.
    if (c.dutch) async::waitFor(language->setLanguage(QStringLiteral("nl")));
    setCurrentStrings(lookupAppLocalizations(language->effectiveLocale()));
    HomePage& page = showHome({1200, 800});
    // No banner before the check has answered; complete() below delivers the answer to a page that
    // is already shown.
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
    update.complete(c.version);
    auto* banner = page.findChild<Banner*>("updateBanner");
    ASSERT_NE(banner, nullptr);
    QStringList texts;
    for (auto* l : banner->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(c.text)) << texts.join(" | ").toStdString();
}

// A build of 0 is written out as "(build 0)" and not left away, so the text has the same form for
// each version.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateNotice,
    ::testing::Values(UpdateCase{"english", AppVersion({1, 4, 2}, 17), false, "Kiravo 1.4.2 (build 17) is available"},
                      UpdateCase{"missing_build_reads_0", AppVersion({2, 0, 0}, 0), false,
                                 "Kiravo 2.0.0 (build 0) is available"},
                      UpdateCase{"dutch", AppVersion({1, 4, 2}, 17), true, "Kiravo 1.4.2 (build 17) is beschikbaar"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomePageTest, IgnoreStoresTheVersionAndHidesTheBanner) {
    HomePage& page = showHome({1200, 800});
    update.complete(AppVersion({1, 4, 2}, 17));
    auto* ignore = page.findChild<QPushButton*>("updateIgnore");
    ASSERT_NE(ignore, nullptr);
    EXPECT_EQ(ignore->text(), "Ignore this version");
    ignore->click();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
    // The build is part of what is ignored: version 1.4.2 with build 17 is stored as 1.4.2+17.
    EXPECT_EQ(prefs.string("update.ignored"), "1.4.2+17");
    page.retranslate();  // a rebuild does not bring it back
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
}

TEST_F(HomePageTest, NoUpdateShowsNothing) {
    HomePage& page = showHome({1200, 800});
    // The check ended without a newer version, which must not leave an empty banner.
    update.complete(std::nullopt);
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
}

TEST_F(HomePageTest, ConnectionChipSelectsTheShootTabInTheWideLayout) {
    HomePage& page = showHome({1200, 800});
    // Starts on another tab, since on the Shoot tab the click would change nothing that could be
    // seen.
    page.panelTab().setValue(PanelTab::settings);
    auto* chip = page.findChild<QPushButton*>("connectionChip");
    ASSERT_NE(chip, nullptr);
    chip->click();
    EXPECT_EQ(page.panelTab().value(), PanelTab::shoot);
    // The panel already shows the camera in this layout, so the chip must not open a sheet as
    // well.
    EXPECT_EQ(BottomSheet::current(&page), nullptr);
}

TEST_F(HomePageTest, RailExposureButtonNeedsAConnection) {
    HomePage& page = showHome({899, 560});
    auto* exposure = page.findChild<QWidget*>("railExposure");
    ASSERT_NE(exposure, nullptr);
    EXPECT_FALSE(exposure->isEnabled());
    connectCamera();
    // The same pointer is used after connecting, so the button has to be enabled in place and not
    // replaced.
    EXPECT_TRUE(exposure->isEnabled());
}

// The live-view bar button's label is shown whole, on two lines where the
// button is narrow, never cut to "Stop live …".
struct BarLabelCase {
    const char* name;
    QSize window;
    bool dutch;
    const char* shown;  // as drawn, one line per line
};
void PrintTo(const BarLabelCase& c, std::ostream* os) { *os << c.name; }

class LiveViewBarLabel : public ShellFixture, public ::testing::WithParamInterface<BarLabelCase> {};

TEST_P(LiveViewBarLabel, IsShownWhole) {
    const auto& c = GetParam();
    if (c.dutch) setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    auto& connection = connectCamera();
    auto on = event(wire::CameraEventKind::liveViewChanged);
    on.live_view = true;
    // Live view is on before the page is built, so its first layout already has to fit the label
    // for stopping.
    connection.send(on);
    HomePage& page = showHome(c.window);
    QCoreApplication::processEvents();
    auto* button = page.findChild<LiveViewBarButton*>();
    ASSERT_NE(button, nullptr);
    // label() is the full text and shownText() below is what is drawn, with its line breaks. A
    // label cut short differs only in the second.
    ASSERT_EQ(button->label(), c.dutch ? "Liveweergave stoppen" : "Stop live view");
    EXPECT_EQ(button->labelWidget()->shownText(), c.shown) << "cut, or broken inside a word";
    // A label on two lines could read correctly and still be taller than the button, which the
    // text alone would not show.
    EXPECT_TRUE(button->rect().contains(button->labelWidget()->geometry())) << "label outside its button";
}

// The English label fits on one line at 480 and breaks between words at 400. The longer Dutch one
// needs two lines at 480 already.
INSTANTIATE_TEST_SUITE_P(
    Windows, LiveViewBarLabel,
    ::testing::Values(BarLabelCase{"portrait_480_one_line", {480, 800}, false, "Stop live view"},
                      BarLabelCase{"portrait_400_two_lines", {400, 800}, false, "Stop live\nview"},
                      BarLabelCase{"portrait_360_two_lines", {360, 700}, false, "Stop live\nview"},
                      BarLabelCase{"portrait_480_dutch", {480, 800}, true, "Liveweergave\nstoppen"},
                      BarLabelCase{"landscape_rail_dutch", {899, 560}, true, "Liveweergave\nstoppen"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomePageTest, PortraitSizesFollowTheShorterSide) {
    HomePage& page = showHome({600, 900});
    auto* strip = page.findChild<QWidget*>("filmstrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->height(), 104);
    EXPECT_EQ(page.findChild<QWidget*>("shutterButton")->width(), 88);
    // One pixel below the limit: with 600 as the shorter side the strip is 104 high and the
    // shutter 88 wide, with 599 both are 76.
    window->resize(599, 900);
    QCoreApplication::processEvents();
    // Looked up again and not read through `strip`, which may have been replaced by the resize.
    EXPECT_EQ(page.findChild<QWidget*>("filmstrip")->height(), 76);
    EXPECT_EQ(page.findChild<QWidget*>("shutterButton")->width(), 76);
}

}  // namespace
}  // namespace kiravo::testing
