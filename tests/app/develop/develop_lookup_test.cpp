/*
 * Checks the table of 512 RGBA pixels that DevelopLookup::pixels builds from a look: pixels 0 to
 * 255 hold the tone curve by input level, pixels 256 to 511 the colour mixer by hue. The curve and
 * mixer cases compare the stored bytes, while parametricCurve and hueShift are also checked as
 * numbers before rounding. The last test covers DevelopLookup::key, the text that must change with
 * the settings held in the table and stay the same for the others. Looks are made by chaining with
 * calls on one neutral look.
 */
#include "develop/develop_lookup.h"

#include <QSet>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using DevelopLookup::Pixels;

const DevelopSettings neutral;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
    // GoogleTest finds this through the type of its argument and prints the three levels when a
    // comparison fails, instead of raw bytes.
    friend void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }
};

// A pixel takes four bytes, so level 32 starts at byte 128. The alpha byte is left out of the
// comparison.
Rgb curvePixel(const Pixels& p, int i) { return {p[i * 4], p[i * 4 + 1], p[i * 4 + 2]}; }
// The mixer row follows the 256 curve pixels, so hue pixel 0 starts at byte 1024 of the table.
Rgb mixerPixel(const Pixels& p, int i) { return curvePixel(p, 256 + i); }

TEST(DevelopLookupTest, NeutralChangesNothing) {
    Pixels p = DevelopLookup::pixels(neutral);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(curvePixel(p, i), (Rgb{i, i, i})) << "level " << i;
        // 128 means no change in each channel: red holds the hue shift, green the saturation and
        // blue the luminance, all stored as a distance from 128.
        EXPECT_EQ(mixerPixel(p, i), (Rgb{128, 128, 128})) << "hue pixel " << i;
    }
    for (int i = 0; i < 512; ++i) EXPECT_EQ(p[i * 4 + 3], 255);
}

struct ParametricCase {
    const char* name;
    DevelopSettings look;
    std::vector<std::pair<int, int>> levels;  // input level → output byte
    friend void PrintTo(const ParametricCase& c, std::ostream* os) { *os << c.name; }
};

class ParametricCurveTest : public ::testing::TestWithParam<ParametricCase> {};

TEST_P(ParametricCurveTest, BendsTheCurveRow) {
    const auto& c = GetParam();
    Pixels p = DevelopLookup::pixels(c.look);
    // These looks have no channel curves, so the same output level is expected in red, green and
    // blue.
    for (auto [in, out] : c.levels) EXPECT_EQ(curvePixel(p, in), (Rgb{out, out, out})) << "input " << in;
    auto curve = DevelopLookup::parametricCurve(c.look);
    EXPECT_EQ(curve.front(), 0);
    EXPECT_EQ(curve.back(), 1);
    // Equal neighbours are allowed, since a strong setting may flatten the curve: with shadows at
    // 100, inputs 48 and 64 both give 93.
    for (int i = 1; i < 256; ++i) EXPECT_GE(curve[i], curve[i - 1]) << "falls at " << i;
}

