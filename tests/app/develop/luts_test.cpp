// The `.cube` parser, trilinear sampling and the atlas, on small hand-made
// cubes and on the third-party files of the test-data folder.
#include "develop/luts.h"
#include "develop/luts_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Probe {
    std::array<double, 3> in;
    std::array<double, 3> out;
};

// Samples the table at each input and compares the channels one by one, with an absolute tolerance
// rather than a relative one. An empty list passes without a check, which the cases that only look
// at titles rely on.
void expectProbes(const LookTable& table, const std::vector<Probe>& probes, double tolerance) {
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << "input " << p.in[0] << " " << p.in[1] << " " << p.in[2]);
        const std::array<double, 3> got = table.sample(p.in[0], p.in[1], p.in[2]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], p.out[c], tolerance) << "channel " << c;
    }
}

// Writes the shortest text that reads back as exactly the same double, without regard to the
// locale, so a decimal point never turns into a comma. Such a text takes at most 24 characters,
// which is why the error code can be ignored with a buffer of 32.
std::string number(double v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, end);
}

// Data lines of a size-n cube whose output is f(r, g, b) at the grid points,
// red fastest.
template <class Fn>
std::string gridLines(int n, Fn f) {
    std::string text;
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                // Dividing by n - 1 puts the first grid point at exactly 0 and the last at exactly
                // 1. For this n has to be at least 2; a size of 1 would compute 0 / 0.0 and write
                // NaN.
                const std::array<double, 3> v = f(r / double(n - 1), g / double(n - 1), b / double(n - 1));
                text += number(v[0]) + " " + number(v[1]) + " " + number(v[2]) + "\n";
            }
        }
    }
    return text;
}

// The size line comes first and is 14 characters long for a one-digit n ("LUT_3D_SIZE 2" and its
// line feed). The DomainMaxEqualsMin case cuts off exactly that much to get the bare data lines,
// so text added in front here would break it.
std::string identityCube(int n) {
    return "LUT_3D_SIZE " + std::to_string(n) + "\n" +
           gridLines(n, [](double r, double g, double b) { return std::array<double, 3>{r, g, b}; });
}

// Hands the parser a view with an explicit length, not a copy. A temporary string as the argument
// is fine, since it lives until the call has returned its table.
LookTable parse(const std::string& text, const QString& fallback = {}) {
    return LookTable::parseCube(QByteArrayView(text.data(), qsizetype(text.size())), fallback);
}

// ---- Errors ---------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string text;
    const char* message;
    // Stays empty for faults that quote no number. The test compares it in each case, so a case
    // that leaves it out also requires that the error carries no token.
    const char* token = "";
};

// GoogleTest finds this by argument lookup when it prints a parameter. The name alone is printed
// because the text may be a cube of tens of thousands of lines.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CubeFailure : public testing::TestWithParam<FailureCase> {};

// A parse that succeeds runs on into ADD_FAILURE. An exception of another type is not caught here,
// and GoogleTest then reports the test as failed, so the type of the error is checked as well as
// its words.
TEST_P(CubeFailure, FailsWithItsMessage) {
    const FailureCase& c = GetParam();
    try {
        parse(c.text);
        ADD_FAILURE() << "parsed";
    } catch (const LutFormatError& e) {
        EXPECT_EQ(e.message().toStdString(), c.message);
        EXPECT_EQ(e.token().toStdString(), c.token);
    }
}

// Drops the final line feed first, so that the search finds the one before the last line and keeps
// it: "a\nb\n" becomes "a\nb" and then "a\n". The text must not be empty. With a single line the
// search finds nothing, npos + 1 wraps to 0 and the whole text goes.
std::string withoutLastLine(std::string text) {
    text.pop_back();
    text.erase(text.rfind('\n') + 1);
    return text;
}

