/*
 * Checks how normalize turns loose points into a valid curve, and how the spline through such
 * points behaves between them. The first part is a table run through one parameterised test. The
 * second calls evaluate, or builds a Spline and samples it at many x values. The random test joins
 * the two: it normalizes its points before it builds a spline from them.
 */
#include "develop/tone_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>

// How gtest shows a point in failure messages.
void PrintTo(const CurvePoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

struct NormalizeCase {
    const char* name;
    CurvePoints input;
    CurvePoints expected;
    friend void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

// Points are compared with exact equality, so a kept coordinate has to come back unchanged and a
// moved or clamped one has to land on exactly 0 or 1.
TEST_P(NormalizeTest, GivesTheValidForm) {
    const auto& c = GetParam();
    CurvePoints got = ToneCurve::normalize(c.input);
    EXPECT_EQ(got, c.expected) << "got " << ::testing::PrintToString(got);
}

// Points on the diagonal from 0 to 1. It needs n of at least 2, as it divides by n - 1. With n =
// 20 neighbours lie 1/19, about 0.053, apart, wider than the 0.02 gap, so the limit on the number
// of points decides what is dropped.
CurvePoints evenlySpread(int n) {
    CurvePoints points;
    for (int i = 0; i < n; ++i) points.push_back({i / double(n - 1), i / double(n - 1)});
    return points;
}

// Needs at least eleven points. From thirteen it takes indices 0 to 10 and then 12, so index 11 is
// the one left out and the curve still ends at x = 1.
CurvePoints firstElevenAndLast(const CurvePoints& points) {
    CurvePoints expected(points.begin(), points.begin() + 11);
    expected.push_back(points.back());
    return expected;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    ToneCurve, NormalizeTest,
    ::testing::Values(
        NormalizeCase{"EmptyIsIdentity", {}, {{0, 0}, {1, 1}}},
        NormalizeCase{"OnePointIsIdentity", {{0.4, 0.7}}, {{0, 0}, {1, 1}}},
        NormalizeCase{"IdentityStays", {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
        NormalizeCase{"EndsMoveToTheEdgesAndYIsClamped", {{0.3, 0.5}, {0.7, 1.4}}, {{0, 0.5}, {1, 1}}},
        NormalizeCase{"UnsortedFallingCurveStaysFalling", {{0.5, 0.2}, {0.1, 0.9}}, {{0, 0.9}, {1, 0.2}}},
        NormalizeCase{"PointCloserThanTheGapToTheStartIsDropped",
                      {{0, 0}, {0.01, 0.3}, {0.5, 0.5}, {1, 1}},
                      {{0, 0}, {0.5, 0.5}, {1, 1}}},
        NormalizeCase{"PointBeyondTheLastGapIsDropped", {{0, 0}, {0.99, 0.5}, {1, 1}}, {{0, 0}, {1, 1}}},
        NormalizeCase{"PointExactlyOnTheGapsIsKept",
                      {{0, 0}, {0.02, 0.1}, {0.98, 0.9}, {1, 1}},
                      {{0, 0}, {0.02, 0.1}, {0.98, 0.9}, {1, 1}}},
        NormalizeCase{"EqualXKeepsTheFirstInInputOrder",
                      {{0, 0}, {0.5, 0.5}, {0.5, 0.6}, {1, 1}},
                      {{0, 0}, {0.5, 0.5}, {1, 1}}},
        NormalizeCase{"AllAtOneXGiveEndsFromFirstAndLast",
                      {{0.5, 0.1}, {0.5, 0.5}, {0.5, 0.9}},
                      {{0, 0.1}, {0.5, 0.5}, {1, 0.9}}},
        NormalizeCase{"TwentyPointsKeepElevenAndTheEnd", evenlySpread(20), firstElevenAndLast(evenlySpread(20))},
        NormalizeCase{"ThirteenPointsDropTheTwelfth", evenlySpread(13), firstElevenAndLast(evenlySpread(13))},
        NormalizeCase{"OutOfRangeCoordinatesClamp",
                      {{-1, -2}, {0.5, 3}, {2, -inf}},
                      {{0, 0}, {0.5, 1}, {1, 0}}},
        NormalizeCase{"NotANumberIsDroppedNotSorted",
                      {{0, 0}, {nan, 0.5}, {0.5, nan}, {0.4, 0.6}, {1, 1}},
                      {{0, 0}, {0.4, 0.6}, {1, 1}}},
        NormalizeCase{"OnlyOneNumberPointLeftIsIdentity", {{nan, 0.5}, {0.3, 0.3}}, {{0, 0}, {1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The empty list is not the identity here, although normalize turns it into one.
TEST(ToneCurveTest, OnlyTheTwoPointIdentityIsIdentity) {
    EXPECT_TRUE(ToneCurve::isIdentity({{0, 0}, {1, 1}}));
    EXPECT_FALSE(ToneCurve::isIdentity({{0, 0}, {0.5, 0.5}, {1, 1}})) << "changes nothing, but has three points";
    EXPECT_FALSE(ToneCurve::isIdentity({{0, 0}, {1, 0.99}}));
    EXPECT_FALSE(ToneCurve::isIdentity({}));
}

TEST(ToneCurveTest, IdentityReturnsTheInputAndEndsHoldOutside) {
    // 1/64 is a power of two, so the sums are exact and the loop reaches x = 1 itself.
    for (double x = 0; x <= 1; x += 1.0 / 64) EXPECT_DOUBLE_EQ(ToneCurve::evaluate(ToneCurve::identity(), x), x);
    CurvePoints raised{{0, 0.2}, {1, 0.8}};
    EXPECT_EQ(ToneCurve::evaluate(raised, -0.5), 0.2);
    EXPECT_EQ(ToneCurve::evaluate(raised, 2), 0.8);
    EXPECT_EQ(ToneCurve::evaluate(raised, nan), 0.2) << "a level that is not a number takes the first point";
    EXPECT_DOUBLE_EQ(ToneCurve::evaluate(raised, 0.5), 0.5) << "two points draw a straight line";
}

// The secants beside the middle point are 1 and -1. Their signs differ, so the tangent there is 0
// and the curve does not rise above the peak on either side.
TEST(ToneCurveTest, PeakGetsAFlatTangent) {
    CurvePoints peak{{0, 0}, {0.5, 0.5}, {1, 0}};
    ToneCurve::Spline spline(peak);
    EXPECT_DOUBLE_EQ(spline.at(0.5), 0.5);
    EXPECT_EQ(spline.tangents()[1], 0);
    EXPECT_LE(spline.at(0.49), 0.5);
    EXPECT_LE(spline.at(0.51), 0.5);
}

// The secants are 2, 0 and 2. Both tangents of the middle piece have to be 0, or the curve would
// leave 0.5 between two points that both lie on it.
TEST(ToneCurveTest, FlatSecantStaysFlatWithoutOvershoot) {
    CurvePoints curve{{0, 0}, {0.25, 0.5}, {0.5, 0.5}, {1, 1}};
    for (double x = 0.25; x <= 0.5; x += 1.0 / 256) EXPECT_EQ(ToneCurve::evaluate(curve, x), 0.5) << "x " << x;
    for (double x = 0; x < 0.25; x += 1.0 / 256) EXPECT_LE(ToneCurve::evaluate(curve, x), 0.5) << "x " << x;
}

TEST(ToneCurveTest, SteepStepIsLimitedToStayMonotone) {
    // Without the Fritsch–Carlson limit the averaged tangents of a step
    // overshoot above 1 and dip on the way back.
    CurvePoints step{{0, 0}, {0.45, 0.02}, {0.55, 0.98}, {1, 1}};
    // Starting from 0 also checks that the first sample is not negative.
    double previous = 0;
    for (int i = 0; i <= 1000; ++i) {
        double y = ToneCurve::evaluate(step, i / 1000.0);
        EXPECT_GE(y, previous) << "falls at x " << i / 1000.0;
        previous = y;
    }
}

TEST(ToneCurveTest, MonotonePointsGiveAMonotoneCurve) {
    // A fixed seed gives the same curves on each run of one build, so a reported round can be
    // repeated.
    std::mt19937 random(18);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 200; ++round) {
        CurvePoints points;
        // Gives 2 to 12 points, for example 2 + int(0.95 * 11) = 12.
        int n = 2 + int(unit(random) * 11);
        for (int i = 0; i < n; ++i) points.push_back({unit(random), unit(random)});
        points = ToneCurve::normalize(points);
        // Make the y values rise (or fall) with x, keeping the x values.
        std::vector<double> ys;
        for (const auto& p : points) ys.push_back(p.y);
        std::sort(ys.begin(), ys.end());
        bool falling = round % 2;
        if (falling) std::reverse(ys.begin(), ys.end());
        for (std::size_t i = 0; i < points.size(); ++i) points[i].y = ys[i];

        ToneCurve::Spline spline(points);
        double previous = spline.at(0);
        for (int i = 1; i <= 512; ++i) {
            double y = spline.at(i / 512.0);
            if (falling)
                ASSERT_LE(y, previous + 1e-12) << "round " << round << " rises at x " << i / 512.0 << " " << ::testing::PrintToString(points);
            else
                ASSERT_GE(y, previous - 1e-12) << "round " << round << " falls at x " << i / 512.0 << " " << ::testing::PrintToString(points);
            previous = y;
        }
        for (const auto& p : points) EXPECT_NEAR(spline.at(p.x), p.y, 1e-12) << "passes through its points";
    }
}

}  // namespace
