/*
 * Drives the tone curve editor with synthetic mouse events and checks the point lists it hands
 * out, then does the same to its widget-free state, its painting and the histogram helpers. In the
 * table tests a case's steps go through send() into an editor whose changed signal is fed straight
 * back by setPoints, so each step acts on the result of the one before. The state tests call
 * start, move, remove and end directly with a square's side. Two rules recur: inner points stay
 * the least gap, 0.02 in x, away from their neighbours, and a list handed out must pass
 * ToneCurve::normalize unchanged.
 */
#include "ui/develop/curve_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <cmath>
#include <ostream>
#include <random>

// GoogleTest finds PrintTo by argument-dependent lookup, so the declaration stands outside the
// unnamed namespace and ahead of the assertions that print whole curves.
void PrintTo(const CurvePoint& p, std::ostream* os);

namespace {

// One mouse event on the editor, at a position in the square's own pixels.
struct Step {
    enum Kind { press, move, release, doubleClick } kind;
    QPointF at;
};

// Turns a step into a real QMouseEvent and delivers it synchronously, so the edits it causes have
// been reported by the time this returns. The step's position is shifted by the square's top left
// corner, which lets cases use square pixels however the square lies in the widget; positions
// outside the square are passed on as they are.
void send(CurveEditor& widget, const Step& step) {
    const QPointF local = step.at + widget.square().topLeft();
    const QPointF global = widget.mapToGlobal(local);
    // Qt reports the buttons still down after the event, so a release carries none while a press,
    // a double click and a dragging move carry the left one.
    const Qt::MouseButtons held = step.kind == Step::release ? Qt::NoButton : Qt::LeftButton;
    const QEvent::Type type = step.kind == Step::press         ? QEvent::MouseButtonPress
                              : step.kind == Step::move        ? QEvent::MouseMove
                              : step.kind == Step::release     ? QEvent::MouseButtonRelease
                                                               : QEvent::MouseButtonDblClick;
    // A move is caused by no button; Qt expects NoButton here and the held one in the buttons
    // argument.
    const Qt::MouseButton button = step.kind == Step::move ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// The editor as the panel uses it: its edits go into the look and come back.
struct EchoedEditor {
    // The first points are set before the signal is connected, so only edits made by the mouse end
    // up in the list. The margin is added on both sides to make the square exactly the size that
    // at() calculates with.
    explicit EchoedEditor(const CurvePoints& points) {
        editor.resize(side + 2 * CurveEditor::margin, side + 2 * CurveEditor::margin);
        // An EXPECT, because GoogleTest's fatal ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(editor.square().width(), side);
        editor.setPoints(points);
        // The lambda records the list first and then hands it back while the drag may still be
        // going on, so the cases also cover an echo arriving in mid-drag.
        QObject::connect(&editor, &CurveEditor::changed, &editor, [this](const CurvePoints& p) {
            edits.push_back(p);
            editor.setPoints(p);
        });
    }
    // Positions from at() hold for this side only. Screen y runs downwards while curve y runs
    // upwards, so at(0.5, 0.8) is pixel (140, 56).
    static constexpr int side = 280;
    CurveEditor editor;
    std::vector<CurvePoints> edits;
};

// Screen position of a curve point in a 280-pixel square.
QPointF at(double x, double y) { return CurveEditorState::toScreen({x, y}, EchoedEditor::side); }

const CurvePoints identity{{0, 0}, {1, 1}};
const CurvePoints threePoints{{0, 0}, {0.5, 0.5}, {1, 1}};
const CurvePoints fourPoints{{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {1, 1}};

// Evenly spaced points on a level line; n must be at least 2, as the step is 1 / (n - 1). With n =
// 11 the points are 0.1 apart, so 0.05 falls midway between the first two.
CurvePoints spread(int n) {
    CurvePoints points;
    for (int i = 0; i < n; ++i) points.push_back({i / double(n - 1), 0.5});
    return points;
}

// One row of the mouse table: the curve at the start, the events in order and the outcome. An
// empty optional demands that no edit is reported, which is stricter than a last list equal to the
// start.
struct MouseCase {
    const char* name;
    CurvePoints points;
    std::vector<Step> steps;
    // The list the last edit handed out; none: no edit at all.
    std::optional<CurvePoints> last;
    friend void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }
};

class CurveEditorMouse : public ::testing::TestWithParam<MouseCase> {};

TEST_P(CurveEditorMouse, HandsOutTheEditedCurve) {
    const MouseCase& c = GetParam();
    EchoedEditor e(c.points);
    for (const Step& step : c.steps) send(e.editor, step);
    // The message may call back() on the list because GoogleTest evaluates streamed text only when
    // the check fails, and then the list has an entry.
    if (!c.last) {
        EXPECT_TRUE(e.edits.empty()) << "edited to " << ::testing::PrintToString(e.edits.back());
        EXPECT_EQ(e.editor.points(), c.points);
        return;
    }
    ASSERT_FALSE(e.edits.empty());
    const CurvePoints& got = e.edits.back();
    // Fatal, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.last->size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Coordinates have gone through pixels and back, so they are compared with a tolerance;
        // the normalize check after the loop is exact.
        EXPECT_NEAR(got[i].x, (*c.last)[i].x, 1e-9) << "point " << i;
        EXPECT_NEAR(got[i].y, (*c.last)[i].y, 1e-9) << "point " << i;
    }
    EXPECT_EQ(ToneCurve::normalize(got), got) << "normalize drops or moves a point";
    EXPECT_EQ(e.editor.points(), got);  // what is drawn is what the owner holds
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, CurveEditorMouse,
    ::testing::Values(
        MouseCase{"AddsBetweenPointsWherePressed", identity, {{S::press, at(0.5, 0.8)}}, CurvePoints{{0, 0}, {0.5, 0.8}, {1, 1}}},
        MouseCase{"InsertedPointIsDraggedOn",
                  identity,
                  {{S::press, at(0.5, 0.8)}, {S::move, at(0.3, 0.6)}, {S::release, at(0.3, 0.6)}},
                  CurvePoints{{0, 0}, {0.3, 0.6}, {1, 1}}},
        MouseCase{"InsertsInXOrder",
                  fourPoints,
                  {{S::press, at(0.75, 0.1)}},
                  CurvePoints{{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.1}, {1, 1}}},
        MouseCase{"DragPastLeftNeighbourStopsAGapShort",
                  fourPoints,
                  {{S::press, at(0.5, 0.5)}, {S::move, at(0.05, 0.5)}},
                  CurvePoints{{0, 0}, {0.25, 0.25}, {0.27, 0.5}, {1, 1}}},
        MouseCase{"DragPastRightNeighbourStopsAGapShort",
                  fourPoints,
                  {{S::press, at(0.25, 0.25)}, {S::move, at(0.9, 0.25)}},
                  CurvePoints{{0, 0}, {0.48, 0.25}, {0.5, 0.5}, {1, 1}}},
        MouseCase{"DragOffTheBottomLeftLandsOnTheEdges",
                  threePoints,
                  {{S::press, at(0.5, 0.5)}, {S::move, {-60, 400}}},
                  CurvePoints{{0, 0}, {0.02, 0}, {1, 1}}},
        MouseCase{"DragOffTheTopRightLandsOnTheEdges",
                  threePoints,
                  {{S::press, at(0.5, 0.5)}, {S::move, {500, -90}}},
                  CurvePoints{{0, 0}, {0.98, 1}, {1, 1}}},
        MouseCase{"FirstPointOnlyMovesUpAndDown",
                  threePoints,
                  {{S::press, at(0, 0)}, {S::move, at(0.3, 0.4)}},
                  CurvePoints{{0, 0.4}, {0.5, 0.5}, {1, 1}}},
        MouseCase{"LastPointOnlyMovesUpAndDown",
                  threePoints,
                  {{S::press, at(1, 1)}, {S::move, {-20, 900}}},
                  CurvePoints{{0, 0}, {0.5, 0.5}, {1, 0}}},
        MouseCase{"MoveAfterReleaseChangesNothing",
                  threePoints,
                  {{S::press, at(0.5, 0.5)}, {S::release, at(0.5, 0.5)}, {S::move, at(0.2, 0.9)}},
                  std::nullopt},
        MouseCase{"PressOnAPointAloneChangesNothing", threePoints, {{S::press, at(0.5, 0.5)}}, std::nullopt},
        // Both 17.5 pixels from the press; the earlier one would stop at 0.605.
        MouseCase{"LaterOfTwoEquallyNearPointsIsGrabbed",
                  CurvePoints{{0, 0}, {0.5, 0.5}, {0.625, 0.5}, {1, 1}},
                  {{S::press, {157.5, 140}}, {S::move, at(0.7, 0.9)}},
                  CurvePoints{{0, 0}, {0.5, 0.5}, {0.7, 0.9}, {1, 1}}},
        MouseCase{"NoAddWithinTheGapOfAPointOutOfReach",
                  threePoints,
                  {{S::press, at(0.51, 0.05)}, {S::move, at(0.2, 0.2)}},
                  std::nullopt},
        MouseCase{"NoAddAtTheRightEdge", threePoints, {{S::press, at(1, 0.5)}}, std::nullopt},
        MouseCase{"NoAddBeyondTheRightEdge", threePoints, {{S::press, {400, 140}}}, std::nullopt},
        MouseCase{"NoAddToTwelvePointsAndItsDragChangesNothing",
                  spread(12),
                  {{S::press, at(0.05, 0.95)}, {S::move, at(0.3, 0.3)}, {S::release, at(0.3, 0.3)}},
                  std::nullopt},
        MouseCase{"ElevenPointsTakeATwelfth",
                  spread(11),
                  {{S::press, at(0.05, 0.95)}},
                  [] {
                      CurvePoints p = spread(11);
                      // x 0.05 lies between the points at 0 and 0.1, hence index 1.
                      p.insert(p.begin() + 1, {0.05, 0.95});
                      return p;
                  }()},
        MouseCase{"DoubleClickRemovesAnInnerPoint",
                  fourPoints,
                  {{S::press, at(0.25, 0.25)}, {S::release, at(0.25, 0.25)}, {S::doubleClick, at(0.25, 0.25)},
                   {S::release, at(0.25, 0.25)}},
                  CurvePoints{{0, 0}, {0.5, 0.5}, {1, 1}}},
        MouseCase{"DoubleClickOnTheFirstPointRemovesNothing",
                  threePoints,
                  {{S::press, at(0, 0)}, {S::release, at(0, 0)}, {S::doubleClick, at(0, 0)}},
                  std::nullopt},
        MouseCase{"DoubleClickOnTheLastPointRemovesNothing",
                  identity,
                  {{S::press, at(1, 1)}, {S::release, at(1, 1)}, {S::doubleClick, at(1, 1)}},
                  std::nullopt},
        MouseCase{"DoubleClickOutOfReachRemovesWhatTheFirstClickAdded",
                  threePoints,
                  {{S::press, at(0.8, 0.2)}, {S::release, at(0.8, 0.2)}, {S::doubleClick, at(0.8, 0.2)}},
                  threePoints}),
    [](const auto& info) { return std::string(info.param.name); });

// The side is the smaller of 400 and 216 less a margin of 8 at both ends, 200, and the spare width
// is split evenly. The press at the square's centre takes the middle point without an edit, so the
// single edit comes from the move.
TEST(CurveEditorMouse, OutsideTheSquareOfAWideEditorClampsToItsEdges) {
    // A 400 x 216 editor: the square is 200 wide, centred at x 100..300.
    CurveEditor editor;
    editor.resize(400, 216);
    editor.setPoints(threePoints);
    EXPECT_EQ(editor.square(), QRectF(100, 8, 200, 200));
    QSignalSpy edits(&editor, &CurveEditor::changed);
    send(editor, {S::press, {100, 100}});
    // Square x -80 is widget x 20. The point does not reach x 0 but stops one gap after the first
    // point, at 0.02.
    send(editor, {S::move, {-80, 100}});  // over the widget, left of the square
    ASSERT_EQ(edits.size(), 1);
    // Pixel 100 of 200 is exactly half, so y can be compared without a tolerance.
    EXPECT_EQ(edits.last().at(0).value<CurvePoints>()[1].y, 0.5);
    EXPECT_NEAR(edits.last().at(0).value<CurvePoints>()[1].x, 0.02, 1e-12);
}

// No echo is connected here, so the test itself decides when points come back. It tells apart the
// list that is drawn, points(), from the list that the drag edits, state().points().
TEST(CurveEditorMouse, PointsThatComeBackDuringADragWaitTillItEnds) {
    CurveEditor editor;
    // 280 plus a margin of 8 on both sides, so that at() fits this editor as well.
    editor.resize(296, 296);
    editor.setPoints(threePoints);
    QSignalSpy edits(&editor, &CurveEditor::changed);
    send(editor, {S::press, at(0.5, 0.5)});
    send(editor, {S::move, at(0.6, 0.7)});
    // The controller answers late with another curve (a preset applied).
    const CurvePoints other{{0, 0.2}, {1, 0.8}};
    editor.setPoints(other);
    EXPECT_EQ(editor.points(), other);  // drawn at once
    send(editor, {S::move, at(0.65, 0.75)});
    ASSERT_EQ(edits.size(), 2);
    const auto dragged = edits.last().at(0).value<CurvePoints>();
    // The foreign curve has two points, so a size of three shows that the drag did not switch
    // lists midway; index 1 would otherwise be an end point.
    ASSERT_EQ(dragged.size(), 3u);  // still the drag's own list
    EXPECT_NEAR(dragged[1].x, 0.65, 1e-9);
    send(editor, {S::release, at(0.65, 0.75)});
    editor.setPoints(other);
    EXPECT_EQ(editor.state().points(), other);  // taken once the drag is over
}

// The state on lists that were not normalised: neighbours closer than two
// gaps leave no x to clamp to, and the point must keep its x (an empty range
// given to std::clamp is undefined behaviour).
TEST(CurveEditorState, NeighboursWithoutRoomKeepTheDraggedX) {
    CurveEditorState state;
    // Around the point at 0.51 the lowest allowed x would be 0.5 + 0.02 = 0.52 and the highest
    // 0.52 - 0.02 = 0.50, an empty range.
    state.setPoints({{0, 0}, {0.5, 0.5}, {0.51, 0.5}, {0.52, 0.5}, {1, 1}});
    // In a square of 100 the neighbours are just one pixel away, so index 2 also relies on the
    // nearest point being chosen.
    state.start(CurveEditorState::toScreen({0.51, 0.5}, 100), 100);
    ASSERT_EQ(state.dragIndex(), 2u);
    for (double x : {0.0, 0.505, 0.515, 1.0}) {
        auto moved = state.move(CurveEditorState::toScreen({x, 0.9}, 100), 100);
        // From the second round on the point already has this x and y, and move still returns a
        // list: an edit is reported for a move in a drag even when nothing shifts.
        ASSERT_TRUE(moved);
        EXPECT_EQ((*moved)[2].x, 0.51) << "dragged to x " << x;
        EXPECT_NEAR((*moved)[2].y, 0.9, 1e-12);
    }
}

// A side of 0 would make the conversion from pixels divide by zero, so start, move and remove must
// all decline, and start must not leave a drag behind.
TEST(CurveEditorState, NoSquareNoEdit) {
    CurveEditorState state;
    EXPECT_FALSE(state.start({0, 0}, 0));
    EXPECT_FALSE(state.dragIndex());
    EXPECT_FALSE(state.move({10, 10}, 0));
    EXPECT_FALSE(state.remove({0, 0}, 0));
}

// Random curves, squares and drags: every list the editor hands out must
// come back unchanged from normalize, which is what the settings' reader, a
// restart and a preview window apply to it. Positions are fractional and
// often aimed at a neighbour's x plus the least gap, where plain arithmetic
// falls an ulp short about one time in six.
TEST(CurveEditorState, NormalizeKeepsEveryPointOfRandomDrags) {
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(27);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_real_distribution<double> wide(-0.3, 1.3);
    int edits = 0;
    for (int round = 0; round < 400; ++round) {
        CurvePoints start;
        // Between 2 and 15 points, so some curves start longer than the editor would let them
        // grow.
        const int n = 2 + int(random() % 14);
        for (int i = 0; i < n; ++i) start.push_back({unit(random), unit(random)});
        // The state is given a normalised list, so a later difference can only come from an edit.
        start = ToneCurve::normalize(start);
        // Sides with fractions and a very small one vary the rounding between pixels and curve
        // positions.
        const double side = std::vector<double>{280, 173.3, 97.5, 31}[random() % 4];
        CurveEditorState state;
        state.setPoints(start);
        for (int step = 0; step < 60; ++step) {
            // Fetched anew in each step, so positions aim at the curve as the previous step left
            // it.
            const CurvePoints& points = state.points();
            auto pick = [&] { return points[random() % points.size()]; };
            QPointF position;
            // A quarter of the positions fall anywhere, up to 0.3 of a side outside the square, a
            // quarter exactly on a point, and half beside one.
            switch (random() % 4) {
                case 0: position = {wide(random) * side, wide(random) * side}; break;
                case 1: position = CurveEditorState::toScreen(pick(), side); break;
                default: {
                    // Just past a point's x by the least gap, either way.
                    const CurvePoint p = pick();
                    // The jitter of at most 5e-13 puts x a hair on either side of the exact gap.
                    const double x = p.x + (random() % 2 ? ToneCurve::minGap : -ToneCurve::minGap) +
                                     (unit(random) - 0.5) * 1e-12;
                    position = CurveEditorState::toScreen({x, unit(random)}, side);
                }
            }
            std::optional<CurvePoints> edit;
            // Three of the six outcomes are moves, so that a started drag usually gets some before
            // an end or another start.
            switch (random() % 6) {
                case 0: edit = state.start(position, side); break;
                case 1: state.end(); break;
                case 2: edit = state.remove(position, side); break;
                default: edit = state.move(position, side);
            }
            if (!edit) continue;
            ++edits;
            // Compared exactly: a point one ulp inside the gap would be dropped or moved by
            // normalize and must show up here.
            ASSERT_EQ(ToneCurve::normalize(*edit), *edit)
                << "round " << round << " step " << step << ": " << ::testing::PrintToString(*edit);
            ASSERT_LE(edit->size(), ToneCurve::maxPoints);
        }
    }
    // Out of 400 * 60 = 24000 steps; without this floor the test would also pass if the state
    // refused everything.
    EXPECT_GT(edits, 5000);  // the walk really edits
}

struct PaintCase {
    const char* name;
    std::vector<double> histogram;
    bool filled;  // the lower middle of the square shows the histogram's tint
    friend void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }
};

