// Numbers and text as preset files hold them: locale-free, finite only.
#include "presets/readers/preset_text.h"

#include <QLocale>

#include "../../support/qt_print.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* name;
    const char* text;
    std::optional<double> value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class PresetNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PresetNumber, ParsesOrRefuses) {
    // A Dutch desktop must not turn "0.5" into 5 or refuse it.
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    EXPECT_EQ(PresetText::number(QString::fromUtf8(GetParam().text)), GetParam().value);
    QLocale::setDefault(QLocale::c());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PresetNumber,
    ::testing::Values(NumberCase{"LeadingPlus", "+1.50", 1.5}, NumberCase{"SpacesAround", "  -2 \t", -2},
                      NumberCase{"BareFraction", ".5", 0.5}, NumberCase{"TrailingPoint", "5.", 5},
                      NumberCase{"Exponent", "1e+3", 1000}, NumberCase{"DecimalComma", "0,5", std::nullopt},
                      NumberCase{"NaN", "nan", std::nullopt}, NumberCase{"Infinity", "inf", std::nullopt},
                      NumberCase{"Overflow", "1e999", std::nullopt}, NumberCase{"Hex", "0x10", std::nullopt},
                      NumberCase{"TwoSigns", "+-1", std::nullopt}, NumberCase{"Empty", "", std::nullopt},
                      NumberCase{"Word", "abc", std::nullopt}, NumberCase{"FullWidthDigit", "\xef\xbc\x91", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresetText, DecodeReplacesInvalidUtf8AndDropsTheByteOrderMark) {
    EXPECT_EQ(PresetText::decode(QByteArray("\xEF\xBB\xBF" "a\xff" "b")), QString::fromUtf16(u"a\uFFFDb"));
}

TEST(PresetText, NumberTextReadsBackAsTheSameNumber) {
    for (double v : {0.1, -0.25, 1500.0, 1e-7, 123456.789, 5.0 / 3.0})
        EXPECT_EQ(PresetText::number(PresetText::numberText(v)), v) << PresetText::numberText(v).toStdString();
}

TEST(PresetText, PreparedJsonNullsOverflowsAndRefusesDeepNesting) {
    EXPECT_EQ(PresetText::preparedJson(R"({"a": [1e999, -1E400, 1e-999, "1e999", 2, NaN, -Infinity, "NaN"]})", 256, 100),
              std::string(R"({"a": [null, null, 1e-999, "1e999", 2, null, null, "NaN"]})"));
    EXPECT_EQ(PresetText::preparedJson(std::string(256, '[') + std::string(256, ']'), 256, 1000).has_value(), true);
    EXPECT_EQ(PresetText::preparedJson(std::string(257, '[') + std::string(257, ']'), 256, 1000), std::nullopt);
    EXPECT_TRUE(PresetText::preparedJson(R"(["[[[[", "\"[[["])", 2, 100).has_value());  // brackets in strings
}

// A few megabytes of "[]," or "1," would parse into gigabytes of values.
TEST(PresetText, PreparedJsonRefusesMorePartsThanTheLimit) {
    EXPECT_TRUE(PresetText::preparedJson("[[],[],[]]", 8, 6).has_value());  // four arrays, two commas
    EXPECT_EQ(PresetText::preparedJson("[[],[],[]]", 8, 5), std::nullopt);
    EXPECT_TRUE(PresetText::preparedJson("[1,2,3]", 8, 3).has_value());
    EXPECT_EQ(PresetText::preparedJson("[1,2,3,4]", 8, 3), std::nullopt);
    EXPECT_TRUE(PresetText::preparedJson(R"(["a,b,[c", "{,,}"])", 8, 2).has_value());  // inside strings
}

// The parse made ready as it reads sees what the whole ready text holds:
// across its blocks (strings longer than a block, runs of bytes that are
// not UTF-8) and with what it replaces.
struct ReadyCase {
    const char* name;
    std::string json;
    // The bytes of the string at "a" as the file has them: it parses as
    // QString decodes them, invalid UTF-8 as U+FFFD.
    std::string a;
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class PresetJsonParse : public ::testing::TestWithParam<ReadyCase> {};

std::string decoded(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

TEST_P(PresetJsonParse, ReadsWhatTheWholeReadyTextHolds) {
    const ReadyCase& c = GetParam();
    const nlohmann::json parsed = PresetText::parseJson(c.json, nullptr);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed.at("a").get<std::string>(), decoded(c.a));
    // The same as the whole text decoded, made ready and parsed at once.
    EXPECT_EQ(parsed, nlohmann::json::parse(PresetText::preparedJson(decoded(c.json), 1 << 20)));
}

std::string bytes(int n, char c) { return std::string(size_t(n), c); }

INSTANTIATE_TEST_SUITE_P(
    Texts, PresetJsonParse,
    ::testing::Values(
        ReadyCase{"WordsAndOverflowsAreNull", R"({"a": "x", "b": [NaN, -Infinity, 1e999, 2, "NaN"]})", "x"},
        ReadyCase{"StringOverManyBlocks", "{\"a\": \"" + bytes(200'000, 'y') + "\\\"z\"}", bytes(200'000, 'y') + "\"z"},
        ReadyCase{"InvalidByteInAName", "{\"a\": \"Gr\xfcn\", \"b\": NaN}", "Gr\xfcn"},
        ReadyCase{"CutSequenceBeforeAQuote", "{\"a\": \"\xe2\x82\"}", "\xe2\x82"},
        // Repaired in pieces: the cut between two falls before a lead byte.
        ReadyCase{"LongRunOfInvalidBytes",
                  "{\"a\": \"" + bytes(5000, '\xa0') + "\xe2\x82\xac" + bytes(3000, '\xff') + "\xc3\"}",
                  bytes(5000, '\xa0') + "\xe2\x82\xac" + bytes(3000, '\xff') + "\xc3"},
        ReadyCase{"ValidTextAroundOneBadByte", "{\"a\": \"\xc3\xa9t\xc3\xa9\xff\"}", "\xc3\xa9t\xc3\xa9\xff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresetJsonParse, RefusesDeepNestingAndTellsTextThatIsNoJson) {
    EXPECT_FALSE(PresetText::parseJson(std::string(256, '[') + std::string(256, ']'), nullptr).is_discarded());
    try {
        PresetText::parseJson(std::string(257, '[') + std::string(257, ']'), nullptr);
        ADD_FAILURE() << "parsed";
    } catch (const PresetLimitError& e) {
        EXPECT_EQ(e.limit(), PresetLimits::Limit::structureDepth);
    }
    EXPECT_TRUE(PresetText::parseJson("{\"a\": ", nullptr).is_discarded());
    EXPECT_TRUE(PresetText::parseJson("", nullptr).is_discarded());
}

}  // namespace
