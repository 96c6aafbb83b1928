// The preset browser as the user meets it: where it opens, the hover
// preview, applying, favourites, sections, the search field and the header
// menu; and that a closed browser does nothing.
#include "preset_browser_fixture.h"

#include "base/async.h"
#include "base/signal_wait.h"
#include "develop/luts.h"
#include "kit/overlays.h"
#include "kit/popover.h"
#include "kit/theme.h"
#include "ui/presets/preset_thumbnails.h"

#include "../../support/bounded_wait.h"

#include <QTimer>

#include <QCoroSignal>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QToolButton>

namespace {

using namespace kiravo::testing;
using kiravo::testing::finishesWithin;

// Gives the tests three user presets of its own: one in Travel, one in Portrait and one with no
// group, so that group sections and ungrouped rows both appear.
class PresetBrowserTest : public PresetBrowserFixture {
protected:
    void SetUp() override {
        PresetBrowserFixture::SetUp();
        // The looks differ in exposure (0.1, 0.2 and 0.3), so comparing a preview or the settings
        // with look(n) tells exactly which preset was used.
        add({{"Beach", look(1), "Travel"}, {"Studio", look(2), "Portrait"}, {"Mono", look(3)}});
    }
};

// ---- where it opens -----------------------------------------------------------

struct GeometryCase {
    const char* name;
    QSize overlay;
    QRect anchor;
    // Worked through for the first case: the anchor's right edge is 500 + 250 = 750 and the width
    // 400, so x is 350; y is 100 + 40 + 4 = 144; B is 800 - 140 - 12 = 648, capped at 560.
    QRect expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class PopoverGeometry : public ::testing::TestWithParam<GeometryCase> {};

// The width is the smaller of 400 and the overlay's width less 16, and x never falls below 8. In
// the narrow case 390 - 16 = 374, and 350 - 374 = -24 is moved to 8. A popover that goes above
// ends 4 over the anchor: 312 - 4 - 300 = 8.
TEST_P(PopoverGeometry, HangsFromItsAnchorInsideTheWindow) {
    const GeometryCase& c = GetParam();
    EXPECT_EQ(popoverGeometry(c.overlay, c.anchor), c.expected);
}

// B is the room below the anchor less 12, U the room above less 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverGeometry,
    ::testing::Values(
        GeometryCase{"NarrowAnchorGivesFourHundredRightAligned", {1000, 800}, {500, 100, 250, 40}, {350, 144, 400, 560}},
        GeometryCase{"NarrowScreenGivesScreenLessSixteenFromTheLeftEdge", {390, 800}, {200, 100, 150, 40}, {8, 144, 374, 560}},
        GeometryCase{"RightEdgeClampedEightFromTheLeft", {1000, 800}, {8, 100, 100, 40}, {8, 144, 400, 560}},
        GeometryCase{"BelowWhenItHasThreeHundredSixtyEvenIfAboveIsLarger", {1000, 1060}, {600, 548, 200, 0}, {400, 552, 400, 500}},
        GeometryCase{"BelowFiveHundredAboveThreeHundredGoesBelow", {1000, 812}, {600, 300, 200, 0}, {400, 304, 400, 500}},
        GeometryCase{"BelowTwoHundredAboveThreeHundredGoesAbove", {1000, 524}, {600, 312, 200, 0}, {400, 8, 400, 300}},
        GeometryCase{"TallRoomBelowIsCappedAtFiveHundredSixty", {1000, 1012}, {600, 100, 200, 0}, {400, 104, 400, 560}}));

struct WindowCase {
    const char* name;
    int width;
    // Whether a window of this width gets the popover; false means that the bottom sheet is
    // expected instead.
    bool popover;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// Built on the plain fixture, so no user presets exist here; the choice of host depends on the
// width alone.
class PresetBrowserHost : public PresetBrowserFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PresetBrowserHost, PopoverFromSixHundredWideElseBottomSheet) {
    // The resize has to come before open(), and its events have to be handled, because the host is
    // chosen for the width the window has at opening.
    window->resize(GetParam().width, 700);
    QApplication::processEvents();
    open();
    EXPECT_EQ(browser->popover(), GetParam().popover);
    // In a popover the browser sits two levels down, so its grandparent is the Popover; the cast
    // gives null for the sheet.
    EXPECT_EQ(qobject_cast<Popover*>(browser->parentWidget()->parentWidget()) != nullptr, GetParam().popover);
    EXPECT_EQ(BottomSheet::current(window.get()) != nullptr, !GetParam().popover);
    // Qt reports no focus widget while no window of the application is active, as can happen on a
    // test platform, so that state is accepted too.
    EXPECT_TRUE(browser->searchField()->hasFocus() || !QApplication::focusWidget());
}

// The two widths lie on either side of the limit, so a comparison that is off by one fails one of
// them.
INSTANTIATE_TEST_SUITE_P(Widths, PresetBrowserHost,
                         ::testing::Values(WindowCase{"ExactlySixHundredOpensThePopover", 600, true},
                                           WindowCase{"FiveHundredNinetyNineOpensTheSheet", 599, false}));

TEST_F(PresetBrowserTest, PopoverHangsUnderTheAnchorWithItsRightEdgeOnTheAnchors) {
    open();
    auto* popover = qobject_cast<Popover*>(browser->parentWidget()->parentWidget());
    ASSERT_NE(popover, nullptr);
    const QRect card = popover->card()->geometry();
    EXPECT_EQ(card.right(), anchor->geometry().right());
    // QRect::bottom() is the last row inside the rectangle, here 10 + 40 - 1 = 49. Adding 1 gives
    // the true edge at 50, and the gap of 4 puts the card's top at 54.
    EXPECT_EQ(card.top(), anchor->geometry().bottom() + 1 + 4);
    EXPECT_EQ(card.width(), 400);
}

TEST_F(PresetBrowserTest, AClickOutsideOrEscClosesThePopoverAndTheClickGoesNoFurther) {
    bool clicked = false;
    QObject::connect(anchor, &QPushButton::clicked, [&] { clicked = true; });
    open();
    auto* popover = qobject_cast<Popover*>(browser->parentWidget()->parentWidget());
    ASSERT_NE(popover, nullptr);
    // Starts a preview first, so that the check after the click shows that closing ended it.
    pointAt(rowOf("Beach"));
    // The click is sent to the popover itself, at the spot lying over the anchor; mapFrom turns
    // the window position into the popover's own coordinates.
    QTest::mouseClick(popover, Qt::LeftButton, {}, popover->mapFrom(window.get(), anchor->geometry().center()));
    EXPECT_TRUE(browser->isClosed());
    EXPECT_FALSE(develop.preview());
    EXPECT_FALSE(clicked) << "the click that closed the popover pressed the button beneath";
    // The browser counts as closed at once, but its widget lives on through the fade. The QPointer
    // turns null when the widget is deleted, and only then is a second one opened.
    ASSERT_TRUE(eventually([&] { return !browser; })) << "the popover stayed after its fade";

    open();
    QTest::keyClick(browser->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(browser->isClosed());
}

TEST_F(PresetBrowserTest, TheSheetClosesOnEscAndEndsThePreview) {
    // Below 600 wide the browser opens in the bottom sheet.
    window->resize(500, 700);
    QApplication::processEvents();
    open();
    const bool completed = [&] {
        bool done = false;
        // The lambda captures nothing and takes what it needs as parameters: those are kept in the
        // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
        // suspension.
        async::fireAndForget([](bool& d, QPointer<PresetBrowser> b) -> QCoro::Task<> {
            // A QCoro task runs eagerly up to its first wait, so it is already listening for
            // closed before Esc is pressed below.
            co_await qCoro(b.data(), &PresetBrowser::closed);
            d = true;
        }(done, browser));
        pointAt(rowOf("Beach"));
        EXPECT_TRUE(develop.preview());
        QTest::keyClick(BottomSheet::current(window.get()), Qt::Key_Escape);
        // The coroutine may resume only from the event loop, so the flag is waited for rather than
        // read right after the key press.
        return eventually([&] { return done; });
    }();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(develop.preview());
}

TEST_F(PresetBrowserTest, ShowPresetBrowserCompletesWhenTheBrowserCloses) {
    // Queued before the call below, since the test then waits inside finishesWithin; the timer
    // fires from the event loop once the browser is up.
    QTimer::singleShot(0, [this] {
        // showPresetBrowser gives back a task, not the browser, so the browser is fetched as the
        // content of the popover in the window.
        browser = qobject_cast<PresetBrowser*>(
            qobject_cast<Popover*>(window->findChild<Popover*>())->content());
        dismissPresetBrowser(browser);
    });
    EXPECT_TRUE(finishesWithin(showPresetBrowser(anchor, develop, photo, true), 3000));
}

// ---- preview, apply, favourites -------------------------------------------------

TEST_F(PresetBrowserTest, PointingPreviewsAndLeavingOrClosingClearsThePreview) {
    open();
    pointAt(rowOf("Beach"));
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(develop.preview());
    EXPECT_EQ(*develop.preview(), look(1));
    // Going straight from one row to another replaces the preview, without the pointer leaving the
    // list in between.
    pointAt(rowOf("Vivid"));
    EXPECT_EQ(*develop.preview(), standardPreset("Vivid").settings());
    // A section header previews nothing.
    moveTo(list()->viewport(), at(sectionRow(PresetSectionKey::standard), PresetListPart::body));
    EXPECT_FALSE(develop.preview());
    pointAt(rowOf("Studio"));
    EXPECT_EQ(*develop.preview(), look(2));
    pointAway();
    EXPECT_FALSE(develop.preview());
    // The preview is held apart from the settings, so the look must still be neutral after three
    // rows were pointed at.
    EXPECT_TRUE(develop.settings().isNeutral()) << "previewing changed the look";

    // The pointer stays on the row while the browser closes, so no leave event can be what clears
    // the preview.
    pointAt(rowOf("Mono"));
    ASSERT_TRUE(develop.preview());
    dismissPresetBrowser(browser);
    EXPECT_FALSE(develop.preview()) << "closing while pointing left the preview on";
}

// The list shows no preview, so the rows the pointer crosses do not each
// build it again (at 12,000 presets one build is several milliseconds); a
// change of the look or of the presets still does.
TEST_F(PresetBrowserTest, PointingAtRowsDoesNotRebuildTheListButChangesDo) {
    open();
    // The spy is attached after opening, so the first build of the list is not counted.
    QSignalSpy rebuilt(browser, &PresetBrowser::rebuilt);
    pointAt(rowOf("Beach"));
    pointAt(rowOf("Vivid"));
    pointAway();
    EXPECT_EQ(rebuilt.count(), 0);

    pointAt(rowOf("Beach"));
    // look(2) is the look of Studio, so the active row changes although the pointer still rests on
    // Beach.
    develop.update(look(2));
    EXPECT_EQ(rebuilt.count(), 1) << "a new look changes which row is active";
    ASSERT_TRUE(develop.preview()) << "an update leaves the preview";
    develop.setFavorite({develop.userPresets().front()}, true);
    EXPECT_EQ(rebuilt.count(), 2);
    // Clearing the preview directly must leave the count at 2, just as pointing at rows left it at
    // 0.
    develop.setPreview(std::nullopt);
    EXPECT_EQ(rebuilt.count(), 2);
}

TEST_F(PresetBrowserTest, ManageModePreviewsNothingAndSwitchingToItClearsThePreview) {
    open();
    pointAt(rowOf("Beach"));
    ASSERT_TRUE(develop.preview());
    // The pointer does not move here: the switch of mode itself has to drop the preview that is
    // showing.
    browser->setManaging(true);
    EXPECT_FALSE(develop.preview());
    pointAt(rowOf("Studio"));
    EXPECT_FALSE(develop.preview());
}

TEST_F(PresetBrowserTest, LongPressPreviewsUntilReleasedAndDoesNotApply) {
    open();
    const QPoint where = at(rowOf("Studio"), PresetListPart::body);
    // Pressed without the pointer having moved there first (a touch).
    QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, where);
    // The press is held while the event loop runs, which lets the long-press time pass; Studio's
    // look must then be the preview.
    EXPECT_TRUE(eventually([&] { return develop.preview() == std::optional(look(2)); }, 3000));
    // The release ends the preview and must not count as a click, which would apply the preset and
    // close the popover.
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, where);
    EXPECT_FALSE(develop.preview());
    EXPECT_TRUE(develop.settings().isNeutral());
    EXPECT_FALSE(browser->isClosed());
}

