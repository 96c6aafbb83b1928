// The develop panel's building blocks on their own: the colour functions of
// the gradient tracks, the slider's reset value, value chip and display
// text, the double-click reset on synthetic time stamps, the group header
// and the choice chips.
#include "develop_panel_fixture.h"

#include <QAccessible>
#include <QShortcut>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>

namespace kiravo::testing {
namespace {

// Whole degrees hide the rounding of QColor's stored components. Qt gives a negative hue for
// greys, which becomes -1 here so that a grey is not mistaken for red at 0.
double hueOf(const QColor& c) { return c.hsvHueF() < 0 ? -1 : std::round(c.hsvHueF() * 360); }

// Seven colours span the range with both ends included, so -45 to 45 goes in steps of 15 degrees,
// and -45 becomes 315.
TEST(HueColors, StepsThroughTheHuesAndWrapsNegativeOnesIntoTheCircle) {
    const std::vector<QColor> colors = hueColors(-45, 45);
    // Fatal, as the loop indexes seven entries.
    ASSERT_EQ(colors.size(), 7u);
    const double expected[] = {315, 330, 345, 0, 15, 30, 45};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(hueOf(colors[i]), expected[i]) << "colour " << i;
        EXPECT_NEAR(colors[i].hsvSaturationF(), 0.85, 0.005);
        EXPECT_NEAR(colors[i].valueF(), 0.95, 0.005);
        EXPECT_EQ(colors[i].alpha(), 255);
    }
    // Over the full circle the step is 60 degrees, so index 3 is 180 and the last colour, 360,
    // wraps to 0.
    const std::vector<QColor> wheel = hueColors(0, 360);
    EXPECT_EQ(hueOf(wheel.front()), 0);
    EXPECT_EQ(hueOf(wheel[3]), 180);
    EXPECT_EQ(hueOf(wheel.back()), 0) << "the full wheel ends on red again";
}

TEST(BandColor, TakesTheBandsCentreHueAndTheGivenSaturationAndValue) {
    EXPECT_EQ(hueOf(bandColor(ColorBand::aqua)), 180);
    EXPECT_EQ(hueOf(bandColor(ColorBand::purple)), 270);
    // The two numbers are saturation and value, in that order; a saturation of 0 leaves a grey,
    // whose value can still be checked.
    const QColor muted = bandColor(ColorBand::orange, 0, 0.7);
    EXPECT_EQ(muted.hsvSaturationF(), 0);
    EXPECT_NEAR(muted.valueF(), 0.7, 0.005);
    EXPECT_NEAR(bandColor(ColorBand::green).hsvSaturationF(), 0.85, 0.005);
}

// The sign follows the rounded number, not the input: -0.4 rounds to zero and must lose its minus.
// wholeText rounds the same way but adds no plus.
TEST(SignedText, RoundsHalfAwayFromZeroWithAPlusForPositiveValues) {
    EXPECT_EQ(signedText(12.5), "+13");
    EXPECT_EQ(signedText(-12.5), "-13");
    EXPECT_EQ(signedText(0), "0");
    EXPECT_EQ(signedText(-0.4), "0") << "no minus zero";
    EXPECT_EQ(wholeText(49.5), "50");
}

// Range and optional reset of one slider, with the value its reset should lead to.
struct ResetCase {
    const char* name;
    double min, max;
    std::optional<double> reset;
    double expected;
};

class SliderResetValue : public ::testing::TestWithParam<ResetCase> {};

// A given reset value comes first. Without one the answer is 0 if the range contains it, as in
// -100 to 100, and otherwise the minimum: 0.5 to 3 has no 0, so it gives 0.5.
TEST_P(SliderResetValue, FallsBackToZeroBelowZeroElseToTheMinimum) {
    const ResetCase& c = GetParam();
    // The parameters are label, minimum, maximum, number of steps, reset value and text function;
    // an empty function selects the default text.
    AdjustmentSlider slider({QStringLiteral("X"), c.min, c.max, 10, c.reset, {}});
    EXPECT_EQ(slider.resetValue(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SliderResetValue,
                         ::testing::Values(ResetCase{"bipolarWithoutResetGoesToZero", -100, 100, std::nullopt, 0},
                                           ResetCase{"fromZeroGoesToZero", 0, 100, std::nullopt, 0},
                                           ResetCase{"positiveMinimumWithoutResetGoesToIt", 0.5, 3, std::nullopt, 0.5},
                                           ResetCase{"givenResetWins", 0.5, 3, 1.0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Puts a single slider into a shown window and records the values it reports.
class SliderOnItsOwn : public DevelopPanelFixture {
protected:
    // A slider whose owner takes every value it reports, as the panel does.
    AdjustmentSlider& make(AdjustmentSlider::Params params, double value) {
        // Replacing the host deletes the window of an earlier call together with its slider, so a
        // reference returned by that call must not be used afterwards.
        host = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host.get());
        auto* s = new AdjustmentSlider(std::move(params), host.get());
        column->addWidget(s);
        // Set before the connection is made, so the starting value cannot appear among the
        // reported ones.
        s->setValue(value);
        // The slider only reports; its owner has to set the value for the chip to follow. Without
        // this echo the chip would still show the old value after a click.
        QObject::connect(s, &AdjustmentSlider::changed, s, [this, s](double v) {
            reported.push_back(v);
            s->setValue(v);
        });
        // The width matters to tests that press at fixed pixels, since the track's width follows
        // from it.
        host->resize(400, 80);
        host->show();
        // Not an ASSERT, which would need a function returning void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        return *s;
    }
    // Collects over the whole test and is not cleared by make(), so expectations list everything
    // reported so far.
    std::vector<double> reported;
};

// Starts at 0, which is also the reset value of this range, so the click must report nothing.
// After 35 the same click reports a single 0, and the echo makes the chip inactive again.
TEST_F(SliderOnItsOwn, ChipAtTheResetValueIsMutedAndInertButKeepsItsTooltip) {
    AdjustmentSlider& s = make({QStringLiteral("Contrast"), -100, 100, 200, std::nullopt, {}}, 0);
    EXPECT_FALSE(s.chip()->active());
    EXPECT_EQ(s.chip()->toolTip(), "Reset Contrast");
    s.chip()->click();
    EXPECT_TRUE(reported.empty());

    s.setValue(35);
    EXPECT_TRUE(s.chip()->active());
    EXPECT_EQ(s.chip()->text(), "+35");
    s.chip()->click();
    EXPECT_EQ(reported, std::vector<double>{0});
    EXPECT_FALSE(s.chip()->active());
}

// The track counts whole steps from 0 to 200, so 7.25 and -9 can only put the thumb at 200 and 0,
// while the chip keeps the true number.
TEST_F(SliderOnItsOwn, ValueOutsideTheRangeShowsUnclampedWithTheThumbAtTheEndAndIsNotReported) {
    AdjustmentSlider& s = make({QStringLiteral("Exposure"), -5, 5, 200, 0.0, exposureText}, 0);
    s.setValue(7.25);
    EXPECT_EQ(s.chip()->text(), "+7.25 EV");
    EXPECT_EQ(s.track()->value(), 200);
    s.setValue(-9);
    EXPECT_EQ(s.track()->value(), 0);
    EXPECT_TRUE(reported.empty()) << "showing a value never writes it back";
    // The user's first step from the end is the first value reported.
    stepSlider(s.track(), true);
    // One step is 10 / 200 = 0.05, counted from the thumb's place at -5 and not from the -9 on
    // display, hence -4.95.
    EXPECT_EQ(reported, std::vector<double>{-4.95});
}

// With a text function the spoken value uses its text; without one it is the rounded number and no
// plus, so 12.5 is spoken as 13 but displayed as +13.
TEST_F(SliderOnItsOwn, SpokenValueIsTheLabelAndTheFormattedOrPlainRoundedValue) {
    AdjustmentSlider& radius = make({QStringLiteral("Radius"), 0.5, 3, 25, 1.0, oneDecimalText}, 1.2);
    EXPECT_EQ(radius.spokenText(), "Radius 1.2");
    // The interface stays owned by Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(radius.track());
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Slider);
    EXPECT_EQ(spoken->text(QAccessible::Value), "Radius 1.2");
    EXPECT_EQ(spoken->text(QAccessible::Name), "Radius");
    AdjustmentSlider plain({QStringLiteral("Tint"), -100, 100, 200, std::nullopt, {}});
    plain.setValue(12.5);
    EXPECT_EQ(plain.spokenText(), "Tint 13");
    EXPECT_EQ(plain.displayText(), "+13");
}

// The comparisons are exact on purpose. Step 101 is -5 + 101 * 0.05, and in doubles 5.05 - 5 is
// not the double nearest to 0.05, so adding up naively would leave stray digits in reported
// values.
TEST_F(SliderOnItsOwn, AStepIsTheNearestDoubleToMinPlusStepTimesWidth) {
    AdjustmentSlider& s = make({QStringLiteral("Exposure"), -5, 5, 200, 0.0, exposureText}, 0);
    EXPECT_EQ(s.valueAt(101), 0.05);
    EXPECT_EQ(s.valueAt(127), 1.35);
    AdjustmentSlider radius({QStringLiteral("Radius"), 0.5, 3, 25, 1.0, oneDecimalText});
    EXPECT_EQ(radius.valueAt(6), 1.1);
    // The last step must hit the maximum exactly: 0.5 + 25 * 0.1 = 3.
    EXPECT_EQ(radius.valueAt(25), 3);
}

// ---- double click ----

struct Pointer {
    enum Kind { click, drag } kind;
    double x;      // where it goes down, in the track
    double dx;     // how far it moves before going up
    quint64 time;  // of the release, milliseconds
};

// A row lists the presses in order and how many resets they should cause in total.
struct DoubleClickCase {
    const char* name;
    std::vector<Pointer> pointers;
    int resets;
};

// Uses WithParamInterface because the fixture already brings in the GoogleTest base class;
// TestWithParam would add a second one.
class DoubleClickTable : public SliderOnItsOwn, public ::testing::WithParamInterface<DoubleClickCase> {};

// The rows sit on either side of each limit: releases 300 ms apart pair and 301 do not, clicks 90
// pixels apart pair and 101 do not, a press that moved 18 pixels is a click and 19 is a drag. Such
// a drag also drops the click waiting before it, so the clicks at 1000 and 1200 do not pair. A
// reset uses up both clicks, which is why three clicks give one reset and four give two.
TEST_P(DoubleClickTable, ResetsOnlyForTwoNearbyClicksWithin300Milliseconds) {
    AdjustmentSlider& s = make({QStringLiteral("Shadows"), -100, 100, 200, std::nullopt, {}}, 0);
    SliderTrack* track = s.track();
    const double y = track->height() / 2.0;
    for (const Pointer& p : GetParam().pointers) {
        sendMouse(track, QEvent::MouseButtonPress, {p.x, y}, p.time);
        // A click without movement gets no move event, so dx alone makes the difference between
        // the rows.
        if (p.dx != 0) sendMouse(track, QEvent::MouseMove, {p.x + p.dx, y}, p.time);
        sendMouse(track, QEvent::MouseButtonRelease, {p.x + p.dx, y}, p.time);
    }
    int resets = 0;
    // Zeros can be counted as resets because the pointer positions in the table lie away from the
    // track's centre, where an ordinary press would report 0 too.
    for (double v : reported) resets += v == 0 ? 1 : 0;
    EXPECT_EQ(resets, GetParam().resets);
    // The slider saw the presses too: the first one moved it.
    ASSERT_FALSE(reported.empty());
    // Shows that watching for double clicks does not swallow the press.
    EXPECT_NE(reported.front(), 0);
}

// Presses at x 40 and 130 of a 376-wide track lie well off its centre (0).
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleClickTable,
    ::testing::Values(
        DoubleClickCase{"twoClicks300msApartReset", {{Pointer::click, 40, 0, 1000}, {Pointer::click, 40, 0, 1300}}, 1},
        DoubleClickCase{"twoClicks301msApartDoNot", {{Pointer::click, 40, 0, 1000}, {Pointer::click, 40, 0, 1301}}, 0},
        DoubleClickCase{"clicks90PixelsApartStillPair",
                        {{Pointer::click, 40, 0, 1000}, {Pointer::click, 130, 0, 1200}}, 1},
        DoubleClickCase{"clicks101PixelsApartDoNotPair",
                        {{Pointer::click, 40, 0, 1000}, {Pointer::click, 141, 0, 1200}}, 0},
        DoubleClickCase{"pressMoved18PixelsIsStillAClick",
                        {{Pointer::click, 40, 0, 1000}, {Pointer::drag, 40, 18, 1200}}, 1},
        DoubleClickCase{"pressDragged19PixelsCancelsThePendingClick",
                        {{Pointer::click, 40, 0, 1000}, {Pointer::drag, 40, 19, 1100}, {Pointer::click, 40, 0, 1200}},
                        0},
        DoubleClickCase{"threeQuickClicksResetOnce",
                        {{Pointer::click, 40, 0, 1000}, {Pointer::click, 40, 0, 1100}, {Pointer::click, 40, 0, 1200}},
                        1},
        DoubleClickCase{"fourQuickClicksResetTwice",
                        {{Pointer::click, 40, 0, 1000},
                         {Pointer::click, 40, 0, 1100},
                         {Pointer::click, 40, 0, 1200},
                         {Pointer::click, 40, 0, 1300}},
                        2}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the detector directly with invented time stamps; pointerUp returns true only when it has
// caused a reset.
TEST(DoubleClickReset, ReleaseWithoutAPressAndAClockGoingBackwardsStartNothing) {
    QWidget child;
    int resets = 0;
    DoubleClickReset reset(&child, [&] { ++resets; });
    EXPECT_FALSE(reset.pointerUp({10, 10}, 100)) << "no press seen";
    reset.pointerDown({10, 10});
    EXPECT_FALSE(reset.pointerUp({10, 10}, 500));
    reset.pointerDown({10, 10});
    // 400 comes before the 500 of the previous click, so there is no pair.
    EXPECT_FALSE(reset.pointerUp({10, 10}, 400)) << "an earlier stamp pairs with nothing";
    reset.pointerDown({10, 10});
    // 650 is within 300 ms of both 400 and 500, so this click finds a partner whichever of the two
    // is remembered.
    EXPECT_TRUE(reset.pointerUp({10, 10}, 650));
    EXPECT_EQ(resets, 1);
}

// Positions come from trackRect() and not from the widget's width, as the line is what maps to
// values. The press at the centre means 0, the current value, and reports nothing; three quarters
// along is step 150, value 50; past the end is held at 100, and the release there adds no report.
TEST_F(SliderOnItsOwn, DragFollowsThePointerStepByStep) {
    AdjustmentSlider& s = make({QStringLiteral("Whites"), -100, 100, 200, std::nullopt, {}}, 0);
    SliderTrack* track = s.track();
    const QRectF line = track->trackRect();
    const double y = track->height() / 2.0;
    sendMouse(track, QEvent::MouseButtonPress, {line.center().x(), y}, 10);
    sendMouse(track, QEvent::MouseMove, {line.left() + line.width() * 0.75, y}, 20);
    sendMouse(track, QEvent::MouseMove, {line.right() + 50, y}, 30);
    sendMouse(track, QEvent::MouseButtonRelease, {line.right() + 50, y}, 40);
    EXPECT_EQ(reported, (std::vector<double>{50, 100}));
    EXPECT_EQ(s.chip()->text(), "+100");
}

TEST_F(SliderOnItsOwn, TheWheelIsLeftToWhatScrollsTheSliderAndKeepsItsValue) {
    AdjustmentSlider& s = make({QStringLiteral("Yellow"), -100, 100, 200, std::nullopt, {}}, 0);
    // A slider the pointer passes, not the one the keyboard is on.
    s.track()->clearFocus();
    // False means the track left the event unaccepted, and Qt then offers an ignored wheel event
    // to the parent widget.
    EXPECT_FALSE(sendWheel(s.track(), -120)) << "the scroll area behind it takes the wheel";
    EXPECT_TRUE(reported.empty());
    // Step 100 of 200 is the middle of the range, value 0.
    EXPECT_EQ(s.track()->value(), 100);
}

TEST_F(SliderOnItsOwn, AFocusedTrackTakesTheWheelOneStepANotch) {
    AdjustmentSlider& s = make({QStringLiteral("Whites"), -100, 100, 200, std::nullopt, {}}, 0);
    // A widget has keyboard focus only while its window is active, so the window is activated
    // before setFocus.
    QApplication::setActiveWindow(host.get());
    s.track()->setFocus(Qt::MouseFocusReason);
    // Each row holds all reports up to that point, because the list keeps growing. Two notches
    // down from 1 arrive as a single report of -1, and the first half notch adds nothing.
    const struct {
        const char* name;
        int angle;
        std::vector<double> reported;
    } turns[] = {
        {"a notch up", 120, {1}},
        {"two notches down", -240, {1, -1}},
        {"half a notch is kept for the next half", 60, {1, -1}},
        {"which makes a step", 60, {1, -1, 0}},
    };
    for (const auto& t : turns) {
        SCOPED_TRACE(t.name);
        // The half notch is accepted as well, although it changes no value; otherwise the page
        // behind would scroll with it.
        EXPECT_TRUE(sendWheel(s.track(), t.angle));
        EXPECT_EQ(reported, t.reported);
    }
}

// Slider widgets normally step on these keys. Here the value must stay put and the plain arrows
// must get through to shortcuts further up.
TEST_F(SliderOnItsOwn, AFocusedTrackTakesNoKeysAndTheArrowsReachThePage) {
    AdjustmentSlider& s = make({QStringLiteral("Blacks"), -100, 100, 200, std::nullopt, {}}, 0);
    int stepped = 0;
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right}) {
        auto* shortcut = new QShortcut(QKeySequence(key), host.get());
        // With this context the shortcut works while a child of the host, here the track, has the
        // focus.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++stepped; });
    }
    QApplication::setActiveWindow(host.get());
    s.track()->setFocus();
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Left", Qt::Key_Left, {}},         {"Right", Qt::Key_Right, {}},
                {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier},
                {"Up", Qt::Key_Up, {}},             {"Down", Qt::Key_Down, {}},
                {"PageUp", Qt::Key_PageUp, {}},     {"PageDown", Qt::Key_PageDown, {}},
                {"Home", Qt::Key_Home, {}},         {"End", Qt::Key_End, {}}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        QTest::keyClick(s.track(), k.key, k.modifiers);
        // Checked after every key, so the trace names the one that moved the slider.
        EXPECT_TRUE(reported.empty());
        EXPECT_EQ(s.track()->value(), 100);
    }
    // Only the unmodified arrows match, once each; Shift+Left is a different key sequence and does
    // not count.
    EXPECT_EQ(stepped, 2) << "Left and Right went to the page's shortcuts";
}

// ---- group and chips ----

TEST_F(DevelopPanelFixture, GroupShowsItsMarkAndResetOnlyWhileChangedAndItsBodyOnlyWhileOpen) {
    host = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(host.get());
    auto* group = new CollapsibleGroup(QStringLiteral("Light"), host.get());
    group->setResetTooltip(QStringLiteral("Reset Light"));
    group->body()->addWidget(new QLabel(QStringLiteral("inside")));
    column->addWidget(group);
    // isVisible() is false for everything in a window that is not shown, so the checks for hidden
    // parts mean something only after this.
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    QSignalSpy toggles(group, &CollapsibleGroup::toggleRequested);
    QSignalSpy resets(group, &CollapsibleGroup::resetRequested);

    EXPECT_FALSE(group->bodyWidget()->isVisible());
    EXPECT_FALSE(group->header()->resetButton()->isVisible());
    EXPECT_FALSE(group->header()->dot()->isVisible());
    EXPECT_EQ(group->header()->chevron()->angle(), 0);
    // A click on the header merely emits a request; the group stays closed until its owner calls
    // setOpen.
    QTest::mouseClick(group->header(), Qt::LeftButton);
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_FALSE(group->isOpen()) << "the owner decides";

    // With false as the second argument the chevron already stands at its final angle when it is
    // read below.
    group->setOpen(true, false);
    group->setChanged(true);
    EXPECT_TRUE(group->bodyWidget()->isVisible());
    EXPECT_EQ(group->header()->chevron()->angle(), 90);
    EXPECT_TRUE(group->header()->dot()->isVisible());
    ASSERT_TRUE(group->header()->resetButton()->isVisible());
    EXPECT_EQ(group->header()->resetButton()->toolTip(), "Reset Light");
    // The button sits inside the header, so its click must not pass through as a toggle; the
    // toggle count stays at the earlier 1.
    group->header()->resetButton()->click();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(toggles.count(), 1) << "the reset button is not the header";
    EXPECT_GE(group->header()->height(), 44);
}

TEST_F(DevelopPanelFixture, ChoosingAnyChipReportsItAndNoneCanBeDeselected) {
    host = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(host.get());
    auto* choices = new Choices({{QStringLiteral("RGB"), std::nullopt}, {QStringLiteral("Red"), QColor(Qt::red)}}, 0,
                                host.get());
    column->addWidget(choices);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    QSignalSpy chosen(choices, &Choices::chosen);
    // Chip 0 is selected from the start. Clicking it again keeps it selected and still emits
    // chosen, so an owner has to cope with a report of the current choice.
    choices->chip(0)->click();
    EXPECT_EQ(choices->selected(), 0) << "the selected chip stays selected";
    choices->chip(1)->click();
    // Fatal, since both entries are read next: the repeated choice of 0 and then 1.
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 0);
    EXPECT_EQ(chosen.at(1).at(0).toInt(), 1);
    EXPECT_TRUE(choices->chip(0)->icon().isNull());
    EXPECT_FALSE(choices->chip(1)->icon().isNull()) << "a coloured option shows its dot";
}

}  // namespace
}  // namespace kiravo::testing