// A short last line counts as a cut file only while entries are still owed; with more data after
// it, or with all entries there, it is an unexpected line. The huge size is 2^62 - 1, so three
// values per entry would overflow a signed 64-bit count. 3.5e38 fits a double but lies above the
// largest float, about 3.4e38. The overlong title passes the bound through its keyword and quotes,
// as its letters alone just reach it.
INSTANTIATE_TEST_SUITE_P(
    Lut, CubeFailure,
    testing::Values(
        FailureCase{"SizeOneIsTooSmall", "LUT_3D_SIZE 1\n0 0 0\n", "Wrong number of entries"},
        FailureCase{"Size257IsTooLarge", "LUT_3D_SIZE 257\n0 0 0\n", "Wrong number of entries"},
        FailureCase{"Size33MissingOneLine", withoutLastLine(identityCube(33)), "Wrong number of entries"},
        FailureCase{"OneLineTooMany", identityCube(2) + "1 1 1\n", "Wrong number of entries"},
        FailureCase{"OneDimensionalSizeOne", "LUT_1D_SIZE 1\n0 0 0\n", "Wrong number of entries"},
        FailureCase{"OneDimensionalShortOfEntries", "LUT_1D_SIZE 3\n0 0 0\n1 1 1\n", "Wrong number of entries"},
        FailureCase{"HugeOneDimensionalSizeAsksForNoMemory", "LUT_1D_SIZE 4611686018427387903\n0 0 0\n",
                    "Wrong number of entries"},
        FailureCase{"ShaperAndCubeShortOfEntries",
                    "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n" + withoutLastLine(gridLines(2, [](double r, double g, double b) {
                        // Two shaper lines and seven of the eight cube lines make nine entries
                        // where 2 + 8 = 10 are asked for.
                        return std::array<double, 3>{r, g, b};
                    })),
                    "Wrong number of entries"},
        FailureCase{"OnlyATitle", "TITLE \"Nothing\"\n", "Not a .cube file"},
        FailureCase{"DataWithoutSize", "0 0 0\n1 1 1\n", "Not a .cube file"},
        FailureCase{"TwoNumbersBeforeMore", "LUT_3D_SIZE 2\n0.5  0.5\n0 0 0\n", "Unexpected line: 0.5  0.5"},
        FailureCase{"TwoNumbersAfterAllEntries", identityCube(2) + "0.5 0.5\n", "Unexpected line: 0.5 0.5"},
        FailureCase{"CutInItsLastLine", "LUT_3D_SIZE 2\n0 0 0\n0.52", "Wrong number of entries"},
        FailureCase{"CutLastLineWithoutASize", "0 0 0\n0.5\n", "Unexpected line: 0.5"},
        FailureCase{"FourNumbers", "LUT_3D_SIZE 2\n0 0 0 1\n", "Unexpected line: 0 0 0 1"},
        FailureCase{"TrailingComment", "LUT_3D_SIZE 2\n0 0 0 # black\n", "Unexpected line: 0 0 0 # black"},
        FailureCase{"MisspeltKeyword", "LUT_3D_SIZES 2\n", "Unexpected line: LUT_3D_SIZES 2"},
        FailureCase{"NotANumber", "LUT_3D_SIZE 2\nnan 0 0\n", "Invalid double", "nan"},
        FailureCase{"Infinity", "LUT_3D_SIZE 2\n0 -inf 0\n", "Invalid double", "-inf"},
        FailureCase{"BeyondDouble", "LUT_3D_SIZE 2\n0 0 1e400\n", "Invalid double", "1e400"},
        FailureCase{"BeyondFloat", "LUT_3D_SIZE 2\n3.5e38 0 0\n", "Invalid double", "3.5e38"},
        FailureCase{"DecimalComma", "LUT_3D_SIZE 2\n0,5 0 0\n", "Invalid double", "0,5"},
        FailureCase{"HexFloat", "LUT_3D_SIZE 2\n0x1p-2 0 0\n", "Invalid double", "0x1p-2"},
        FailureCase{"TwoSigns", "LUT_3D_SIZE 2\n+-1 0 0\n", "Invalid double", "+-1"},
        FailureCase{"DomainNotANumber", "DOMAIN_MIN nan 0 0\n", "Invalid double", "nan"},
        FailureCase{"RangeNotANumber", "LUT_3D_INPUT_RANGE 0 inf\n", "Invalid double", "inf"},
        FailureCase{"DomainMaxEqualsMin", "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 0 1 1\n" + identityCube(2).substr(14),
                    "Bad domain"},
        FailureCase{"DomainOfTwoValues", "DOMAIN_MAX 1 1\n" + identityCube(2), "Bad domain"},
        FailureCase{"ReversedRange", "LUT_3D_INPUT_RANGE 1 0\n" + identityCube(2), "Bad domain"},
        FailureCase{"ShaperRangeEmpty",
                    "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 1 1\n0 0 0\n1 1 1\n" + identityCube(2), "Bad domain"},
        FailureCase{"RangeWithoutHigh", "LUT_3D_INPUT_RANGE 0\n", "Unexpected line: LUT_3D_INPUT_RANGE 0"},
        FailureCase{"SizeWithoutNumber", "LUT_3D_SIZE\n", "Unexpected line: LUT_3D_SIZE"},
        FailureCase{"SizeNotAnInteger", "LUT_3D_SIZE 2.0\n", "Invalid integer", "2.0"},
        FailureCase{"SizeBeyondInteger", "LUT_1D_SIZE 99999999999999999999\n", "Invalid integer",
                    "99999999999999999999"},
        // A file of one long line: refused as such, never copied whole into
        // a title or the message.
        FailureCase{"DataLineOverTheBound",
                    "LUT_3D_SIZE 2\n" + std::string(luts_text::kMaxLineBytes + 1, '1') + "\n", "Line too long"},
        FailureCase{"TitleOverTheBound",
                    "TITLE \"" + std::string(luts_text::kMaxLineBytes, 'T') + "\"\n" + identityCube(2),
                    "Line too long"},
        FailureCase{"BlankLineOverTheBound", std::string(luts_text::kMaxLineBytes + 1, ' ') + "\n" + identityCube(2),
                    "Line too long"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(LutFormatError, ReadsAsItsMessageAndToken) {
    // The pointer from what() belongs to the temporary error, which lives until the comparison is
    // done. The colon and space appear only when there is a token, as the second check shows.
    EXPECT_STREQ(LutFormatError(QStringLiteral("Invalid double"), QStringLiteral("nan")).what(), "Invalid double: nan");
    EXPECT_STREQ(LutFormatError(QStringLiteral("Bad domain")).what(), "Bad domain");
}

// ---- What parses ----------------------------------------------------------

struct RuleCase {
    const char* name;
    std::string text;
    const char* title;
    // The size of the resulting table, which need not be the one in the text. In these cases a
    // plain cube keeps its size, while a domain, an input range or a one-dimensional table leads
    // to 33 points.
    int size;
    std::vector<Probe> probes;
    // The title passed in from outside, as a caller would pass a file name. It is expected back
    // only where the text gives no title of its own or an empty one.
    const char* fallback = "";
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class CubeRule : public testing::TestWithParam<RuleCase> {};

TEST_P(CubeRule, Holds) {
    const RuleCase& c = GetParam();
    const LookTable table = parse(c.text, QString::fromUtf8(c.fallback));
    EXPECT_EQ(table.title().toStdString(), c.title);
    EXPECT_EQ(table.size(), c.size);
    // The table holds floats while the expected values are doubles, so exact equality would fail
    // on values such as 0.2.
    expectProbes(table, c.probes, 1e-6);
}

// Curved, so between grid points interpolation would not give the exact square. The probes
// therefore land on grid points: with a domain of 0 to 2, input 0.5 reads position 0.25, which is
// point 4 of 0 to 16, and gives 0.0625.
const auto kSquares = [](double r, double g, double b) { return std::array<double, 3>{r * r, g * g, b * b}; };
// Linear in each channel, so trilinear interpolation is exact off the grid too and probes may lie
// anywhere. It also differs from the identity, so a cube that was skipped would show.
const auto kInverse = [](double r, double g, double b) { return std::array<double, 3>{1 - r, 1 - g, 1 - b}; };

// In OneDimensionalKeepsValuesAndDomain the green domain is 0 to 2, so input 1 falls on the middle
// entry, 0.5, and input 0.5 halfway between the first two, 0.25. In EachTableHasItsOwnInputRange
// the shaper turns x into x / 2 and the cube's range of 0 to 0.5 doubles it again, so the two
// cancel: 1 becomes 0.5 and then 1. KeywordsAfterDataAndLastCounts first asks for 27 entries and
// at its end for 8, so entries can be counted against the size only once the whole text is read.
INSTANTIATE_TEST_SUITE_P(
    Lut, CubeRule,
    testing::Values(
        RuleCase{"EightCornersAreTheIdentity", identityCube(2), "", 2,
                 {{{0.2, 0.5, 0.9}, {0.2, 0.5, 0.9}}, {{1, 0, 1}, {1, 0, 1}}, {{0.25, 0.75, 0.125}, {0.25, 0.75, 0.125}}}},
        RuleCase{"InputOutsideUnitIsClamped", identityCube(2), "", 2, {{{-0.5, 1.5, 2}, {0, 1, 1}}}},
        RuleCase{"ValuesOutsideUnitAreKept",
                 "LUT_3D_SIZE 2\n" + gridLines(2, [](double r, double g, double b) {
                     // Maps 0 to -0.1 and 1 to 1.2 in red, so the probe at 0.5 expects their mean,
                     // 0.55. Clamping the entries before interpolation would give 0.5 instead.
                     return std::array<double, 3>{r * 1.3 - 0.1, g * 2, -b};
                 }),
                 "", 2, {{{0, 0, 0}, {-0.1, 0, 0}}, {{1, 1, 1}, {1.2, 2, -1}}, {{0.5, 0.5, 0.5}, {0.55, 1, -0.5}}}},
        RuleCase{"DomainZeroToTwoReadsHalfAsQuarter", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\nLUT_3D_SIZE 17\n" + gridLines(17, kSquares),
                 "", 33, {{{0.5, 0.5, 0.5}, {0.0625, 0.0625, 0.0625}}, {{1, 0, 0.25}, {0.25, 0, 0.015625}}}},
        RuleCase{"DomainPerChannel", "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 2 1 0.5\n" + gridLines(2, [](double r, double g, double b) {
                     // The identity shows the position each domain computes: input 0.5 is a
                     // quarter of red's 0 to 2, the start of green's 0.5 to 1 and the end of
                     // blue's 0 to 0.5.
                     return std::array<double, 3>{r, g, b};
                 }),
                 "", 33, {{{0.5, 0.5, 0.5}, {0.25, 0, 1}}, {{1, 0.75, 0.25}, {0.5, 0.5, 0.5}}}},
        RuleCase{"LowerCaseKeywords", "title \"small\"\nlut_3d_size 2\n" + gridLines(2, kInverse), "small", 2,
                 {{{0.25, 0.5, 1}, {0.75, 0.5, 0}}}},
        RuleCase{"QuotesAreRemovedFromTheTitle", "TITLE \"My \"best\" look\"\n" + identityCube(2), "My best look", 2, {}},
        RuleCase{"EmptyTitleKeepsTheFallback", "TITLE \"\"\n" + identityCube(2), "Film.cube", 2, {}, "Film.cube"},
        RuleCase{"TitleLineWinsOverFallback", "TITLE Plain words\n" + identityCube(2), "Plain words", 2, {}, "Film.cube"},
        RuleCase{"OneDimensionalTwoPointsAreTheIdentity", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "", 33,
                 {{{0.3, 0.6, 0.9}, {0.3, 0.6, 0.9}}, {{0, 1, 0.5}, {0, 1, 0.5}}}},
        RuleCase{"OneDimensionalKeepsValuesAndDomain", "LUT_1D_SIZE 3\nDOMAIN_MAX 1 2 1\n-1 0 0\n0.5 0.5 0.5\n2 1 3\n", "", 33,
                 {{{0, 0, 0}, {-1, 0, 0}}, {{1, 1, 1}, {2, 0.5, 3}}, {{0.25, 0.5, 0.75}, {-0.25, 0.25, 1.75}}}},
        RuleCase{"ShaperComesBeforeTheCube",
                 // cube(shaper(x)) = 1 - x/2; the other order would give (1 - x)/2.
                 "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n0.5 0.5 0.5\n" + gridLines(2, kInverse), "", 33,
                 {{{0, 0.5, 1}, {1, 0.75, 0.5}}}},
        RuleCase{"EachTableHasItsOwnInputRange",
                 "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0 2\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 0.5\n0 0 0\n1 1 1\n" +
                     gridLines(2, [](double r, double g, double b) { return std::array<double, 3>{r, g, b}; }),
                 "", 33, {{{0.5, 0.125, 1}, {0.5, 0.125, 1}}, {{0.25, 0.75, 0}, {0.25, 0.75, 0}}}},
        RuleCase{"ByteOrderMarkLineEndsAndUnicodeSpaces",
                 "\xEF\xBB\xBFTITLE \"B\"\r\n# comment\r\n\r\n  LUT_3D_SIZE 2  \r0 0 0\n1\t0\t0\r\n0\xC2\xA0" "1 0\n"
                 "1 1\xE2\x80\x83" "0\n\n0 0 1\r1 0 1\n0 1 1\n1 1 1\xE3\x80\x80\n",
                 "B", 2, {{{0.2, 0.5, 0.9}, {0.2, 0.5, 0.9}}}},
        RuleCase{"KeywordsAfterDataAndLastCounts",
                 "LUT_3D_SIZE 3\nTITLE first\n" + gridLines(2, kInverse) + "TITLE second\nLUT_3D_SIZE 2\n", "second", 2,
                 {{{0, 0, 0}, {1, 1, 1}}}},
        RuleCase{"SignsExponentsAndTinyNumbers",
                 "LUT_3D_SIZE 2\n+0 -0 1e-50\n+1e0 0 0\n0 .1e1 0\n1 1 0\n0 0 10e-1\n1. 0 1\n0 1 1\n1 1 1\n", "", 2,
                 {{{1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(LutTable, RefusesValuesThatDoNotFitItsSize) {
    // Size 2 needs 2 x 2 x 2 entries of three values, 24 floats, so 23 is one short.
    EXPECT_THROW(LookTable(QString(), 2, std::vector<float>(23)), std::invalid_argument);
    // Three values are the right count for a single entry, so here it is the size itself that is
    // refused.
    EXPECT_THROW(LookTable(QString(), 1, std::vector<float>(3)), std::invalid_argument);
    std::vector<float> values(24, 0.5f);
    // The count is right this time and one value is NaN, so the refusal can come only from the
    // check of the values.
    values[5] = std::nanf("");
    EXPECT_THROW(LookTable(QString(), 2, values), std::invalid_argument);
}

// The title holds a letter that is one unit in UTF-16 and two bytes in UTF-8, so the two overloads
// agree only if the text is converted properly on the way.
TEST(LutTable, ParsesATextHeldAsUtf16LikeItsBytes) {
    const QString text = QStringLiteral("TITLE \"Grün\"\n") + QString::fromStdString(identityCube(3));
    const LookTable fromText = LookTable::parseCube(text);
    const LookTable fromBytes = LookTable::parseCube(QByteArrayView(text.toUtf8()));
    EXPECT_EQ(fromText.title(), QStringLiteral("Grün"));
    // Copied into vectors so that GoogleTest can compare and print them. The comparison is exact,
    // because both overloads have to read the same digits into the same floats.
    EXPECT_EQ(std::vector<float>(fromText.values().begin(), fromText.values().end()),
              std::vector<float>(fromBytes.values().begin(), fromBytes.values().end()));
}

// Lines end at a line feed or a carriage return; a line of exactly the
// bound (a comment here) still reads.
TEST(LutTable, ALineAtTheBoundReadsWhateverEndsIt) {
    // The hash sign and the letters together are exactly the bound. The line end added later must
    // not count towards it, not even the two characters of a return and line feed.
    const std::string longest = "#" + std::string(luts_text::kMaxLineBytes - 1, 'c');
    for (const char* end : {"\n", "\r", "\r\n"}) {
        // For an end of one character, end[1] is the closing zero of the literal, so the trace
        // prints 0 there.
        SCOPED_TRACE(testing::Message() << "line end " << int(end[0]) << " " << int(end[1]));
        std::string text = identityCube(2);
        text.insert(0, longest + end);
        EXPECT_EQ(parse(text).size(), 2);
    }
}

// A parse on a worker tells how far it got and stops at its cancel flag.
TEST(LutTable, WatchedParseTellsItsProgressAndStopsWhenCancelled) {
    const std::string text = identityCube(65);  // some 4 MB
    const QByteArrayView bytes(text.data(), qsizetype(text.size()));
    std::vector<double> shares;
    // The null pointer means that there is no cancel flag to look at. The callback appends to a
    // local vector without a lock, so the reports have to come on the thread that parses.
    const CubeParseWatch watch{nullptr, [&shares](double share) { shares.push_back(share); }};
    EXPECT_EQ(LookTable::parseCube(bytes, QString(), watch).size(), 65);
    // An assertion, because front() and back() below need elements. Three reports are the least
    // that show progress during the work and not just at its ends.
    ASSERT_GE(shares.size(), 3u);
    EXPECT_EQ(shares.front(), 0);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    // The reports stay below 1; that the parse is complete is told by its return, not by a last
    // report.
    EXPECT_LT(shares.back(), 1);

    // Set before the parse begins, with an empty callback: the flag has to be noticed even when
    // nobody listens to the progress.
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(LookTable::parseCube(bytes, QString(), CubeParseWatch{&cancelled, {}}), LutCancelled);
    // Cancelled part way, from the progress report.
    cancelled = false;
    // The watch points to the same flag that its callback sets. The parse therefore has to report
    // a share above one half and look at the flag again after that, or it would return a table and
    // the test would fail.
    const CubeParseWatch stopsHalfWay{&cancelled, [&cancelled](double share) {
                                          if (share > 0.5) cancelled = true;
                                      }};
    EXPECT_THROW(LookTable::parseCube(bytes, QString(), stopsHalfWay), LutCancelled);
}

// The lines of a file read in blocks are those of the whole text, wherever
// the blocks cut (a return and its line feed in two blocks are one line
// end), and a line over the bound is refused as it passes it.
TEST(LutLineCutter, CutsTheLinesOfTheWholeTextWhereverTheBlocksCut) {
    // Mixes the three line ends, has empty lines between them and ends without any, so that the
    // last line can come only from finish().
    const std::string text = "TITLE a\r\n\r\n# c\rLUT_3D_SIZE 2\n\n\r\n0 0 0\r1 1 1";
    const std::vector<std::string> lines{"TITLE a", "", "# c", "LUT_3D_SIZE 2", "", "", "0 0 0", "1 1 1"};
    // Runs up to and including the full length, so that the first or the second block is also
    // empty once. The cuts in between fall inside lines, between a return and its line feed, and
    // between two line ends.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        luts_text::LineCutter cutter;
        std::vector<std::string> got;
        // Copies each view into a string at once, so the comparison does not depend on how long
        // the cutter keeps the bytes behind it.
        const auto take = [&got](std::string_view raw) { got.emplace_back(raw); };
        EXPECT_TRUE(cutter.add(std::string_view(text).substr(0, cut), take));
        EXPECT_TRUE(cutter.add(std::string_view(text).substr(cut), take));
        cutter.finish(take);
        // An empty line before a cut may be told or not; it counts for
        // nothing either way.
        std::vector<std::string> expected = lines;
        // Taken out of both lists, so the comparison holds whichever way the cutter treats an
        // empty line at a cut.
        std::erase(expected, std::string());
        std::erase(got, std::string());
        EXPECT_EQ(got, expected);
    }
}

TEST(LutLineCutter, RefusesALineOverTheBoundWhereverTheBlocksCut) {
    const std::size_t bound = luts_text::kMaxLineBytes;
    const auto none = [](std::string_view) {};
    luts_text::LineCutter fine;
    // Two halves make exactly the bound only when it is even. The refusal of the single character
    // further down relies on this: with an odd bound that character would still fit.
    const std::string half(bound / 2, 'x');
    EXPECT_TRUE(fine.add(half, none));
    // The first half completes a line of exactly the bound, and the return starts the count again
    // for the second half. A cutter that counted across line ends would refuse here.
    EXPECT_TRUE(fine.add(half + "\r" + half, none));
    EXPECT_TRUE(fine.add(half + "\n", none));
    EXPECT_FALSE(fine.tooLong());

    luts_text::LineCutter over;
    EXPECT_TRUE(over.add("0 0 0\n" + half, none));
    // The pending line now stands at the bound and is still accepted. The next character takes it
    // over and is refused at once, without waiting for a line end.
    EXPECT_TRUE(over.add(half, none));
    EXPECT_FALSE(over.add("1", none));
    EXPECT_FALSE(over.add("\n0 0 0\n", none)) << "once refused, it stays refused";
    EXPECT_TRUE(over.tooLong());
}

// Read in blocks, a text gives the table and the id of the whole text,
// wherever the blocks cut, also through lines that are not UTF-8.
TEST(LutCubeReader, GivesTheTableAndIdOfTheWholeTextWhereverTheBlocksCut) {
    // The first text has a byte order mark, a title byte that is not valid UTF-8 and a three-byte
    // sequence that breaks off after two bytes. Cuts inside these must not change how they are
    // decoded. The second has a shaper, lone returns and a last line without an end.
    const std::string texts[] = {
        "\xEF\xBB\xBFTITLE \"Gr\xfcn\"\r\n# \xe2\x82\r\nLUT_3D_SIZE 2\r\n" + gridLines(2, kInverse),
        "LUT_1D_SIZE 2\rLUT_3D_SIZE 2\r0 0 0\r0.5 0.5 0.5\r" + gridLines(2, kSquares) + "# end",
    };
    for (const std::string& text : texts) {
        const LookTable whole = parse(text);
        // The id is taken from the raw bytes, so line ends and comments count in it although the
        // table does not show them.
        const QString id = LutStore::idOf(QByteArrayView(text.data(), qsizetype(text.size())));
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << text.size());
            // A new reader for each cut, told the length of the whole text before the first block
            // comes.
            CubeReader reader(QString(), text.size());
            reader.add(QByteArrayView(text.data(), qsizetype(cut)));
            reader.add(QByteArrayView(text.data() + cut, qsizetype(text.size() - cut)));
            // Has to come after the last block, since a line without an end is complete only now.
            // The id is asked for after this as well.
            const LookTable table = reader.finish();
            EXPECT_EQ(reader.id(), id);
            EXPECT_EQ(table.title(), whole.title());
            // With both ends given for each range, this also fails when the two lengths differ.
            EXPECT_TRUE(std::equal(table.values().begin(), table.values().end(), whole.values().begin(),
                                   whole.values().end()));
        }
    }
}

// The size line and the first n data lines of a cube.
std::string firstEntries(const std::string& cube, int n) {
    std::size_t end = 0;
    // Each search starts just past the previous line feed, and the loop runs n + 1 times because
    // the size line counts as one: n = 0 keeps the size line alone. The cube must have that many
    // lines; past the last one the search fails, npos + 1 gives 0 and the count would start again
    // from the top.
    for (int line = 0; line <= n; ++line) end = cube.find('\n', end) + 1;
    return cube.substr(0, end);
}

// A text cut short says how many entries it holds of those its size asks
// for; a fault of one line says which line, counted as a text editor
// counts them (a return and line feed end one line).
struct LineCase {
    const char* name;
    std::string text;
    // Counted from 1. It is 0 for faults of the text as a whole, such as a wrong number of
    // entries, and those cases fill in the entry counts instead.
    int line;
    LutEntryCount entries;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CubeFailurePlace : public testing::TestWithParam<LineCase> {};

TEST_P(CubeFailurePlace, NamesItsLineOrItsEntries) {
    const LineCase& c = GetParam();
    try {
        parse(c.text);
        ADD_FAILURE() << "parsed";
    } catch (const LutFormatError& e) {
        // The line and both counts are compared in each case, so a fault of one line must not
        // carry entry counts, and a wrong count must not name a line.
        EXPECT_EQ(e.line(), c.line) << e.what();
        EXPECT_EQ(e.entries().held, c.entries.held);
        EXPECT_EQ(e.entries().expected, c.entries.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lut, CubeFailurePlace,
    testing::Values(
        LineCase{"CutInALine", firstEntries(identityCube(33), 17968) + "0.5247", 0, {17968, 35937}},
        LineCase{"CutInALineEndingInALineFeed", firstEntries(identityCube(33), 100) + "0.5 0.25\n", 0, {100, 35937}},
        LineCase{"CutAtALineEnd", withoutLastLine(identityCube(33)), 0, {35936, 35937}},
        LineCase{"OneEntryTooMany", identityCube(2) + "1 1 1\n", 0, {9, 8}},
        LineCase{"ShaperAndCubeCutShort", "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n", 0, {2, 11}},
        LineCase{"SizeOutOfRange", "LUT_3D_SIZE 257\n0 0 0\n", 0, {1, 0}},
        LineCase{"BadNumberCountsCommentsAndBlankLines", "# a\n\nLUT_3D_SIZE 2\n0 0 x\n", 4, {}},
        LineCase{"ReturnAndLineFeedAreOneLineEnd", "LUT_3D_SIZE 2\r\n0 0 0\r\n0 0 0 0\r\n", 3, {}},
        LineCase{"LoneReturnsEndLines", "LUT_3D_SIZE 2\r0 0 0\r\r0 0 0 0\r", 4, {}},
        LineCase{"ShortLineFollowedByMore", "LUT_3D_SIZE 2\n0.5 0.5\n0 0 0\n", 2, {}},
        LineCase{"LineTooLong", "LUT_3D_SIZE 2\n" + std::string(luts_text::kMaxLineBytes + 1, '1') + "\n", 2, {}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ---- The atlas ------------------------------------------------------------

const unsigned char* pixelAt(const QByteArray& atlas, int x, int y) {
    // Rows follow each other without padding, at four bytes a pixel. The cast makes the bytes
    // unsigned, since a plain char may be signed and would read 255 as -1. The pointer is good
    // only as long as the atlas it was taken from.
    return reinterpret_cast<const unsigned char*>(atlas.constData()) + (y * LookTable::textureExtent + x) * 4;
}

TEST(LutAtlas, IdentityIsTheIdentityWithinOneLevel) {
    // Sizes below, at and above the 33 points of the atlas. With 17 every second atlas point falls
    // between two entries, with 65 every second entry is passed over; for the identity both are
    // exact up to rounding.
    for (const int n : {2, 17, 33, 65}) {
        SCOPED_TRACE(testing::Message() << "size " << n);
        const QByteArray atlas = parse(identityCube(n)).texturePixels();
        // Six tiles of 33 pixels make 198 each way, and 198 x 198 x 4 = 156816. It is an assertion
        // because the pixels below are read through raw pointers, which a shorter array would not
        // cover.
        ASSERT_EQ(atlas.size(), 156816);
        int worst = 0;
        for (int b = 0; b < 33; ++b) {
            for (int g = 0; g < 33; ++g) {
                for (int r = 0; r < 33; ++r) {
                    // Blue picks the tile, six to a row, red runs across it and green down. Blue
                    // 8, for example, is column 2 of row 1, so its tile starts at x = 66, y = 33.
                    const unsigned char* px = pixelAt(atlas, (b % 6) * 33 + r, (b / 6) * 33 + g);
                    const int want[3] = {r, g, b};
                    for (int c = 0; c < 3; ++c) {
                        // Keeps the largest difference over the whole atlas, so a shift of all the
                        // pixels gives one failure rather than thousands.
                        worst = std::max(worst, std::abs(px[c] - int(std::lround(want[c] / 32.0 * 255))));
                    }
                    ASSERT_EQ(px[3], 255) << r << " " << g << " " << b;
                }
            }
        }
        EXPECT_LE(worst, 1);
        // The far corner sits in tile 32: column 2, row 5.
        const unsigned char* white = pixelAt(atlas, 98, 197);
        // The last pixel of a tile is 32 from its start: x = 2 x 33 + 32 = 98 and y = 5 x 33 + 32
        // = 197.
        EXPECT_EQ(std::vector<int>(white, white + 4), (std::vector<int>{255, 255, 255, 255}));
        // Tiles 33 to 35 hold no slice.
        for (int y = 165; y < 198; ++y) {
            // Reads the four bytes of a pixel as one number, so a single comparison with 0 covers
            // the colours and alpha: unused tiles are transparent, unlike the slices, whose alpha
            // is 255.
            for (int x = 99; x < 198; ++x) ASSERT_EQ(*reinterpret_cast<const quint32*>(pixelAt(atlas, x, y)), 0u) << x << " " << y;
        }
    }
}

TEST(LutAtlas, ClampsAndRoundsOnlyWhenBytesAreMade) {
    // Corner outputs -0.1 and 2.0 (beyond both ends), 0.5 (127.5: half a level).
    const std::string text = "LUT_3D_SIZE 2\n" + gridLines(2, [](double r, double g, double b) {
                                 // A grid of two has only the inputs 0 and 1, so each test against
                                 // 0 picks one of two outputs. The pixels checked are the two far
                                 // corners, where no interpolation mixes them.
                                 return std::array<double, 3>{r > 0 ? 2.0 : -0.1, g > 0 ? 0.5 : 0, b};
                             });
    const QByteArray atlas = parse(text).texturePixels();
    const unsigned char* black = pixelAt(atlas, 0, 0);
    EXPECT_EQ(std::vector<int>(black, black + 4), (std::vector<int>{0, 0, 0, 255}));
    const unsigned char* white = pixelAt(atlas, 98, 197);
    // Red 2.0 is clamped to 255, green 0.5 is 127.5 and rounds up to 128, and blue 1 is 255 as it
    // stands.
    EXPECT_EQ(std::vector<int>(white, white + 4), (std::vector<int>{255, 128, 255, 255}));
}

// ---- The third-party files ------------------------------------------------

QString testDataLuts() { return QStringLiteral(KIRAVO_TESTDATA_DIR "/luts"); }

// No fallback title is passed, so a file without a title gives an empty one. A file that cannot be
// opened throws something other than LutFormatError, so the tests do not take it for a fault of
// the format.
LookTable parseFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open " + path.toStdString());
    return LookTable::parseCube(QByteArrayView(file.readAll()));
}

TEST(LutTestFiles, EveryFileLoadsOrFailsWithItsMessage) {
    if (!QDir(testDataLuts()).exists()) GTEST_SKIP() << "no test data at " << testDataLuts().toStdString();
    // An entry that ends in a space is the start of a message and the rest is the quoted line; the
    // others must match whole. A message missing from this list fails the test.
    const QStringList messages = {QStringLiteral("Invalid double"), QStringLiteral("Invalid integer"),
                                  QStringLiteral("Unexpected line: "), QStringLiteral("Bad domain"),
                                  QStringLiteral("Wrong number of entries"), QStringLiteral("Not a .cube file")};
    int files = 0;
    QDirIterator it(testDataLuts(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A text file that lies among the tables and is not one, so it is neither parsed nor
        // counted.
        if (path.endsWith(QStringLiteral("SOURCES.txt"))) continue;
        ++files;
        const QString name = QDir(testDataLuts()).relativeFilePath(path);
        SCOPED_TRACE(name.toStdString());
        // Every .cube there is sound; the .3dl files are another format.
        const bool cube = name.endsWith(QStringLiteral(".cube"));
        try {
            const LookTable table = parseFile(path);
            EXPECT_TRUE(cube) << "a .3dl file parsed";
            // Stops at the first bad value, as a damaged table could otherwise report a failure
            // for each of its entries.
            for (const float v : table.values()) ASSERT_TRUE(std::isfinite(v));
            EXPECT_EQ(table.texturePixels().size(), 156816);
        } catch (const LutFormatError& e) {
            EXPECT_FALSE(cube) << e.what();
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                    [&](const QString& m) { return m.endsWith(QLatin1Char(' ')) ? e.message().startsWith(m) : e.message() == m; }))
                << e.what();
        }
    }
    // Without this the test would pass on a folder that exists but is empty, as the loop would
    // never run.
    EXPECT_GT(files, 20);
}

struct FileCase {
    const char* name;
    const char* file;
    const char* title;
    int size;
    std::vector<Probe> probes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file; }

class LutTestFile : public testing::TestWithParam<FileCase> {};

TEST_P(LutTestFile, GivesTheReferenceOutputs) {
    const FileCase& c = GetParam();
    const QString path = testDataLuts() + QLatin1Char('/') + QString::fromUtf8(c.file);
    // Looked up file by file, so a folder that holds only some of the files still runs the cases
    // it can and skips the others.
    if (!QFile::exists(path)) GTEST_SKIP() << "no test file " << path.toStdString();
    const LookTable table = parseFile(path);
    EXPECT_EQ(table.title().toStdString(), c.title);
    EXPECT_EQ(table.size(), c.size);
    // Twice the tolerance of the hand-made cubes, because the expected values are themselves
    // rounded to about seven digits: 1.022757 may already be off by 0.0000005.
    expectProbes(table, c.probes, 2e-6);
}

// Where the outputs come from: inputs on the grids of both the file and the
// 33-point table agree with the reference evaluator (ociochecklut), printed
// to seven digits. That evaluator interpolates tetrahedrally, so off the
// grid, and through the shaper files (whose cube is read between its
// points), the outputs are trilinear ones worked out by a separate script.
INSTANTIATE_TEST_SUITE_P(
    Lut, LutTestFile,
    testing::Values(
        FileCase{"ShaperAndCubeWithInputRanges", "ocio/resolve_1d3d.cube", "", 33,
                 {{{0, 0, 0}, {0.3, 0.275, 0.25}},
                  {{0.5, 0.5, 0.5}, {0.425, 0.4, 0.375}},
                  {{1, 1, 1}, {0.4625, 0.4625, 0.45}},
                  {{0.25, 0.5, 0.75}, {0.3625, 0.4, 0.41875}}}},
        FileCase{"ShaperToneMapThenCube", "colour/resolve_cube/LogC_Video.cube", "AlexaV3 K1S1 LogC to Video Rec709", 33,
                 {{{0, 0, 0}, {0, 0, 0}},
                  {{0.5, 0.5, 0.5}, {0.5718735, 0.5721349, 0.5995929}},
                  {{1, 1, 1}, {1, 1, 1}},
                  {{0.25, 0.5, 0.75}, {0.008025613, 0.4619292, 0.9534965}},
                  {{0.125, 0.875, 0.375}, {0, 0.9914824, 0.07211658}}}},
        FileCase{"ShaperAndCubeBeyondUnit", "colour/resolve_cube/Three_Dimensional_Table_With_Shaper.cube",
                 "LUT3D with My Shaper", 33,
                 {{{0, 0, 0}, {0.926638, 0.9015761, 0.8973319}},
                  {{0.5, 0.5, 0.5}, {1.022757, 0.6438683, 0.6453379}},
                  {{1, 1, 1}, {1.165729, 0.8529269, 0.8544119}},
                  {{0.25, 0.5, 0.75}, {0.899433, 0.6111924, 0.6779419}},
                  {{0.125, 0.875, 0.375}, {0.7134899, 0.6256391, 0.5566321}}}},
        FileCase{"EntriesUpToTwoAreNotHalved", "ocio/iridas_3d.cube", "A test 3D-LUT.", 33,
                 {{{0, 0, 0}, {0, 0, 0}}, {{0.5, 0.5, 0.5}, {0.5, 0, 1}}, {{1, 1, 1}, {1, 0, 2}}, {{0.25, 0.5, 0.75}, {0.25, 0, 1.5}}}},
        FileCase{"OneDimensionalWithDomain", "ocio/iridas_1d.cube", "", 33,
                 {{{0, 0, 0}, {0.4, -2, -3}}, {{0.5, 0.5, 0.5}, {0.6, -2, 0.6}}, {{1, 1, 1}, {0.8, -2, 3.2}}, {{0.25, 0.5, 0.75}, {0.5, -2, 1}}}},
        FileCase{"Baked17", "ocio-baked/lustre33_as_resolve_cube_17.cube", "", 17,
                 {{{0.5, 0.25, 0.75}, {0.440781, 0.16337, 0.605617}},
                  {{0.125, 0.875, 0.375}, {0, 0.647375, 0.440781}},
                  {{0.3, 0.6, 0.9}, {0, 0.6425826, 0.7364358}},
                  {{0.11, 0.52, 0.77}, {0, 0.4561891, 0.6096034}}}},
        FileCase{"Baked33", "ocio-baked/lustre33_as_resolve_cube_33.cube", "", 33,
                 {{{0.5, 0.25, 0.75}, {0.440781, 0.16337, 0.605617}},
                  {{1, 0, 0.5}, {0.679121, 0, 0.372161}},
                  {{0.3, 0.6, 0.9}, {0, 0.6437549, 0.7368245}},
                  {{0.11, 0.52, 0.77}, {0, 0.4577212, 0.6066478}}}},
        FileCase{"Baked65", "ocio-baked/lustre33_as_resolve_cube_65.cube", "", 65,
                 {{{0.5, 0.25, 0.75}, {0.440781, 0.16337, 0.605617}},
                  {{1, 0, 0.5}, {0.679121, 0, 0.372161}},
                  {{0.3, 0.6, 0.9}, {0, 0.6437704, 0.7366741}},
                  {{0.11, 0.52, 0.77}, {0, 0.4579321, 0.6067499}}}}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(LutTestFiles, AtlasOfATableBeyondTwoIsNotHalved) {
    const QString path = testDataLuts() + QStringLiteral("/ocio/iridas_3d.cube");
    if (!QFile::exists(path)) GTEST_SKIP() << "no test file " << path.toStdString();
    const QByteArray atlas = parseFile(path).texturePixels();
    // Input (1, 1, 1) reads the table at (0.5, 0, 1): outputs (1, 0, 2).
    const unsigned char* corner = pixelAt(atlas, 98, 197);
    // Blue 2 is clamped to 255 and red 1 stays 255. If the table were scaled down by its largest
    // value, red would come out near 128, which is what this pixel would show.
    EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{255, 0, 255, 255}));
    // Input (0.5, 0.5, 0.5) gives (0.5, 0, 1).
    const unsigned char* middle = pixelAt(atlas, (16 % 6) * 33 + 16, (16 / 6) * 33 + 16);
    // The output 0.5 is 127.5, right between two levels, so a tiny error in the float may round it
    // either way.
    EXPECT_NEAR(middle[0], 128, 1);
    EXPECT_EQ(middle[1], 0);
    EXPECT_EQ(middle[2], 255);
}

}  // namespace