class CurveEditorPaint : public ::testing::TestWithParam<PaintCase> {};

// Renders twice into one image and judges only the second picture, by one pixel low in the square
// and one on the curve.
TEST_P(CurveEditorPaint, DrawsTheHistogramOnlyWhenGiven) {
    CurveEditor editor;
    editor.resize(216, 216);  // a square of 200 at (8, 8)
    editor.setPoints({{0, 1}, {1, 1}});  // a flat curve along the top, out of the way
    editor.setColor(QColor(255, 0, 0));
    QImage image(216, 216, QImage::Format_ARGB32);
    // Drawn first with the opposite histogram: the layer under the curve is
    // kept between paints and must follow a new histogram.
    editor.setHistogram(GetParam().filled ? std::vector<double>{} : std::vector<double>(256, 1.0));
    // This render makes the editor build its layer from the opposite histogram; without it the
    // second one could not reveal a stale layer.
    editor.render(&image);
    editor.setHistogram(GetParam().histogram);
    // Clears the first picture, so no pixel read below can stem from it.
    image.fill(Qt::transparent);
    editor.render(&image);
    const QColor background = editor.palette().color(QPalette::AlternateBase);
    // Left of the diagonal and off the grid lines.
    const QColor probe = image.pixelColor(8 + 30, 8 + 180);
    if (GetParam().filled) {
        EXPECT_NE(probe, background);
        // The histogram takes the curve's colour, here pure red, so red must outweigh green where
        // it covers the background.
        EXPECT_GT(probe.red(), probe.green());
    } else {
        EXPECT_EQ(probe, background);
    }
    // The curve in its colour along the top, between two points.
    const QColor curve = image.pixelColor(8 + 100, 8);
    // Bounds instead of exact red leave room for blending at the edges of the line.
    EXPECT_GT(curve.red(), 200);
    EXPECT_LT(curve.green(), 120);
}