TEST_F(PresetBrowserTest, ClickAppliesRecordsRecentAndClosesThePopover) {
    open();
    // Attached before the click, because closing happens within it; the count of 1 below also
    // rules out a second signal.
    QSignalSpy closed(browser.data(), &PresetBrowser::closed);
    // Pointing first puts a preview on, so the click has to both apply the look and clear that
    // preview.
    pointAt(rowOf("Studio"));
    click(rowOf("Studio"));
    EXPECT_EQ(develop.settings(), look(2));
    EXPECT_FALSE(develop.preview());
    ASSERT_EQ(develop.recent().size(), 1u);
    EXPECT_EQ(develop.recent()[0].name(), "Studio");
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(PresetBrowserTest, TheSheetStaysOpenAfterApplying) {
    window->resize(500, 700);
    QApplication::processEvents();
    open();
    click(rowOf("Beach"));
    EXPECT_EQ(develop.settings(), look(1));
    // In a popover the same click closes the browser; the sheet must stay so that further presets
    // can be tried.
    EXPECT_FALSE(browser->isClosed());
    // The applied preset is marked in place and heads the recent section.
    EXPECT_EQ(sectionTitles().first(), "Recently used");
}

TEST_F(PresetBrowserTest, EnterAppliesTheFirstHitOnlyOutsideManageMode) {
    open(true);
    QTest::keyClicks(browser->searchField(), "o");
    QTest::keyClick(browser->searchField(), Qt::Key_Return);
    EXPECT_TRUE(develop.settings().isNeutral()) << "Enter applied in manage mode";
    // The search text is left as it was, so the same key with the same hits now applies and only
    // the mode differs.
    browser->setManaging(false);
    QTest::keyClick(browser->searchField(), Qt::Key_Return);
    // "o": As Shot is the first preset whose text holds it (standard first).
    EXPECT_EQ(develop.settings(), standardPreset("As Shot").settings());
    EXPECT_EQ(develop.recent().front().name(), "As Shot");
    EXPECT_TRUE(browser->isClosed());
}

// A keyboard user moves through the list with the arrow keys: the row that
// Enter acts on is marked, or nobody can tell which preset Enter applies.
TEST_F(PresetBrowserTest, ArrowKeysMoveAMarkedRowThatEnterApplies) {
    open();
    list()->setFocus(Qt::TabFocusReason);
    const int target = rowOf("Studio");
    // Home makes row 0 current. Each Down moves one row, section headers included, so as many
    // presses as the row's number land on it; the assertion after the loop confirms this.
    QTest::keyClick(list(), Qt::Key_Home);
    for (int i = 0; i < target; ++i) QTest::keyClick(list(), Qt::Key_Down);
    ASSERT_EQ(list()->currentIndex().row(), target);
    QApplication::processEvents();
    const QColor primary = currentColorScheme().primary;
    // Compares one pixel with the theme's primary colour by adding up the differences of the three
    // channels. A pixel off by 10 in each channel sums to 30 and counts as the ring; one off by 15
    // sums to 45 and does not.
    auto ringAt = [&](int row) {
        const QImage shot = list()->viewport()->grab().toImage();
        const QRect r = list()->visualRect(model()->index(row));
        // The ring's left side, half-way down the row, left of the thumbnail.
        const QColor c = shot.pixelColor(r.left() + 5, r.center().y());
        return std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) +
                   std::abs(c.blue() - primary.blue()) < 40;
    };
    EXPECT_TRUE(ringAt(target)) << "the current row is not marked";
    // The counter-check: without it, rows that all had the primary colour at that spot would pass
    // as well.
    EXPECT_FALSE(ringAt(rowOf("Beach"))) << "a row that is not current is marked";
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(develop.settings(), look(2));
    EXPECT_TRUE(browser->isClosed());
}