// The last case lists only the two end levels, because what matters there is the check in the test
// body that the curve never falls.
INSTANTIATE_TEST_SUITE_P(
    DevelopLookup, ParametricCurveTest,
    ::testing::Values(
        ParametricCase{"ShadowsLiftWithAFlatStretch",
                       neutral.withParametricShadows(100),
                       {{0, 0}, {32, 83}, {48, 93}, {64, 93}, {128, 128}, {255, 255}}},
        ParametricCase{"HighlightsPullDown", neutral.withParametricHighlights(-100), {{192, 166}, {224, 173}, {255, 255}}},
        ParametricCase{"StrongDarksNeverReverse", neutral.withParametricDarks(-100).withParametricLights(-100),
                       {{0, 0}, {255, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevelopLookupTest, SplitsOutOfOrderAreSpreadApart) {
    auto amounts = [](DevelopSettings s) {
        return s.withParametricShadows(40).withParametricDarks(-30).withParametricLights(60).withParametricHighlights(
            -20);
    };
    // Splits of 50, 30 and 20 must act as 50, 51 and 52: a split that is not above the one before
    // it moves to one percent past it.
    auto disordered = DevelopLookup::parametricCurve(
        amounts(neutral.withParametricShadowSplit(50).withParametricMidtoneSplit(30).withParametricHighlightSplit(20)));
    auto spread = DevelopLookup::parametricCurve(
        amounts(neutral.withParametricShadowSplit(50).withParametricMidtoneSplit(51).withParametricHighlightSplit(52)));
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(disordered[i], spread[i], 1e-12) << "level " << i;
    // Level 140 is 54.9 percent, just above the last split at 52. Without this check the test
    // would also pass if both curves were plain identities.
    EXPECT_NE(disordered[140], 140 / 255.0) << "the narrow regions still bend the curve";
}

TEST(DevelopLookupTest, ChannelCurveActsOnTheMasterCurve) {
    // Straight lines: master 0.2 + 0.8x, red 0.5x. Red taken first would
    // give 0.2 + 0.4x; green and blue follow the master alone.
    const CurvePoints master{{0, 0.2}, {1, 1}}, red{{0, 0}, {1, 0.5}};
    // At level 102, which is 0.4, the master gives 0.52, so green and blue store 133 and red
    // stores half of 0.52, which is 66. With red taken first, red would be 92.
    Pixels p = DevelopLookup::pixels(neutral.withCurve(master).withCurveRed(red));
    for (int i = 0; i < 256; ++i) {
        double m = ToneCurve::evaluate(master, i / 255.0);
        EXPECT_NEAR(m, 0.2 + 0.8 * i / 255.0, 1e-12);
        Rgb want{int(std::lround(ToneCurve::evaluate(red, m) * 255)), int(std::lround(m * 255)),
                 int(std::lround(m * 255))};
        ASSERT_EQ(curvePixel(p, i), want) << "level " << i;
    }
    EXPECT_EQ(curvePixel(p, 255), (Rgb{128, 255, 255})) << "0.5 × 255 rounds half away from zero";
    const DevelopSettings lifted = neutral.withParametricShadows(100).withCurveBlue({{0, 0}, {1, 0.5}});
    // The value is taken before rounding, because the table rounds once, after the last curve.
    // Halving the stored byte 83 instead could end one level off.
    const double p32 = DevelopLookup::parametricCurve(lifted)[32];
    EXPECT_EQ(curvePixel(DevelopLookup::pixels(lifted), 32), (Rgb{83, 83, int(std::lround(p32 * 0.5 * 255))}))
        << "the parametric curve comes first";
}

struct MixerCase {
    const char* name;
    DevelopSettings look;
    // Pixel within the mixer row, 0 to 255, not a hue in degrees.
    int hueIndex;
    Rgb expected;
    friend void PrintTo(const MixerCase& c, std::ostream* os) { *os << c.name; }
};

class MixerRowTest : public ::testing::TestWithParam<MixerCase> {};

TEST_P(MixerRowTest, EncodesShiftSaturationAndLuminance) {
    const auto& c = GetParam();
    EXPECT_EQ(mixerPixel(DevelopLookup::pixels(c.look), c.hueIndex), c.expected);
}

constexpr MixerValues all(double v) { return {v, v, v, v, v, v, v, v}; }
// The other seven bands stay at zero, so a hue between two bands shows how much of this band's
// value reaches it.
constexpr MixerValues only(ColorBand band, double v) {
    MixerValues m{};
    m[static_cast<std::size_t>(band)] = v;
    return m;
}
// The mixer pixel whose hue is `degrees`, a multiple of 45 (the row steps
// by 360/256 degrees).
constexpr int at(double degrees) { return int(degrees * 256 / 360); }

// Saturation and luminance store 128 plus 1.27 for each unit. Blue at −50 reaches pixel 160 (225
// degrees) with three quarters of its weight, so −37.5 gives 80; magenta at 100 reaches 315
// degrees with the same weight and gives 223. Hue stores about 1.4 for each degree: 24 degrees
// give 162. Where every band has the same value, as in the saturation cases, the choice of pixel
// does not matter.
INSTANTIATE_TEST_SUITE_P(
    DevelopLookup, MixerRowTest,
    ::testing::Values(
        MixerCase{"RedShiftsTowardsOrange", neutral.withMixerHue(only(ColorBand::red, 100)), 0, {162, 128, 128}},
        MixerCase{"AllBackShiftsRedTowardsMagenta", neutral.withMixerHue(all(-100)), 0, {60, 128, 128}},
        // Yellow moves 48 degrees (the wide gap to green), half of it half way.
        MixerCase{"YellowHalfWayToGreen", neutral.withMixerHue(only(ColorBand::yellow, 100)), at(90), {162, 128, 128}},
        MixerCase{"GreenQuarterWayToAqua", neutral.withMixerHue(only(ColorBand::green, 100)), at(135), {179, 128, 128}},
        MixerCase{"NoSaturationIsOne", neutral.withMixerSaturation(all(-100)), 77, {128, 1, 128}},
        MixerCase{"FullSaturationIs255", neutral.withMixerSaturation(all(100)), 200, {128, 255, 128}},
        MixerCase{"LuminanceOfMagentaWrapsToRed", neutral.withMixerLuminance(only(ColorBand::magenta, 100)), at(315),
                  {128, 128, 223}},
        MixerCase{"LuminanceBetweenAquaAndBlue", neutral.withMixerLuminance(only(ColorBand::blue, -50)), at(225),
                  {128, 128, 80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevelopLookupTest, HueShiftIsInterpolatedAndWraps) {
    DevelopSettings s = neutral.withMixerHue(only(ColorBand::red, 100));
    EXPECT_DOUBLE_EQ(DevelopLookup::hueShift(s, 0), 24);
    EXPECT_DOUBLE_EQ(DevelopLookup::hueShift(s, 360), 24) << "360 is red again";
    EXPECT_DOUBLE_EQ(DevelopLookup::hueShift(s, -30), 12) << "half way from magenta to red";
    // 15 degrees is half way from red to orange, whose shift is 0, so half of red's 24 remains. At
    // 90 degrees both neighbouring bands are 0.
    EXPECT_DOUBLE_EQ(DevelopLookup::hueShift(s, 15), 12);
    EXPECT_DOUBLE_EQ(DevelopLookup::hueShift(s, 90), 0);
    EXPECT_DOUBLE_EQ(DevelopLookup::hueShift(s, std::nan("")), 24) << "not a number reads as red";
}

TEST(DevelopLookupTest, KeyFollowsCurvesParametricAndMixerOnly) {
    const QString neutralKey = DevelopLookup::key(neutral);
    const QString identity = "0.0,0.0;1.0,1.0";
    QString zeros;
    // Three mixer lists of eight bands each close the key.
    for (int i = 0; i < 24; ++i) zeros += "|0.0";
    // The order is fixed: the master, red, green and blue curves, the four parametric amounts, the
    // three splits, then the mixer.
    EXPECT_EQ(neutralKey, identity + "|" + identity + "|" + identity + "|" + identity + "|0.0|0.0|0.0|0.0|25.0|50.0|75.0" +
                              zeros);

    EXPECT_EQ(DevelopLookup::key(neutral.withExposure(2).withLut("abc").withSaturation(-100).withVignette(-30)),
              neutralKey)
        << "settings the texture does not hold leave the key";
    EXPECT_EQ(DevelopLookup::key(neutral.withMixerHue({-0.0, 0, 0, 0, 0, 0, 0, 0}).withParametricDarks(-0.0)),
              neutralKey)
        << "−0 equals 0, so it shares the key";
    EXPECT_EQ(DevelopLookup::key(neutral.withCurveGreen({{0, 0.1}, {1, 1}})),
              identity + "|" + identity + "|0.0,0.1;1.0,1.0|" + identity + "|0.0|0.0|0.0|0.0|25.0|50.0|75.0" + zeros);
    // The first curve draws the same line as the identity but has another point, so the key
    // follows the points and not the shape. The amount of 1e-9 shows that numbers are not
    // shortened in the key.
    const DevelopSettings changes[] = {neutral.withCurve({{0, 0}, {0.5, 0.5}, {1, 1}}),
                                       neutral.withCurveRed({{0, 0.1}, {1, 1}}),
                                       neutral.withParametricHighlightSplit(80),
                                       neutral.withMixerSaturation(only(ColorBand::purple, 1e-9)),
                                       neutral.withMixerLuminance(only(ColorBand::red, 3)),
                                       neutral.withMixerHue(only(ColorBand::red, 3))};
    QSet<QString> keys{neutralKey};
    for (const auto& s : changes) keys.insert(DevelopLookup::key(s));
    // The neutral key and the six changes make seven; two looks with a common key would make the
    // set smaller.
    EXPECT_EQ(keys.size(), 7) << "each change gives its own key";
}

}  // namespace