INSTANTIATE_TEST_SUITE_P(Cases, CurveEditorPaint,
                         ::testing::Values(PaintCase{"None", {}, false},
                                           PaintCase{"AllTall", std::vector<double>(256, 1.0), true},
                                           PaintCase{"AllEmpty", std::vector<double>(256, 0.0), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bins are spread over the whole width, the first at x 0 and the last at x 100, and a full bin
// reaches 90 percent of the height: 0.5 gives 100 - 45 = 55, 1 gives 10 and 0.25 gives 77.5. The
// path starts and ends on the bottom line so that it can be filled.
TEST(HistogramShape, RunsThroughEveryBinFromCornerToCorner) {
    const std::vector<double> bins{0.5, 1, 0.25};
    const QPainterPath path = histogramShape(bins, 100);
    const std::vector<QPointF> expected{{0, 100}, {0, 55}, {50, 10}, {100, 77.5}, {100, 100}};
    // At least, not exactly: the path may hold a further element that closes it.
    ASSERT_GE(path.elementCount(), int(expected.size()));
    for (int i = 0; i < int(expected.size()); ++i) {
        EXPECT_NEAR(path.elementAt(i).x, expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(path.elementAt(i).y, expected[i].y(), 1e-9) << i;
    }
    EXPECT_TRUE(histogramShape({}, 100).isEmpty());
}

TEST(CurveChannels, ColoursAndBins) {
    EXPECT_EQ(curveChannelColor(CurveChannel::rgb), std::nullopt);
    EXPECT_EQ(curveChannelColor(CurveChannel::red), QColor(0xFFE5484Du));
    EXPECT_EQ(curveChannelColor(CurveChannel::green), QColor(0xFF30A46Cu));
    EXPECT_EQ(curveChannelColor(CurveChannel::blue), QColor(0xFF3E63DDu));
    Histogram::Bins a{}, b{}, c{}, d{};
    // Each set of bins has its single count at a different index, so a channel mapped to the wrong
    // set would read 0.
    a[1] = 1, b[2] = 1, c[3] = 1, d[4] = 1;
    const Histogram h(a, b, c, d);
    EXPECT_EQ(curveChannelBins(h, CurveChannel::rgb)[1], 1);
    EXPECT_EQ(curveChannelBins(h, CurveChannel::red)[2], 1);
    EXPECT_EQ(curveChannelBins(h, CurveChannel::green)[3], 1);
    EXPECT_EQ(curveChannelBins(h, CurveChannel::blue)[4], 1);
}

}  // namespace