// Enter on a section header opens or closes it and rebuilds the list; the
// keyboard stays on that header, so the next arrow goes on from there
// instead of from the top of the list.
struct SectionKeyCase {
    // Also serves as the suffix of the test's name, where GoogleTest takes only letters, digits
    // and underscores, and each has to be unique.
    const char* name;
    const char* section;
    // Doubles as the expected end state: one Enter leaves the section closed, a second one opens
    // it again.
    bool reopen;
};
void PrintTo(const SectionKeyCase& c, std::ostream* os) { *os << c.name; }

// Derives from the fixture with the user presets, because the case for a group needs the Travel
// section to exist.
class SectionByKeyboard : public PresetBrowserTest, public ::testing::WithParamInterface<SectionKeyCase> {};

TEST_P(SectionByKeyboard, KeepsTheHeaderCurrentSoTheArrowsGoOnFromIt) {
    open();
    list()->setFocus(Qt::TabFocusReason);
    const QString key = QString::fromLatin1(GetParam().section);
    const int header = sectionRow(key);
    QTest::keyClick(list(), Qt::Key_Home);
    for (int i = 0; i < header; ++i) QTest::keyClick(list(), Qt::Key_Down);
    ASSERT_EQ(list()->currentIndex().row(), header);
    QTest::keyClick(list(), Qt::Key_Return);
    if (GetParam().reopen) QTest::keyClick(list(), Qt::Key_Return);
    // The section is looked up by its key again after the key presses, because a rebuild replaces
    // the model's items and may move rows.
    const auto* section = std::get_if<PresetSectionItem>(&model()->item(sectionRow(key)));
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->open, GetParam().reopen);
    EXPECT_EQ(list()->currentIndex().row(), sectionRow(key)) << "the keyboard lost its place";
    QTest::keyClick(list(), Qt::Key_Down);
    // The row below is the next section's header when this one is closed, and its own first preset
    // when it was reopened.
    EXPECT_EQ(list()->currentIndex().row(), sectionRow(key) + 1);
}

