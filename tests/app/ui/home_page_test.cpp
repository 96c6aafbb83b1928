/*
 * Drives the home page through the shell fixture and checks its layout choice, its keyboard
 * shortcuts, and how the snack bar, update banner and gallery follow the controllers. Tests set up
 * photos, camera or language, call showHome with a window size, then send input or change
 * controller state and look widgets up by object name. A resize or retranslation may replace
 * widgets, so they are looked up again afterwards, while the open tab and gallery state are read
 * from the page itself. Where a change arrives through the event loop, processEvents has to run
 * before the result is checked.
 */
#include "../support/shell_fixture.h"

#include "ui/material.h"
#include "ui/settings.h"

#include <QLineEdit>
#include <QPushButton>

namespace kiravo::testing {
namespace {

// One window size and the layout it must give. The objectName is searched for under the page, so
// the widget tree has to agree with layoutKind. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct LayoutCase {
    const char* name;
    QSize size;
    HomeLayout layout;
    const char* objectName;
};

class HomeLayoutChoice : public ShellFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(HomeLayoutChoice, FollowsTheWindowSize) {
    const auto& c = GetParam();
    // The rule is checked on its own first, so a failure shows whether the size rule or the page's
    // use of it went wrong.
    EXPECT_EQ(chooseLayout(c.size), c.layout);
    HomePage& page = showHome(c.size);
    EXPECT_EQ(page.layoutKind(), c.layout);
    EXPECT_NE(page.findChild<QWidget*>(c.objectName), nullptr);
    // Only the wide layout's header carries the application icon.
    auto* icon = page.findChild<QLabel*>("appIcon");
    EXPECT_EQ(icon != nullptr, c.layout == HomeLayout::wide);
    if (icon) EXPECT_FALSE(icon->pixmap().isNull());
}

// The cases sit on the edges. 900 x 560 is just wide; one pixel less in width falls back to
// landscape because 899 > 560. 1000 x 500 has the width but not the height for wide. 700 x 700
// shows that a square counts as portrait.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HomeLayoutChoice,
    ::testing::Values(LayoutCase{"exactly_900x560_is_wide", {900, 560}, HomeLayout::wide, "wideLayout"},
                      LayoutCase{"one_short_in_width_is_landscape", {899, 560}, HomeLayout::landscape,
                                 "landscapeLayout"},
                      LayoutCase{"wide_but_low_is_landscape", {1000, 500}, HomeLayout::landscape, "landscapeLayout"},
                      LayoutCase{"square_below_wide_is_portrait", {700, 700}, HomeLayout::portrait, "portraitLayout"},
                      LayoutCase{"tall_is_portrait", {420, 800}, HomeLayout::portrait, "portraitLayout"}),
    [](const auto& info) { return std::string(info.param.name); });

using HomePageTest = ShellFixture;

TEST_F(HomePageTest, PageStateSurvivesAChangeOfLayout) {
    HomePage& page = showHome({1200, 800});
    page.panelTab().setValue(PanelTab::settings);
    page.gallery().toggleOpen();
    // 420 is less than 800, so this forces portrait, and the second resize forces wide again. The
    // tab and the open gallery must outlive both changes.
    window->resize(420, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.layoutKind(), HomeLayout::portrait);
    window->resize(1200, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.layoutKind(), HomeLayout::wide);
    EXPECT_EQ(page.panelTab().value(), PanelTab::settings);
    EXPECT_TRUE(page.gallery().open());
    // The kept tab value is not enough: the wide layout must also show the settings panel again.
    EXPECT_NE(page.findChild<QWidget*>("settingsMenu"), nullptr);
}

