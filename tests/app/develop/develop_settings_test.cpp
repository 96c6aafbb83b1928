/*
 * Checks how DevelopSettings is read from JSON, written back to it, compared and described by its
 * flags. The reader's table pairs a JSON text with the look it must give or with a part of the
 * error message. The writer is held to one exact text for the neutral look, and 500 random looks
 * must come back from their text equal and with the same hash. The remaining tests cover a locale
 * with a decimal comma, exact equality, and the flags for curves, mixer, LUT and matrix-only
 * looks.
 */
#include "develop/develop_settings.h"

#include "../support/dutch_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

const DevelopSettings neutral;

// ---- reader -----------------------------------------------------------------

struct ReadCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char* name;
    const char* json;
    // The look the text reads as; none when the read must fail.
    std::optional<DevelopSettings> expected;
    // Part of the failure's message (the key it names).
    const char* error = "";
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadJsonTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadJsonTest, ReadsAsThePartSays) {
    const auto& c = GetParam();
    json input = json::parse(c.json);
    if (!c.expected) {
        // The failure is caught by hand because its message is checked too: it must name the key
        // at fault. An exception of another type is not caught here and fails the test.
        try {
            DevelopSettings::fromJson(input);
            ADD_FAILURE() << "read did not fail";
        } catch (const DevelopTypeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        return;
    }
    DevelopSettings got = DevelopSettings::fromJson(input);
    EXPECT_EQ(got, *c.expected) << "read back as " << got.toJson().dump();
    // Equal looks must have equal hashes. This is a check of its own, because a zero and a
    // negative zero compare equal while their bits differ.
    EXPECT_EQ(got.hash(), c.expected->hash());
}

// The expected result of normalising the points (0.2, 0.3) and (0.8, 0.7): the outer points move
// to x = 0 and x = 1 and keep their heights, and no points are added.
const CurvePoints lifted{{0, 0.3}, {1, 0.7}};

// A single number out of range is clamped, null gives the default, and another type fails. Lists
// are more lenient: a mixer, parametric, split or curve list with a wrong length or a wrong
// element falls back to its default as a whole. A wheel of three is read element by element, so
// null is 0 but a text fails. Without a version, or with a null one, the vignette is clamped first
// and then negated: −30 becomes 0 and stays neutral, where negating first would give 30.
INSTANTIATE_TEST_SUITE_P(
    DevelopSettings, ReadJsonTest,
    ::testing::Values(
        // An empty object has no "v": its vignette is read the legacy way and
        // comes out as −0, which must still be neutral and hash like it.
        ReadCase{"EmptyObjectIsNeutral", "{}", neutral},
        ReadCase{"NullsAreDefaults", R"({"v":2,"exposure":null,"sharpenRadius":null,"lut":null})", neutral},
        ReadCase{"LegacyVignetteIsNegated", R"({"vignette":25})", neutral.withVignette(-25)},
        ReadCase{"VersionedVignetteIsTakenAsIs", R"({"v":2,"vignette":25})", neutral.withVignette(25)},
        ReadCase{"LegacyVignetteClampsBeforeNegating", R"({"vignette":-30})", neutral},
        ReadCase{"VersionedVignetteClamps", R"({"v":2,"vignette":150})", neutral.withVignette(100)},
        ReadCase{"AnyVersionValueIsTheNewForm", R"({"v":"x","vignette":25})", neutral.withVignette(25)},
        ReadCase{"NullVersionIsTheLegacyForm", R"({"v":null,"vignette":25})", neutral.withVignette(-25)},
        ReadCase{"ExposureClampsToFiveStops", R"({"exposure":7})", neutral.withExposure(5)},
        ReadCase{"IntegerReadsAsReal", R"({"exposure":1})", neutral.withExposure(1)},
        ReadCase{"TextWhereANumberBelongsFails", R"({"exposure":"1"})", std::nullopt, "\"exposure\""},
        ReadCase{"BooleanWhereANumberBelongsFails", R"({"v":2,"lutAmount":true})", std::nullopt, "\"lutAmount\""},
        ReadCase{"ArrayWhereANumberBelongsFails", R"({"grain":[1]})", std::nullopt, "\"grain\""},
        ReadCase{"TextLegacyVignetteFails", R"({"vignette":"25"})", std::nullopt, "\"vignette\""},
        ReadCase{"SharpnessRangeEndsAt150", R"({"sharpness":140})", neutral.withSharpness(140)},
        ReadCase{"SharpenRadiusHasAFloor", R"({"sharpenRadius":0})", neutral.withSharpenRadius(0.5)},
        ReadCase{"MixerOfSevenIsZeros", R"({"mixerHue":[1,2,3,4,5,6,7]})", neutral},
        ReadCase{"MixerWithATextIsZeros", R"({"mixerHue":[1,2,3,4,5,6,7,"8"]})", neutral},
        ReadCase{"MixerClampsEachValue",
                 R"({"mixerSaturation":[150,0,0,0,0,0,0,-7.5]})",
                 neutral.withMixerSaturation({100, 0, 0, 0, 0, 0, 0, -7.5})},
        ReadCase{"MixerThatIsNotAnArrayIsZeros", R"({"mixerLuminance":{"red":5}})", neutral},
        ReadCase{"SplitsOfTwoAreDefaults", R"({"parametricSplits":[10,20]})", neutral},
        ReadCase{"SplitsClampToPercent",
                 R"({"parametricSplits":[-5,60,120]})",
                 neutral.withParametricShadowSplit(0).withParametricMidtoneSplit(60).withParametricHighlightSplit(100)},
        ReadCase{"ParametricInFieldOrder",
                 R"({"parametric":[1,2,3,-400]})",
                 neutral.withParametricHighlights(1).withParametricLights(2).withParametricDarks(3).withParametricShadows(
                     -100)},
        ReadCase{"ParametricWithNullIsDefaults", R"({"parametric":[1,2,null,4]})", neutral},
        ReadCase{"CurveOfOnePointIsIdentity", R"({"curve":[[0.5,0.5]]})", neutral},
        ReadCase{"CurveWithATextPointIsIdentity", R"({"curve":[[0,0],"x",[1,1]]})", neutral},
        ReadCase{"CurveWithAShortPointIsIdentity", R"({"curveRed":[[0,0],[0.5],[1,1]]})", neutral},
        ReadCase{"CurveWithATextCoordinateIsIdentity", R"({"curveBlue":[[0,0],[0.5,"a"],[1,1]]})", neutral},
        ReadCase{"CurveIsNormalisedAndExtraItemsIgnored",
                 R"({"curveGreen":[[0.2,0.3,9],[0.8,0.7]]})",
                 neutral.withCurveGreen(lifted)},
        ReadCase{"CurveThatIsAnObjectIsIdentity", R"({"curve":{"x":1}})", neutral},
        ReadCase{"WheelHueClamps", R"({"gradeShadows":[400,50,0]})",
                 neutral.withGradeShadows(GradeWheel(360, 50, 0))},
        ReadCase{"WheelOfTwoIsNeutral", R"({"gradeMidtones":[10,20]})", neutral},
        ReadCase{"WheelNullElementIsZero", R"({"gradeHighlights":[null,20,-150]})",
                 neutral.withGradeHighlights(GradeWheel(0, 20, -100))},
        ReadCase{"WheelTextElementFails", R"({"gradeGlobal":["10",20,0]})", std::nullopt, "grade wheel"},
        ReadCase{"WheelThatIsATextIsNeutral", R"({"gradeGlobal":"warm"})", neutral},
        ReadCase{"LutThatIsANumberIsEmpty", R"({"lut":12,"lutName":false})", neutral},
        ReadCase{"LutTextsAreTakenUnchanged", R"({"lut":"00ff","lutName":" Fïlm "})",
                 neutral.withLut("00ff").withLutName(QString::fromUtf8(" Fïlm "))},
        ReadCase{"UnknownKeysAreIgnored", R"({"v":2,"crop":[1,2],"exposure":0.5})", neutral.withExposure(0.5)},
        ReadCase{"NotAnObjectFails", R"([1,2])", std::nullopt, "object"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader is also handed looks built in code (importers, the preview
// protocol), where a NaN or an infinity can sit in the JSON value itself.
TEST(DevelopSettingsTest, NonFiniteNumbersNeverEnterALook) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Built as a value and not parsed, since JSON text has no way to write NaN or infinity.
    json in = {{"v", 2},
               {"exposure", nan},
               {"contrast", -inf},
               {"parametric", {1, nan, 3, 4}},
               {"mixerHue", {inf, 0, 0, 0, 0, 0, 0, 0}},
               {"curve", {{0, 0}, {0.5, nan}, {1, 1}}},
               {"gradeShadows", {nan, 10, inf}}};
    DevelopSettings got = DevelopSettings::fromJson(in);
    EXPECT_TRUE(got.isFinite());
    // Infinity is not clamped to the end of a range: contrast reads as 0, not −100. One bad number
    // resets the whole parametric list, mixer list or curve, while the wheel loses only the bad
    // elements and keeps its saturation of 10.
    EXPECT_EQ(got, neutral.withGradeShadows(GradeWheel(0, 10, 0)));
    // The with methods store what they are given, so a look built in code can hold a NaN. isFinite
    // is what finds it, in plain numbers, curve points and wheels alike.
    EXPECT_FALSE(neutral.withExposure(nan).isFinite());
    EXPECT_FALSE(neutral.withCurve({{0, 0}, {0.5, inf}, {1, 1}}).isFinite());
    EXPECT_FALSE(neutral.withGradeGlobal(GradeWheel(0, nan, 0)).isFinite());
}

// ---- writer -----------------------------------------------------------------

TEST(DevelopSettingsTest, NeutralIsWrittenInFullInTheStoredOrder) {
    // The whole text is compared, so this fixes the order of the keys as well as the form of the
    // numbers: the version is the whole number 2, while settings are written as reals such as 0.0.
    // Fields at their default are written too. Several defaults are not zero, among them the
    // splits, the sharpen radius of 1 and the LUT amount of 100.
    EXPECT_EQ(neutral.toJson().dump(),
              R"({"v":2,"exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0,)"
              R"("temperature":0.0,"tint":0.0,"vibrance":0.0,"saturation":0.0,"texture":0.0,"clarity":0.0,)"
              R"("dehaze":0.0,"curve":[[0.0,0.0],[1.0,1.0]],"curveRed":[[0.0,0.0],[1.0,1.0]],)"
              R"("curveGreen":[[0.0,0.0],[1.0,1.0]],"curveBlue":[[0.0,0.0],[1.0,1.0]],)"
              R"("parametric":[0.0,0.0,0.0,0.0],"parametricSplits":[25.0,50.0,75.0],)"
              R"("mixerHue":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"mixerSaturation":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
              R"("mixerLuminance":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"gradeShadows":[0.0,0.0,0.0],)"
              R"("gradeMidtones":[0.0,0.0,0.0],"gradeHighlights":[0.0,0.0,0.0],"gradeGlobal":[0.0,0.0,0.0],)"
              R"("gradeBlending":50.0,"gradeBalance":0.0,"sharpness":0.0,"sharpenRadius":1.0,"sharpenMasking":0.0,)"
              R"("noiseReduction":0.0,"vignette":0.0,"vignetteMidpoint":50.0,"vignetteRoundness":0.0,)"
              R"("vignetteFeather":50.0,"grain":0.0,"grainSize":25.0,"grainRoughness":50.0,"lut":"","lutName":"",)"
              R"("lutAmount":100.0})");
}

// Takes ordered_json because the plain json type sorts its keys, which would hide the order in
// which they were written.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A look with every field drawn from its read range, curves in normalised
// form: what the panel, the presets and the importers can hand the writer.
DevelopSettings randomLook(std::mt19937& random) {
    // The engine is captured by reference, so each call moves the one sequence on; a copy would
    // repeat the same numbers.
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    // Whole numbers and the range ends too, which the sliders produce.
    auto value = [&](double low, double high) {
        // One draw in six gives the low end, one the high end and one a whole number; the other
        // half are plain reals. Rounding can't leave the range: even for the sharpen radius, 0.5
        // to 3, it gives 1 to 3. A small negative such as −0.3 rounds to −0, so signed zeros are
        // covered as well.
        switch (random() % 6) {
            case 0: return low;
            case 1: return high;
            case 2: return std::round(uniform(low, high));
            default: return uniform(low, high);
        }
    };
    // Draws 0 to 14 points in no particular order and normalises them. The reader normalises
    // curves too, so raw points would come back changed and the round trip would fail without an
    // error in the writer.
    auto curve = [&] {
        CurvePoints points;
        for (int i = 0, n = int(random() % 15); i < n; ++i) points.push_back({uniform(0, 1), uniform(0, 1)});
        return ToneCurve::normalize(points);
    };
    auto mixer = [&] {
        MixerValues m;
        for (double& v : m) v = value(-100, 100);
        return m;
    };
    // The language leaves open the order in which these three arguments are evaluated, so another
    // compiler may build other wheels from the same seed.
    auto wheel = [&] { return GradeWheel(value(0, 360), value(0, 100), value(-100, 100)); };
    // Quotes, a line break, a tab and characters outside ASCII must be escaped or encoded
    // correctly to survive the JSON text.
    const QString names[] = {"", "a1b2c3d4e5f60718", QString::fromUtf8("Kodak “Portra” 400 ✓"), "line\nbreak\t\"q\""};
    // A field that is not set here keeps its default and passes the round trip even if it is never
    // written or read, so a new setting needs its own call in this chain.
    return DevelopSettings()
        .withExposure(value(-5, 5))
        .withContrast(value(-100, 100))
        .withHighlights(value(-100, 100))
        .withShadows(value(-100, 100))
        .withWhites(value(-100, 100))
        .withBlacks(value(-100, 100))
        .withTemperature(value(-100, 100))
        .withTint(value(-100, 100))
        .withVibrance(value(-100, 100))
        .withSaturation(value(-100, 100))
        .withTexture(value(-100, 100))
        .withClarity(value(-100, 100))
        .withDehaze(value(-100, 100))
        .withCurve(curve())
        .withCurveRed(curve())
        .withCurveGreen(curve())
        .withCurveBlue(curve())
        .withParametricHighlights(value(-100, 100))
        .withParametricLights(value(-100, 100))
        .withParametricDarks(value(-100, 100))
        .withParametricShadows(value(-100, 100))
        .withParametricShadowSplit(value(0, 100))
        .withParametricMidtoneSplit(value(0, 100))
        .withParametricHighlightSplit(value(0, 100))
        .withMixerHue(mixer())
        .withMixerSaturation(mixer())
        .withMixerLuminance(mixer())
        .withGradeShadows(wheel())
        .withGradeMidtones(wheel())
        .withGradeHighlights(wheel())
        .withGradeGlobal(wheel())
        .withGradeBlending(value(0, 100))
        .withGradeBalance(value(-100, 100))
        .withSharpness(value(0, 150))
        .withSharpenRadius(value(0.5, 3))
        .withSharpenMasking(value(0, 100))
        .withNoiseReduction(value(0, 100))
        .withVignette(value(-100, 100))
        .withVignetteMidpoint(value(0, 100))
        .withVignetteRoundness(value(-100, 100))
        .withVignetteFeather(value(0, 100))
        .withGrain(value(0, 100))
        .withGrainSize(value(0, 100))
        .withGrainRoughness(value(0, 100))
        .withLut(names[random() % 4])
        .withLutName(names[random() % 4])
        .withLutAmount(value(0, 100));
}

// The same keys in the same order as in the neutral text above. A new stored field must be added
// in both places.
const std::vector<std::string> storedKeys{
    "v", "exposure", "contrast", "highlights", "shadows", "whites", "blacks", "temperature", "tint", "vibrance",
    "saturation", "texture", "clarity", "dehaze", "curve", "curveRed", "curveGreen", "curveBlue", "parametric",
    "parametricSplits", "mixerHue", "mixerSaturation", "mixerLuminance", "gradeShadows", "gradeMidtones",
    "gradeHighlights", "gradeGlobal", "gradeBlending", "gradeBalance", "sharpness", "sharpenRadius",
    "sharpenMasking", "noiseReduction", "vignette", "vignetteMidpoint", "vignetteRoundness", "vignetteFeather",
    "grain", "grainSize", "grainRoughness", "lut", "lutName", "lutAmount"};

TEST(DevelopSettingsTest, RandomLooksSurviveTheirText) {
    // The seed makes a failing round repeatable with the same compiler and standard library. The
    // engine's sequence is fixed by the standard, but the results of the real distribution are
    // not.
    std::mt19937 random(5101);
    for (int round = 0; round < 500; ++round) {
        DevelopSettings look = randomLook(random);
        std::string text = look.toJson().dump();
        // The text is parsed twice: here with the order kept, to check the keys, and below as
        // plain json, whose sorted keys show that the reader does not depend on the order.
        nlohmann::ordered_json reparsed = nlohmann::ordered_json::parse(text);
        ASSERT_EQ(keysOf(reparsed), storedKeys) << text;
        DevelopSettings back = DevelopSettings::fromJson(json::parse(text));
        // Equality has no tolerance, so each double must be written with enough digits to read
        // back as exactly the same value.
        ASSERT_EQ(back, look) << "round " << round << ": " << text << "\nread back as " << back.toJson().dump();
        ASSERT_EQ(back.hash(), look.hash()) << text;
    }
}

TEST(DevelopSettingsTest, DutchDesktopWritesAndReadsPoints) {
    // Made before the locale changes, with fractions in plain fields and in a curve, so that a
    // decimal comma would show in either.
    DevelopSettings look = neutral.withExposure(0.5).withSharpenRadius(1.25).withCurve({{0, 0.1}, {0.55, 0.6}, {1, 1}});
    kiravo::testing::DutchLocale dutch;
    // Without this check the test would pass on a system that lacks the locale, having proved
    // nothing about decimal commas.
    ASSERT_TRUE(dutch.active()) << "the C library does not write a decimal comma";
    std::string text = look.toJson().dump();
    // The closing comma belongs to the searched text: it shows that the number ends there and was
    // not written with further digits.
    EXPECT_NE(text.find("\"exposure\":0.5,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"sharpenRadius\":1.25,"), std::string::npos) << text;
    EXPECT_EQ(DevelopSettings::fromJson(json::parse(text)), look);
    // 2.75 lies inside the range of 0.5 to 3 and is not whole, so neither clamping nor reading
    // only up to the point, which gives 2, could produce it.
    EXPECT_EQ(DevelopSettings::fromJson(json::parse(R"({"v":2,"sharpenRadius":2.75})")).sharpenRadius(), 2.75);
}

// ---- equality, hash and flags ----------------------------------------------

TEST(DevelopSettingsTest, EqualityIsExactOverEveryField) {
    EXPECT_NE(neutral.withLutName("Film"), neutral) << "lutName alone tells records apart";
    // The extra point lies on the identity line, so the curve draws the same but is stored
    // differently. Equality compares the points, not the shape.
    EXPECT_NE(neutral.withCurve({{0, 0}, {0.5, 0.5}, {1, 1}}), neutral) << "a curve of other points is another look";
    EXPECT_NE(neutral.withExposure(1e-12), neutral) << "no tolerance";
    // Zeros of both signs are equal, so the hash must treat them alike; hashing the raw bits would
    // part them and break lookups in hashed containers.
    DevelopSettings negativeZero = neutral.withContrast(-0.0).withMixerHue({-0.0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(negativeZero, neutral);
    EXPECT_EQ(negativeZero.hash(), neutral.hash());
    EXPECT_EQ(GradeWheel(-0.0, 0, 0).hash(), GradeWheel().hash());
    // Access by range and access by name must reach the same wheel: one is written by range and
    // read by name, the next goes by range both ways, and the last shows that setting the shadows
    // leaves the highlights alone.
    EXPECT_EQ(neutral.withGrade(GradeRange::midtones, GradeWheel(30, 40, 5)).gradeMidtones(), GradeWheel(30, 40, 5));
    EXPECT_EQ(neutral.withGrade(GradeRange::global, GradeWheel(1, 2, 3)).grade(GradeRange::global), GradeWheel(1, 2, 3));
    EXPECT_TRUE(neutral.withGrade(GradeRange::shadows, GradeWheel(1, 2, 3)).gradeHighlights().isNeutral());
}

struct FlagCase {
    const char* name;
    DevelopSettings look;
    // The order matters, since the table fills these by position: curves, mixer, LUT, matrix only.
    bool curves, mixer, lut, matrixOnly;
    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
};

class DevelopFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DevelopFlagsTest, FlagsDescribeTheLook) {
    const auto& c = GetParam();
    EXPECT_EQ(c.look.hasCurves(), c.curves) << "hasCurves";
    EXPECT_EQ(c.look.hasMixer(), c.mixer) << "hasMixer";
    EXPECT_EQ(c.look.hasLut(), c.lut) << "hasLut";
    EXPECT_EQ(c.look.isMatrixOnly(), c.matrixOnly) << "isMatrixOnly";
}

// Returns a reference into the list of standard looks, so standardLooks() has to hand out a list
// that outlives the call. An unknown name throws instead of falling back to a neutral look.
const DevelopSettings& look(const char* name) {
    for (const auto& l : standardLooks())
        if (l.name == name) return l.settings;
    throw std::out_of_range(name);
}

// The first three flags ask whether a stage has an effect: moved splits without an amount are no
// curve, and a LUT needs both an id and an amount above 0, where 0.5 is enough. isMatrixOnly is
// stricter and asks whether other fields are at their defaults. A moved split, a LUT at amount 0
// or a LUT name alone therefore clears it, although the other three flags stay false. Vignette,
// clarity and a grade wheel with only luminance set clear it as well.
INSTANTIATE_TEST_SUITE_P(
    DevelopSettings, DevelopFlagsTest,
    ::testing::Values(FlagCase{"Neutral", neutral, false, false, false, true},
                      FlagCase{"SplitAloneIsNoCurve", neutral.withParametricMidtoneSplit(60), false, false, false,
                               false},
                      FlagCase{"ParametricAmountIsACurve", neutral.withParametricDarks(-5), true, false, false, false},
                      FlagCase{"PointCurveIsACurve", neutral.withCurveBlue({{0, 0.1}, {1, 1}}), true, false, false,
                               false},
                      FlagCase{"MixerLuminance", neutral.withMixerLuminance({0, 0, 0, 0, 0, 0, 0, 3}), false, true,
                               false, false},
                      FlagCase{"LutAtZeroIsNoLut", neutral.withLut("abc").withLutAmount(0), false, false, false,
                               false},
                      FlagCase{"LutWithoutIdIsNoLut", neutral.withLutName("Film"), false, false, false, false},
                      FlagCase{"Lut", neutral.withLut("abc").withLutAmount(0.5), false, false, true, false},
                      FlagCase{"MatteIsMatrixOnly", look("Matte"), false, false, false, true},
                      FlagCase{"BlackAndWhiteIsMatrixOnly", look("Black & White"), false, false, false, true},
                      FlagCase{"LightVignetteIsNotMatrixOnly", neutral.withVignette(10), false, false, false, false},
                      FlagCase{"ClarityIsNotMatrixOnly", neutral.withClarity(5), false, false, false, false},
                      FlagCase{"GradeIsNotMatrixOnly", neutral.withGradeGlobal(GradeWheel(0, 0, 5)), false, false,
                               false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