// The last argument names the tests after their cases instead of numbering them.
INSTANTIATE_TEST_SUITE_P(
    Sections, SectionByKeyboard,
    ::testing::Values(SectionKeyCase{"closing_standard", "standard", false},
                      SectionKeyCase{"closing_and_opening_standard", "standard", true},
                      SectionKeyCase{"closing_a_group", "group:travel", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetBrowserTest, TheStarMarksAndUnmarksAFavourite) {
    open();
    click(rowOf("Mono"), PresetListPart::favorite);
    EXPECT_TRUE(develop.isFavorite(user("Mono")));
    EXPECT_EQ(sectionTitles().first(), "Favorites");
    // The row in the favourites section unmarks it again.
    EXPECT_EQ(rowOf("Mono"), 1);
    // Row 0 is the Favorites header, so row 1 is the first favourite. Mono also keeps its row
    // further down, and rowOf finds the upper of the two.
    click(1, PresetListPart::favorite);
    EXPECT_FALSE(develop.isFavorite(user("Mono")));
    EXPECT_FALSE(sectionTitles().contains("Favorites"));
    // A click on the star must not reach the row's body, where it would apply the preset.
    EXPECT_TRUE(develop.settings().isNeutral()) << "the star applied the preset";
}

// ---- sections -------------------------------------------------------------------

TEST_F(PresetBrowserTest, ASectionClosedByHandStaysClosedInTheNextOpening) {
    open();
    const int travel = sectionRow(PresetSectionKey::group("Travel"));
    click(travel);
    EXPECT_FALSE(std::get<PresetSectionItem>(model()->item(travel)).open);
    // Twelve rows: the Standard header with its six presets, the Travel header alone, and a header
    // and one preset each for Studio and Mono.
    EXPECT_EQ(model()->rowCount(), 1 + 6 + 1 + 1 + 1 + 1 + 1);  // Beach hidden
    dismissPresetBrowser(browser);
    open();
    // The key is made from the group's name without regard to case, so "travel" finds the section
    // that was closed as "Travel".
    EXPECT_FALSE(std::get<PresetSectionItem>(model()->item(sectionRow(PresetSectionKey::group("travel")))).open);
}

TEST_F(PresetBrowserTest, RenamingAGroupCarriesItsClosedSectionAlong) {
    open();
    click(sectionRow(PresetSectionKey::group("Travel")));
    // The section is already closed when the rename starts, so there is a state to carry over.
    choose(sectionRow(PresetSectionKey::group("Travel")), "renameGroup");
    auto* d = dialog<GroupDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->field()->text(), "Travel");
    EXPECT_TRUE(d->chips().isEmpty()) << "renaming a group offers no groups";
    // The spaces around the name must be trimmed off: the group is expected as "Trips" below.
    d->field()->setText("  Trips ");
    answer(d, "confirm");
    // The rename follows the dialog's answer through the event loop, so the test waits for the new
    // group to appear.
    ASSERT_TRUE(eventually([&] { return develop.groups().contains("Trips"); }));
    EXPECT_EQ(user("Beach").group(), "Trips");
    EXPECT_FALSE(std::get<PresetSectionItem>(model()->item(sectionRow(PresetSectionKey::group("trips")))).open);
    // The flag moves to the new key rather than being copied; nothing stays behind under the old
    // name.
    EXPECT_FALSE(sectionOpenFlags().contains(PresetSectionKey::group("travel")));
}

TEST_F(PresetBrowserTest, RenamingAGroupToNothingChangesNothing) {
    open();
    choose(sectionRow(PresetSectionKey::group("Travel")), "renameGroup");
    auto* d = dialog<GroupDialog>();
    ASSERT_NE(d, nullptr);
    // Only spaces, which leave an empty name once trimmed. The confirm button remains enabled, as
    // answer() asserts, so the empty name has to be dropped after the dialog.
    d->field()->setText("   ");
    answer(d, "confirm");
    ASSERT_TRUE(gone(d));
    // Gives whatever follows the dialog a turn of the event loop; checked earlier, an unwanted
    // rename could go unnoticed.
    QApplication::processEvents();
    EXPECT_EQ(user("Beach").group(), "Travel");
}

// ---- header -----------------------------------------------------------------------

TEST_F(PresetBrowserTest, TheClearButtonShowsForAnyTextAndSpacesAloneAreNoSearch) {
    open();
    QAction* clear = browser->searchField()->findChild<QAction*>("clearSearch");
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    // The button goes by the raw text, while the search goes by the trimmed text.
    QTest::keyClicks(browser->searchField(), "   ");
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(sectionTitles().first(), "Standard") << "spaces started a search";
    QTest::keyClicks(browser->searchField(), "stu");
    // The field now holds three spaces and "stu". Trimmed and compared without regard to case,
    // this leaves one section header and Studio.
    EXPECT_EQ(model()->rowCount(), 2);
    clear->trigger();
    EXPECT_EQ(browser->searchField()->text(), "");
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(PresetBrowserTest, TheHeaderMenuHidesAndShowsTheStandardPresets) {
    open();
    QTest::mouseClick(browser->moreButton(), Qt::LeftButton);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* standard = menu->findChild<QAction*>("showStandard");
    ASSERT_NE(standard, nullptr);
    EXPECT_TRUE(standard->isChecked());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(standard).center());
    // The entry takes effect after the menu has closed, so the new state is waited for.
    ASSERT_TRUE(eventually([&] { return develop.hideStandard(); }));
    EXPECT_FALSE(sectionTitles().contains("Standard"));

    QTest::mouseClick(browser->moreButton(), Qt::LeftButton);
    // The menu is fetched anew for each opening, and its check mark must reflect the state set by
    // the first click.
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    standard = menu->findChild<QAction*>("showStandard");
    EXPECT_FALSE(standard->isChecked());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(standard).center());
    EXPECT_TRUE(eventually([&] { return !develop.hideStandard(); }));
}