TEST_F(HomePageTest, ShortcutsWorkFromTheStartAndActOnTheControllers) {
    listTwoPhotos();
    connectCamera();
    HomePage& page = showHome({1200, 800});
    // A copy, because the selection moves below and is compared with this photo. The dereference
    // relies on listTwoPhotos having run.
    const QString selected = *controller->selectedPhoto();

    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1);
    type(focusTarget(), Qt::Key_R);
    EXPECT_EQ(controller->rotationOf(selected), 1);
    // Shift turns the photo the other way, taking the rotation from 1 back to 0.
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
    // The gallery is open by now, so a G that got through would close it, just as a second Space
    // would raise the captures to 2.
    type(focusTarget(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(bridge.captures, 1);
    EXPECT_TRUE(page.gallery().open());
}

TEST_F(HomePageTest, EscClearsTheSelectionFirstThenClosesTheGallery) {
    listTwoPhotos();
    HomePage& page = showHome({1200, 800});
    // With nothing selected and the gallery closed, Esc must leave it closed, not toggle it open.
    type(focusTarget(), Qt::Key_Escape);
    EXPECT_FALSE(page.gallery().open());

    page.gallery().toggleOpen();
    for (const QString& p : controller->photos()) page.gallery().toggle(p);
    // Without a selection the first Esc below would close the gallery at once, so the test stops
    // here if none was made.
    ASSERT_TRUE(page.gallery().selecting());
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
    // With the old name selected, the typed letters replace it, which is why the text ends up as
    // exactly "rg".
    field->selectAll();
    QCoreApplication::processEvents();
    type(field, Qt::Key_R);
    type(field, Qt::Key_G);
    EXPECT_EQ(field->text(), "rg");
    EXPECT_EQ(controller->rotationOf(selected), 0);
    EXPECT_FALSE(page.gallery().open());

    page.gallery().toggleOpen();
    // Esc is sent to the field itself, unlike the shortcuts above that the field keeps as text.
    type(field, Qt::Key_Escape);
    EXPECT_FALSE(page.gallery().open());

    // A click on the photos takes the keys back from the field.
    auto* photos = page.findChild<QWidget*>("photoArea");
    ASSERT_NE(photos, nullptr);
    QTest::mouseClick(photos, Qt::LeftButton, {}, photos->rect().center());
    EXPECT_FALSE(field->hasFocus());
    type(focusTarget(), Qt::Key_G);
    EXPECT_TRUE(page.gallery().open());
    EXPECT_EQ(field->text(), "rg");
}

TEST_F(HomePageTest, KeysDoNothingWhileASheetOrAPageIsOpen) {
    listTwoPhotos();
    // Connected, so that zero captures below cannot be put down to a missing camera.
    connectCamera();
    HomePage& page = showHome({700, 900});
    auto* sheet = BottomSheet::open(&page, new QLabel("sheet"));
    QCoreApplication::processEvents();
    type(focusTarget(), Qt::Key_Space);
    type(focusTarget(), Qt::Key_G);
    EXPECT_EQ(bridge.captures, 0);
    EXPECT_FALSE(page.gallery().open());
    sheet->dismiss();
    // Lets the dismissal finish, so that the next check tests the settings page and not a leftover
    // sheet.
    QCoreApplication::processEvents();

    auto* settings = SettingsPage::open(&page, SettingsControllers{*controller, displays.get(), *language, *appearance});
    QCoreApplication::processEvents();
    type(focusTarget(), Qt::Key_G);
    EXPECT_FALSE(page.gallery().open());
    settings->close();
}

TEST_F(HomePageTest, ErrorLinesBecomeOneSnackBarWithTheNewest) {
    controller->report("old failure", true);
    HomePage& page = showHome({1200, 800});
    EXPECT_EQ(SnackBar::current(&page), nullptr) << "an error from before the page is never shown";

    {
        SCOPED_TRACE("an error followed by an ordinary line in one notification");
        // Holds back the controller's signals so that both lines reach the page in one
        // notification. The blocker must go out of scope before notifyListeners is called, or that
        // signal would be held back too.
        QSignalBlocker quiet(controller.get());
        controller->report("first failure", true);
        controller->report("ordinary line");
    }
    controller->notifyListeners();
    ASSERT_NE(SnackBar::current(&page), nullptr);
    // The ordinary line is the newer of the two, yet the bar shows the error before it.
    EXPECT_EQ(SnackBar::current(&page)->message(), "first failure");

    {
        SCOPED_TRACE("two new errors show only the newer");
        QSignalBlocker quiet(controller.get());
        controller->report("second failure", true);
        controller->report("third failure", true);
    }
    controller->notifyListeners();
    EXPECT_EQ(SnackBar::current(&page)->message(), "third failure");

    controller->notifyListeners();  // nothing new: the shown bar stays
    EXPECT_EQ(SnackBar::current(&page)->message(), "third failure");
}

TEST_F(HomePageTest, DeletedPhotosLeaveTheGallerySelection) {
    listTwoPhotos();
    HomePage& page = showHome({1200, 800});
    page.gallery().toggleOpen();
    for (const QString& p : controller->photos()) page.gallery().toggle(p);
    const QString gone = controller->photos().front();
    // Waits for the deletion to finish before the selection is read. Two photos were selected and
    // one is deleted, so one must remain.
    EXPECT_EQ(async::waitFor(controller->deletePhotos({gone})), 1);
    EXPECT_FALSE(page.gallery().selection().contains(gone));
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
    if (c.dutch) async::waitFor(language->setLanguage(QStringLiteral("nl")));
    // The strings are set before the page is built, so its texts start out in the chosen language.
    setCurrentStrings(lookupAppLocalizations(language->effectiveLocale()));
    HomePage& page = showHome({1200, 800});
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
    update.complete(c.version);
    auto* banner = page.findChild<Banner*>("updateBanner");
    ASSERT_NE(banner, nullptr);
    QStringList texts;
    // All label texts are gathered so that a failure prints what the banner really said.
    for (auto* l : banner->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(c.text)) << texts.join(" | ").toStdString();
}

// A build of 0 is still printed as "(build 0)", not left out.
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
    // processEvents alone does not deliver deferred deletes here, so a banner removed with
    // deleteLater would still be found without this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
    // Version and build are stored together: 1.4.2 with build 17 becomes "1.4.2+17".
    EXPECT_EQ(prefs.string("update.ignored"), "1.4.2+17");
    page.retranslate();  // a rebuild does not bring it back
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
}

