/*
 * Checks how exposure times, apertures, compensation, ISO, percentages and named modes become
 * short display texts. The first part feeds plain doubles to the number formatters through
 * parameterised suites that share one case type. The StdLabels tests go a layer higher: they wrap
 * raw integers, strings and arrays in PropValue, so unit conversion and the fallback for a wrong
 * value type are covered too. Sweeps at the end run through whole ranges, parse each label back
 * into a number and compare it with the input. No test changes shared state, so they can run in
 * any order.
 */
#include "drivers/labels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kiravo::drivers {
namespace {

using ptp::PropValue;

const std::string kDashText(kDash);

// Signedness is part of what the cases vary: u(uint64_t(-1000)) and i(-1000) carry the same 64
// bits, and a compensation must read both as -1 stop.
PropValue u(uint64_t v) { return PropValue::from_uint(v); }
PropValue i(int64_t v) { return PropValue::from_int(v); }

struct NumberCase {
    const char* name;
    double input;
    const char* expected;
};

// GoogleTest appends this text to the test's name, so a case name must be unique within its suite
// and hold only letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; }

// Only a zero straight after the point may go: 10.0 becomes "10", not "1", and 100.0 keeps both
// zeros.
class TrimTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(TrimTest, WritesOneDecimalAndDropsWholeNumbersPoint) { EXPECT_EQ(trim(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Labels, TrimTest,
                         ::testing::Values(NumberCase{"WholeNumberLosesPointZero", 2.0, "2"},
                                           NumberCase{"TenthKept", 0.3, "0.3"},
                                           NumberCase{"NegativeWholeKeepsSign", -1.0, "-1"},
                                           NumberCase{"NegativeTenthKeepsSign", -0.7, "-0.7"},
                                           NumberCase{"LargeNumber", 100.0, "100"},
                                           NumberCase{"TrailingZeroOnlyAfterPoint", 10.0, "10"}),
                         case_name);

// The form changes at 0.29 s. Below it the nearest table fraction is shown: 0.011 s is 1/90.9,
// hence 1/90. From there on the label is in seconds, and a time far from every step keeps its own
// value: 1.75 s is over 8 % from both 1.6 and 2, so it is rounded to 1.8. The reciprocal of 5e-324
// overflows to infinity, which must still end at the fastest step.
class ShutterSecondsTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(ShutterSecondsTest, Formats) { EXPECT_EQ(shutter_seconds(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Labels, ShutterSecondsTest,
    ::testing::Values(NumberCase{"Quarter250th", 0.004, "1/250"}, NumberCase{"NearestIs90NotTable100", 0.011, "1/90"},
                      NumberCase{"TwelfthSnapsTo13", 1.0 / 12.0, "1/13"},
                      NumberCase{"JustBelowSecondsMarkIsFraction", 0.28, "1/4"},
                      NumberCase{"FastestEntry", 0.000025, "1/32000"},
                      NumberCase{"FasterThanTableStaysAtFastest", 0.000001, "1/32000"},
                      NumberCase{"SubnormalTimeStaysAtFastest", 5e-324, "1/32000"},
                      NumberCase{"SecondsMarkFromPoint29", 0.29, "0.3\""},
                      NumberCase{"SnapsToOnePointThree", 1.25, "1.3\""}, NumberCase{"TwoSecondsWhole", 2.0, "2\""},
                      NumberCase{"ThirtySeconds", 30.0, "30\""},
                      NumberCase{"FarFromTableShowsRounded45", 45.0, "45\""},
                      NumberCase{"BeyondTableShowsRounded100", 100.0, "100\""},
                      NumberCase{"NotSnappedRoundsToTenths", 1.75, "1.8\""},
                      NumberCase{"ZeroIsDash", 0.0, "\u2014"}, NumberCase{"NegativeIsDash", -1.0, "\u2014"},
                      NumberCase{"InfiniteIsDash", INFINITY, "\u2014"}, NumberCase{"NaNIsDash", NAN, "\u2014"}),
    case_name);

// Tenths are shown below f/10 and whole numbers from there on, yet 9.96 already rounds to 10.0 and
// loses its point. The double nearest 3.55 lies slightly below it, so printing it with one decimal
// would give 3.5; ten times the value is 35.5, which rounds up to the expected 3.6. The 1e12 case
// matters because converting a double outside the integer's range is undefined in C++.
class FNumberTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(FNumberTest, Formats) { EXPECT_EQ(f_number(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Labels, FNumberTest,
                         ::testing::Values(NumberCase{"RoundsUpToTen", 9.96, "f/10"},
                                           NumberCase{"HalfTenthRoundsUp", 3.55, "f/3.6"},
                                           NumberCase{"WideOpen", 1.4, "f/1.4"}, NumberCase{"Whole8", 8.0, "f/8"},
                                           NumberCase{"ElevenIsWhole", 11.0, "f/11"},
                                           NumberCase{"AboveTenRoundsToWhole", 22.4, "f/22"},
                                           NumberCase{"HugeClampsToU32", 1e12, "f/4294967295"},
                                           NumberCase{"ZeroIsDash", 0.0, "\u2014"},
                                           NumberCase{"NegativeIsDash", -2.8, "\u2014"}),
                         case_name);

class EvTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(EvTest, Formats) { EXPECT_EQ(ev(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Labels, EvTest,
                         ::testing::Values(NumberCase{"TinyPositiveIsZero", 0.04, "0"},
                                           NumberCase{"TinyNegativeIsZeroWithoutSign", -0.04, "0"},
                                           NumberCase{"NegativeZero", -0.0, "0"},
                                           NumberCase{"HalfTenthNegativeAwayFromZero", -0.05, "-0.1"},
                                           NumberCase{"HalfTenthPositiveAwayFromZero", 0.05, "+0.1"},
                                           NumberCase{"PositiveGetsPlus", 0.3, "+0.3"},
                                           NumberCase{"WholePositive", 2.0, "+2"},
                                           NumberCase{"WholeNegative", -1.0, "-1"}),
                         case_name);

// Neighbouring steps can lie closer together than the 8 % snapping distance, such as 3 and 3.2, so
// each step has to win over its neighbours for its own value.
TEST(ShutterSeconds, EveryTableStepShowsAsItself) {
    constexpr std::array<const char*, 25> long_steps = {"0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "1",  "1.3", "1.5",
                                                        "1.6", "2",   "2.5", "3",   "3.2", "4",   "5",  "6",   "8",
                                                        "10",  "13",  "15",  "20",  "25",  "30",  "60"};
    for (const char* step : long_steps) {
        SCOPED_TRACE(step);
        // The text serves as input and expectation alike: "1.3" is parsed to 1.3 s and must come
        // back as 1.3 with the seconds mark.
        EXPECT_EQ(shutter_seconds(std::strtod(step, nullptr)), std::string(step) + "\"");
    }
    constexpr std::array<unsigned, 50> short_steps = {
        2,    3,    4,    5,    6,    8,    10,   13,   15,    20,    25,    30,    40,    45,    50,    60,    80,
        90,   100,  125,  160,  180,  200,  250,  320,  350,   400,   500,   640,   750,   800,   1000,  1250,  1500,
        1600, 2000, 2500, 3000, 3200, 4000, 5000, 6000, 6400, 8000, 10000, 12800, 16000, 20000, 25600, 32000};
    // The first denominator really checked is 4, since 1/4 = 0.25 s lies below the 0.29 s mark.
    for (unsigned n : short_steps) {
        if (1.0 / n >= 0.29) continue;  // 1/2 and 1/3 s are shown in seconds
        SCOPED_TRACE(n);
        EXPECT_EQ(shutter_seconds(1.0 / n), "1/" + std::to_string(n));
    }
}

// Between two neighbouring steps the shorter (earlier) one wins up to the
// midpoint on the logarithmic scale, the longer one after it.
TEST(ShutterSeconds, NearestStepIsChosenOnLogScale) {
    // The midpoint is sqrt(250 * 320), about 282.8, and the two inputs sit at about 282.6 and
    // 283.1. Halving the distance between the denominators would put the border at 285, halving it
    // between the times at about 280.7; either would fail one of the two checks.
    EXPECT_EQ(shutter_seconds(1.0 / (std::sqrt(250.0 * 320.0) * 0.999)), "1/250");
    EXPECT_EQ(shutter_seconds(1.0 / (std::sqrt(250.0 * 320.0) * 1.001)), "1/320");
    // The border is about 13.96 s here, not 14. Both inputs are some 7 % from their step, close
    // enough to snap.
    EXPECT_EQ(shutter_seconds(std::sqrt(13.0 * 15.0) * 0.999), "13\"");
    EXPECT_EQ(shutter_seconds(std::sqrt(13.0 * 15.0) * 1.001), "15\"");
}

// A long exposure snaps to a step only while less than 8 % away from it.
TEST(ShutterSeconds, SnapsOnlyWithinEightPercent) {
    // 60 / 55.6 is 1.079, just inside the limit, so the label jumps to the step.
    EXPECT_EQ(shutter_seconds(60.0 / 1.079), "60\"");  // 55.6 s
    // At a ratio of 1.09 the time keeps its own value, rounded to a tenth, and the ".0" is
    // dropped.
    EXPECT_EQ(shutter_seconds(60.0 / 1.09), "55\"");   // 55.0 s
    // Measured as step / time, so longer times may be a little further off.
    EXPECT_EQ(shutter_seconds(60.0 / 0.921), "60\"");  // 65.1 s
    // 60 / 65.29 is 0.919, more than 0.08 below 1, so the time itself is shown.
    EXPECT_EQ(shutter_seconds(60.0 / 0.919), "65.3\"");
}

// Raw units differ by function: exposure time counts 0.1 ms, aperture hundredths, compensation
// thousandths of a stop. The answer to a value of the wrong type differs as well: a dash, "0",
// "Auto" or "0%".
TEST(StdLabels, FromTheirUnits) {
    struct Case {
        const char* name;
        std::string (*fn)(const PropValue&);
        PropValue value;
        const char* expected;
    };
    // Special codes have to be recognised before any conversion, or 0xFFFFFFFF would show as a
    // time of about 429497 s. For ISO, 0xFFFF means Auto but 0x10000 is an ordinary number.
    // percent prints the unsigned pattern, so -1 appears as 2^64 - 1.
    const Case cases[] = {
        {"ExposureTimeBulbIsExactly32BitMax", std_exposure_time, u(0xFFFFFFFF), "Bulb"},
        {"ExposureTimeIn100us", std_exposure_time, u(40), "1/250"},
        {"ExposureTimeThirtySeconds", std_exposure_time, u(300000), "30\""},
        {"ExposureTimeZeroIsDash", std_exposure_time, u(0), "\u2014"},
        {"ExposureTimeStringIsDash", std_exposure_time, PropValue::from_str("x"), "\u2014"},
        {"ExposureTimeArrayIsDash", std_exposure_time, PropValue::from_array({40}), "\u2014"},
        {"FNumberHundredths", std_f_number, u(280), "f/2.8"},
        {"FNumberElevenWhole", std_f_number, u(1100), "f/11"},
        {"FNumberSignedNegativeIsDash", std_f_number, i(-280), "\u2014"},
        {"FNumberStringIsDash", std_f_number, PropValue::from_str("2.8"), "\u2014"},
        {"BiasThirdRoundsDown", std_exposure_bias, i(333), "+0.3"},
        {"BiasNegativeTwoThirds", std_exposure_bias, i(-667), "-0.7"},
        {"BiasMinusOneStop", std_exposure_bias, i(-1000), "-1"},
        {"BiasNegativeAsUnsignedPatternStillSigned", std_exposure_bias, u(uint64_t(-1000)), "-1"},
        {"BiasStringIsZero", std_exposure_bias, PropValue::from_str("+1"), "0"},
        {"IsoZeroIsAuto", std_iso, u(0), "Auto"},
        {"Iso16BitMaxIsAuto", std_iso, u(0xFFFF), "Auto"},
        {"Iso32BitMaxIsAuto", std_iso, u(0xFFFFFFFF), "Auto"},
        {"IsoStringIsAuto", std_iso, PropValue::from_str("100"), "Auto"},
        {"IsoArrayIsAuto", std_iso, PropValue::from_array({}), "Auto"},
        {"IsoPlain", std_iso, u(100), "100"},
        {"IsoNoGrouping", std_iso, u(6400), "6400"},
        {"IsoAbove16Bit", std_iso, u(0x10000), "65536"},
        {"PercentPlain", percent, u(55), "55%"},
        {"PercentSignedAsUnsignedDecimal", percent, i(-1), "18446744073709551615%"},
        {"PercentStringIsZero", percent, PropValue::from_str("55"), "0%"},
        {"PercentArrayIsZero", percent, PropValue::from_array({55}), "0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(c.value), c.expected);
    }
}

TEST(StdLabels, WhiteBalanceNames) {
    struct Case {
        uint64_t raw;
        const char* expected;
    };
    // The last row guards against cutting the code to 16 bits: the low half of 0x18010 is 0x8010,
    // which would wrongly read "Cloudy".
    const Case cases[] = {
        {1, "Manual"},
        {2, "Auto"},
        {3, "One-push auto"},
        {4, "Daylight"},
        {5, "Fluorescent"},
        {6, "Tungsten"},
        {7, "Flash"},
        {0x8001, "Fluorescent (warm)"},
        {0x8002, "Fluorescent (cool)"},
        {0x8003, "Fluorescent (day white)"},
        {0x8004, "Fluorescent (daylight)"},
        {0x8010, "Cloudy"},
        {0x8011, "Shade"},
        {0x8012, "Color temperature"},
        {0x8013, "Preset"},
        {0x8016, "Natural light auto"},
        {0x8020, "Custom 1"},
        {0x8021, "Custom 2"},
        {0x8022, "Custom 3"},
        {0x8023, "Custom 4"},
        // Codes no table names: the hexadecimal form, at least four digits.
        {0, "0x0000"},
        {8, "0x0008"},
        {0x8000, "0x8000"},
        {0x8005, "0x8005"},
        {0x8014, "0x8014"},
        {0x8015, "0x8015"},
        {0x801F, "0x801F"},
        {0x8024, "0x8024"},
        {0x18010, "0x18010"},
    };
    for (const auto& c : cases) {
        // The trace prints the code in decimal, so a failure at 0x8005 is reported as 32773.
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(std_white_balance(u(c.raw)), c.expected);
    }
    // A string or an array reads as code 0, even when its content looks like a valid name or
    // number.
    EXPECT_EQ(std_white_balance(PropValue::from_str("Auto")), "0x0000");
    EXPECT_EQ(std_white_balance(PropValue::from_array({2})), "0x0000");
}

TEST(StdLabels, ExposureProgramNames) {
    struct Case {
        uint64_t raw;
        const char* expected;
    };
    // Among the codes from 0x8000 up listed here, 0x8010 is the one that gets a name.
    const Case cases[] = {
        {1, "M"},
        {2, "P"},
        {3, "A"},
        {4, "S"},
        {5, "Creative"},
        {6, "Action"},
        {7, "Portrait"},
        {0x8010, "Auto"},
        // Makers number their own modes from 0x8000 with different meanings
        // (0x8014 and 0x8050 among them), so these stay hexadecimal.
        {0x8014, "0x8014"},
        {0x8050, "0x8050"},
        {0x8011, "0x8011"},
        {9, "0x0009"},
        {0, "0x0000"},
        {8, "0x0008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(std_exposure_program(u(c.raw)), c.expected);
    }
    EXPECT_EQ(std_exposure_program(PropValue::from_str("M")), "0x0000");
}

// The shown number of every value in a camera's range stays within half the
// shown precision of the value itself, and reads like a label: a sign only on
// positive compensations, never a trailing ".0".
TEST(StdLabels, BiasSweepStaysWithinHalfATenth) {
    for (int64_t thousandths = -5000; thousandths <= 5000; ++thousandths) {
        std::string label = std_exposure_bias(i(thousandths));
        SCOPED_TRACE(testing::Message() << thousandths << " -> " << label);
        double stops = thousandths / 1000.0;
        // strtod accepts the leading plus. The extra 1e-9 absorbs floating-point error where the
        // distance is exactly half a tenth, as for 50 thousandths shown as "+0.1".
        EXPECT_LE(std::abs(std::strtod(label.c_str(), nullptr) - stops), 0.05 + 1e-9);
        // The plus must follow the rounded tenth, not the raw value: 49 thousandths round to 0 and
        // carry no sign, 50 round to one tenth and do.
        EXPECT_EQ(label.front() == '+', std::round(stops * 10) > 0);
        EXPECT_FALSE(label.ends_with(".0"));
    }
}

TEST(StdLabels, FNumberSweepStaysWithinShownPrecision) {
    // Starts at 1 because 0 gives the dash, which has no number to parse.
    for (uint64_t hundredths = 1; hundredths <= 12800; ++hundredths) {
        std::string label = std_f_number(u(hundredths));
        SCOPED_TRACE(testing::Message() << hundredths << " -> " << label);
        ASSERT_TRUE(label.starts_with("f/"));
        double shown = std::strtod(label.c_str() + 2, nullptr);
        double f = hundredths / 100.0;
        // The tolerance depends on the value, not on the label: 9.96 shows as f/10 and must still
        // be within 0.05.
        EXPECT_LE(std::abs(shown - f), (f >= 10.0 ? 0.5 : 0.05) + 1e-9);
        EXPECT_FALSE(label.ends_with(".0"));
        if (f >= 10.0) {
            EXPECT_EQ(label.find('.'), std::string::npos);
        }
    }
}

// From 0.1 ms to two minutes: fractions always name a table step and get
// shorter as the time grows; seconds always carry the mark.
TEST(StdLabels, ExposureTimeSweepIsOrderedWithinEachForm) {
    unsigned last_denominator = 32000;
    double last_seconds = 0.0;
    // Every unit up to one second, where the fractions and the change of form lie; after that
    // strides of 37 units, about 32,000 values instead of 1.19 million.
    for (uint64_t units = 1; units <= 1200000; units += (units < 10000 ? 1 : 37)) {
        std::string label = std_exposure_time(u(units));
        SCOPED_TRACE(testing::Message() << units << " -> " << label);
        if (label.starts_with("1/")) {
            unsigned denominator = unsigned(std::strtoul(label.c_str() + 2, nullptr, 10));
            // Equal neighbours are allowed, since many times share one step; only a jump back to a
            // shorter time is wrong.
            ASSERT_LE(denominator, last_denominator);
            last_denominator = denominator;
        } else {
            ASSERT_TRUE(label.ends_with("\""));
            double seconds = std::strtod(label.c_str(), nullptr);
            ASSERT_GE(seconds, last_seconds);
            last_seconds = seconds;
        }
    }
    // 1/3 appears only from about 0.2887 s, the logarithmic midpoint to 1/4, up to the 0.29 s
    // mark. Reaching it shows that the sweep met this narrow band.
    EXPECT_EQ(last_denominator, 3u);
}

}  // namespace
}  // namespace kiravo::drivers