TEST_F(PresetBrowserTest, ManageToggleSwitchesModesAndKeepsTheSelection) {
    open();
    auto* on = browser->findChild<QToolButton*>("manageOn");
    auto* done = browser->findChild<QPushButton*>("manageOff");
    ASSERT_TRUE(on && done);
    // isVisibleTo tells whether the button would show within the browser, whatever the state of
    // the window around it.
    EXPECT_TRUE(on->isVisibleTo(browser));
    EXPECT_FALSE(done->isVisibleTo(browser));
    on->click();
    EXPECT_TRUE(browser->managing());
    EXPECT_TRUE(done->isVisibleTo(browser));
    // In manage mode a click on the body selects the row; the neutral settings checked below show
    // that it applied nothing.
    click(rowOf("Beach"));
    done->click();
    EXPECT_FALSE(browser->managing());
    EXPECT_TRUE(develop.settings().isNeutral());
    on->click();
    // Leaving manage mode hides the selection but does not clear it, so Beach is still selected on
    // the return.
    EXPECT_EQ(browser->selection().names(), QStringList{"Beach"});
}

// ---- a closed browser does nothing ---------------------------------------------------

TEST_F(PresetBrowserTest, AMenuEntryChosenAsTheBrowserClosesDoesNothing) {
    open();
    click(rowOf("Mono"), PresetListPart::menu);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* remove = menu->findChild<QAction*>("delete");
    ASSERT_NE(remove, nullptr);
    // The entry is chosen, and the browser closes before the action runs
    // (after the menu has gone).
    remove->trigger();
    // Menu and browser both close before the event loop runs again, so the chosen action finds its
    // browser already closed.
    menu->close();
    dismissPresetBrowser(browser);
    QApplication::processEvents();
    // A second pass, so that a step queued during the first one also gets its turn before the
    // checks.
    QApplication::processEvents();
    EXPECT_EQ(shown<DeletePresetsDialog>(), nullptr);
    EXPECT_TRUE(develop.userPreset("Mono"));
}