TEST_F(HomePageTest, NoUpdateShowsNothing) {
    HomePage& page = showHome({1200, 800});
    update.complete(std::nullopt);
    EXPECT_EQ(page.findChild<Banner*>("updateBanner"), nullptr);
}

TEST_F(HomePageTest, ConnectionChipSelectsTheShootTabInTheWideLayout) {
    HomePage& page = showHome({1200, 800});
    // Starts on the other tab, so that the chip's click has a visible effect. In the wide layout
    // it switches the tab and opens no sheet.
    page.panelTab().setValue(PanelTab::settings);
    auto* chip = page.findChild<QPushButton*>("connectionChip");
    ASSERT_NE(chip, nullptr);
    chip->click();
    EXPECT_EQ(page.panelTab().value(), PanelTab::shoot);
    EXPECT_EQ(BottomSheet::current(&page), nullptr);
}

TEST_F(HomePageTest, RailExposureButtonNeedsAConnection) {
    HomePage& page = showHome({899, 560});
    auto* exposure = page.findChild<QWidget*>("railExposure");
    ASSERT_NE(exposure, nullptr);
    EXPECT_FALSE(exposure->isEnabled());
    // The same widget is checked again, so connecting has to enable it in place.
    connectCamera();
    EXPECT_TRUE(exposure->isEnabled());
}

TEST_F(HomePageTest, PortraitSizesFollowTheShorterSide) {
    HomePage& page = showHome({600, 900});
    auto* strip = page.findChild<QWidget*>("filmstrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->height(), 104);
    EXPECT_EQ(page.findChild<QWidget*>("shutterButton")->width(), 88);
    // The shorter side drops from 600 to 599, which takes the strip from 104 to 76 and the shutter
    // button from 88 to 76.
    window->resize(599, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.findChild<QWidget*>("filmstrip")->height(), 76);
    EXPECT_EQ(page.findChild<QWidget*>("shutterButton")->width(), 76);
}

}  // namespace
}  // namespace kiravo::testing