TEST_F(PresetBrowserTest, ADialogAnsweredAfterTheBrowserClosedDoesNothing) {
    open();
    choose(rowOf("Mono"), "delete");
    auto* d = dialog<DeletePresetsDialog>();
    ASSERT_NE(d, nullptr);
    // The dialog stays up when the browser closes, so its confirm button can still be pressed;
    // that answer must then be ignored.
    dismissPresetBrowser(browser);
    answer(d, "confirm");
    ASSERT_TRUE(gone(d));
    QApplication::processEvents();
    EXPECT_TRUE(develop.userPreset("Mono")) << "a closed browser deleted a preset";
}

// Records what it is asked for; with `hold` set, each render waits until
// the test lets it finish.
struct TestRenderer {
    // Read at the start of each render, so it has to be set before the browser opens.
    bool hold = false;
    // The looks in the order in which renders began; a look is entered before any wait, so the
    // size counts renders started, not finished.
    std::vector<DevelopSettings> asked;
    // One object for each render being held. The coroutine shares ownership, so a gate outlives
    // its removal from this list while it is awaited.
    std::vector<std::shared_ptr<QObject>> gates;
    PresetThumbnails::Renderer renderer() {
        // The parameters passed by reference are read only before the wait; the size is taken by
        // value, so it is still valid when the render resumes.
        return [this](const QString&, const DevelopSettings& look, QSize pixels) -> QCoro::Task<QImage> {
            asked.push_back(look);
            if (hold) {
                auto gate = std::make_shared<QObject>();
                gates.push_back(gate);
                // Renaming the gate emits the signal that ends the wait; the 20 seconds are the
                // limit for a gate that is never opened.
                co_await async::signalOrTimeout(gate.get(), &QObject::objectNameChanged, std::chrono::seconds(20));
            }
            QImage image(pixels, QImage::Format_RGB32);
            image.fill(Qt::red);
            co_return image;
        };
    }
    void finishAll() {
        // The list is moved out first because opening a gate can resume a render and start the
        // next one, which adds its own gate to the list. That new gate stays shut until the next
        // call.
        const auto open = std::move(gates);
        for (const auto& gate : open) gate->setObjectName("done");
    }
};

class PresetThumbnailTest : public PresetBrowserTest {
protected:
    void SetUp() override {
        PresetBrowserTest::SetUp();
        // The renderer is shared by all thumbnail queues, so it is set before any browser opens
        // and taken away again in TearDown.
        PresetThumbnails::setRenderer(test.renderer());
        // No such file is needed: the test renderer ignores the path, which serves only to tell
        // photos apart.
        photo.setValue(QStringLiteral("/photos/IMG_0001.JPG"));
    }
    void TearDown() override {
        if (browser) dismissPresetBrowser(browser);
        // The browser must be gone before the held renders are let go, so that finishing them does
        // not make its queue start more. Then the renderer, which points into this fixture, is
        // unset.
        eventually([&] { return !browser; });
        test.finishAll();
        PresetThumbnails::setRenderer({});
        PresetBrowserTest::TearDown();
    }
    // The browser is checked first, as the QPointer is null after the widget's deletion.
    bool idle() const { return browser && browser->thumbnails().pending() == 0; }
    TestRenderer test;
};

TEST_F(PresetThumbnailTest, EachPhotoAndLookIsRenderedOnceAndKeptForTheNextOpening) {
    open();
    // An empty queue alone is not enough: before the first paint nothing is pending either, so at
    // least one request must have been made.
    ASSERT_TRUE(eventually([&] { return !test.asked.empty() && idle(); }));
    const size_t rendered = test.asked.size();
    // Compares each pair of requested looks once.
    for (size_t i = 0; i < rendered; ++i)
        for (size_t j = i + 1; j < rendered; ++j) EXPECT_FALSE(test.asked[i] == test.asked[j]) << "rendered twice";
    // Vivid shows twice (recently used and standard) and is rendered once.
    develop.apply(standardPreset("Vivid"));
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(test.asked.size(), rendered);

    dismissPresetBrowser(browser);
    ASSERT_TRUE(eventually([&] { return !browser; }));
    open();
    // Paints at once, so the rows would request any thumbnail that the earlier browser had not
    // left in the shared cache.
    list()->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(idle());
    EXPECT_EQ(test.asked.size(), rendered) << "reopening rendered again";

    // The cache tells thumbnails apart by photo as well as by look, so a new path has to bring new
    // renders.
    photo.setValue(QStringLiteral("/photos/IMG_0002.JPG"));
    EXPECT_TRUE(eventually([&] { return test.asked.size() > rendered && idle(); }))
        << "another photo kept the old thumbnails";
}

TEST_F(PresetThumbnailTest, ARenderFinishingAfterTheBrowserClosedIsDropped) {
    test.hold = true;
    open();
    // Exactly one request, although several rows show: the queue starts the next render only when
    // the current one has finished.
    ASSERT_TRUE(eventually([&] { return test.asked.size() == 1; }));
    // The queue belongs to the browser, so this pointer also shows, further down, that the two are
    // gone together.
    QPointer<PresetThumbnails> queue = &browser->thumbnails();
    QSignalSpy ready(queue.data(), &PresetThumbnails::ready);
    test.finishAll();
    // The first render was delivered and the second has begun; it is now held at its gate, which
    // is the state in which the browser is closed.
    ASSERT_TRUE(eventually([&] { return ready.count() == 1 && test.asked.size() == 2; }));
    dismissPresetBrowser(browser);
    ASSERT_TRUE(eventually([&] { return !browser; }));
    EXPECT_FALSE(queue);
    // The counter is static, so it can still be read after the queue is gone.
    const int before = PresetThumbnails::rendered();
    test.finishAll();
    QApplication::processEvents();
    EXPECT_EQ(PresetThumbnails::rendered(), before) << "a closed browser's thumbnail was kept";
    EXPECT_EQ(test.asked.size(), 2u) << "a closed browser went on rendering";
}

// The popover fades out after an apply; its rows go on being painted for
// those 150 ms and must keep the thumbnails they had, not turn into black
// boxes, while nothing new is rendered for a closed browser.
TEST_F(PresetThumbnailTest, AClosingBrowserKeepsShowingTheThumbnailsItHas) {
    open();
    ASSERT_TRUE(eventually([&] { return !test.asked.empty() && idle(); }));
    // Thumbnails are kept by their size in device pixels, so the logical size is scaled by the
    // list's pixel ratio; a ratio of 2 doubles both sides.
    const QSize pixels = (QSizeF(PresetListMetrics::thumbnailSize) * list()->devicePixelRatioF()).toSize();
    const QImage before = browser->thumbnail(standardPreset("As Shot"), pixels);
    ASSERT_FALSE(before.isNull());
    const size_t asked = test.asked.size();
    // Marks the browser closed without dismissing it, so the widget stays and can be asked for
    // thumbnails as it would be during the fade.
    browser->markClosed();
    EXPECT_EQ(browser->thumbnail(standardPreset("As Shot"), pixels), before) << "the closing browser dropped its thumbnail";
    // No thumbnail of this slightly larger size exists, so a closed browser must answer with a
    // null image instead of queueing a render.
    EXPECT_TRUE(browser->thumbnail(standardPreset("As Shot"), pixels + QSize(2, 2)).isNull());
    QApplication::processEvents();
    EXPECT_EQ(test.asked.size(), asked) << "a closed browser asked for a new render";
}

// The app's own renderer on a real JPEG: each thumbnail is the photo, cut
// to fill its box, through that preset's look.
TEST_F(PresetBrowserTest, ThumbnailsShowThePhotoThroughEachPresetsLook) {
    // An empty renderer brings back the app's own, whatever a test before this one had set.
    PresetThumbnails::setRenderer({});
    QTemporaryDir dir;
    QImage picture(480, 320, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(40 + x / 3, 200 - y / 2, 90));
    const QString path = dir.filePath("IMG_0001.JPG");
    ASSERT_TRUE(picture.save(path, "JPEG", 95));
    photo.setValue(path);
    open();
    // The wait is longer than elsewhere because real decoding and rendering take place. The count
    // above 0 keeps it from ending before the first render.
    ASSERT_TRUE(eventually([&] { return browser->thumbnails().pending() == 0 && PresetThumbnails::rendered() > 0; }, 10000));
    const QSize pixels = (QSizeF(PresetListMetrics::thumbnailSize) * list()->devicePixelRatioF()).toSize();
    const QImage plain = browser->thumbnail(standardPreset("As Shot"), pixels);
    const QImage mono = browser->thumbnail(standardPreset("Black & White"), pixels);
    ASSERT_EQ(plain.size(), pixels);
    ASSERT_EQ(mono.size(), pixels);
    const QRgb p = plain.pixel(pixels.width() / 2, pixels.height() / 2);
    const QRgb m = mono.pixel(pixels.width() / 2, pixels.height() / 2);
    // At mid-height, y = 160, green is 200 - 80 = 120 and blue is 90, hence 30; the margin of 10
    // leaves room for JPEG loss and scaling.
    EXPECT_NEAR(qGreen(p) - qBlue(p), 30, 10) << "the plain thumbnail is not the photo";
    // In a grey pixel the channels are equal, so green and blue, 30 apart in the photo, must
    // nearly meet.
    EXPECT_LT(std::abs(qGreen(m) - qBlue(m)), 6) << "Black & White kept its colour";
    // The whole width shows, from the photo's dark-red left edge to its red right edge.
    EXPECT_LT(qRed(plain.pixel(0, pixels.height() / 2)), 60);
    // The photo's last column has red at 40 + 479 / 3 = 199, and its first column has 40, so the
    // limits of 180 and 60 fail if the sides are cut off.
    EXPECT_GT(qRed(plain.pixel(pixels.width() - 1, pixels.height() / 2)), 180);
    PresetThumbnails::setRenderer({});
}

// Takes its parameters by value, so the coroutine holds its own copies; it finishes without
// waiting.
QCoro::Task<QImage> greyThumbnail(QString, DevelopSettings, QSize pixels) {
    QImage image(pixels, QImage::Format_RGB32);
    image.fill(Qt::gray);
    co_return image;
}

// A LUT imported after the thumbnails of its look were rendered without it
// (it was missing): those are rendered anew when next asked for, so the
// browser shows the look as the viewer then does; other looks are kept.
TEST_F(PresetBrowserTest, ALutImportedLaterDropsTheThumbnailsRenderedWithoutIt) {
    PresetThumbnails::setRenderer(greyThumbnail);
    const QString photoPath = QStringLiteral("/photos/IMG_0002.JPG");
    const DevelopSettings withLut = DevelopSettings{}.withLut(QStringLiteral("0123456789abcdef"));
    const DevelopSettings warm = DevelopSettings{}.withTemperature(30);
    const QSize pixels(48, 32);
    // A queue with no browser around it: the test asks it for thumbnails directly.
    PresetThumbnails queue;
    queue.thumbnail(photoPath, withLut, pixels);
    queue.thumbnail(photoPath, warm, pixels);
    ASSERT_TRUE(eventually([&] { return queue.pending() == 0; }));
    // Makes sure that the thumbnail was there, or its absence after the signal would prove
    // nothing.
    ASSERT_FALSE(PresetThumbnails::cached(photoPath, withLut, pixels).isNull());

    // Stands in for an import: the store's signal is emitted by hand with the LUT that the look
    // names, and no LUT file is involved.
    emit LutStore::events().added(withLut.lut());
    EXPECT_TRUE(PresetThumbnails::cached(photoPath, withLut, pixels).isNull()) << "the look without its LUT stayed";
    // The look without a LUT keeps its thumbnail, so the signal must not empty the whole cache.
    EXPECT_FALSE(PresetThumbnails::cached(photoPath, warm, pixels).isNull());
    PresetThumbnails::setRenderer({});
}

TEST_F(PresetThumbnailTest, WithoutAPhotoNothingIsRendered) {
    // Takes away the photo that SetUp had set, before the browser opens and its rows are painted.
    photo.setValue(std::nullopt);
    open();
    list()->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(test.asked.empty());
}

}  // namespace
