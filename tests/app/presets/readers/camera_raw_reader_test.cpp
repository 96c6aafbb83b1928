// The XMP and lrtemplate readers: what reaches the settings map, the name
// and group, and hostile text that must fail cleanly.
#include "presets/readers/camera_raw_reader.h"
#include "presets/readers/lua_table.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include "../../support/qt_print.h"

#include <gtest/gtest.h>

namespace {

// Feeds literal XMP and lrtemplate texts to CameraRawReader and checks the settings map, name and
// group that come out, before anything interprets the values. xmp() wraps a fragment in the usual
// RDF frame with crs bound to the camera raw schema: attributes go on the rdf:Description,
// elements inside it. text() then flattens a map value into a string that can be compared. Sound
// input is tested one feature at a time, while the parameterised suites hold input that must end
// in a PresetFormatError. The last tests call LuaReader directly, below the level of a whole
// template.
QString xmp(const QString& description, const QString& attributes = {}, const QString& ns = {}) {
    return QStringLiteral(
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" %3 xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" %1>%2"
               "</rdf:Description></rdf:RDF></x:xmpmeta>")
        .arg(attributes, description, ns);
}

// Gives each kind of value a distinct text, so a wrong kind fails as a plain string comparison. A
// list is joined with "|" because its points contain commas themselves: two curve points become
// "0, 0|255, 255".
QString text(const CameraRawSettings& map, const char* key) {
    const CameraRawValue* v = map.find(QString::fromUtf8(key));
    if (!v) return QStringLiteral("<missing>");
    if (auto s = std::get_if<QString>(v)) return *s;
    if (std::holds_alternative<CameraRawNested>(*v)) return QStringLiteral("<nested>");
    // The last kind left; std::get would throw if the variant held anything else.
    return std::get<QStringList>(*v).join(u'|');
}

TEST(XmpReader, AttributesAndElementsGiveSettingsAsWritten) {
    // One document with every form a setting can take: attribute, list, language alternative,
    // nested description and plain element text.
    CameraRawPreset p = CameraRawReader::readXmp(xmp(
        "<crs:ToneCurvePV2012><rdf:Seq><rdf:li> 0, 0 </rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>"
        "<crs:Name><rdf:Alt><rdf:li xml:lang=\"x-default\"> Warm Look </rdf:li></rdf:Alt></crs:Name>"
        "<crs:Group><rdf:Alt><rdf:li>Portraits</rdf:li></rdf:Alt></crs:Group>"
        "<crs:Look><rdf:Description crs:Name=\"Film Profile\" crs:Amount=\"0.5\"/></crs:Look>"
        "<crs:Treatment> Color </crs:Treatment>"
        "<crs:PaintBasedCorrections><rdf:Seq><rdf:li><rdf:Description crs:What=\"x\"/></rdf:li></rdf:Seq>"
        "</crs:PaintBasedCorrections>",
        "crs:Exposure2012=\"+0.50\" crs:Contrast2012=\"-13\""));
    EXPECT_EQ(text(p.settings, "Exposure2012"), "+0.50");  // the "+" is the mapping's to drop
    EXPECT_EQ(text(p.settings, "Contrast2012"), "-13");
    // The first point is written with spaces around it, so this also shows that list items are
    // trimmed.
    EXPECT_EQ(text(p.settings, "ToneCurvePV2012"), "0, 0|255, 255");
    EXPECT_EQ(p.name, QStringLiteral("Warm Look"));
    EXPECT_EQ(p.group, QStringLiteral("Portraits"));
    // As an element the name goes to p.name alone and is not repeated among the settings.
    EXPECT_FALSE(p.settings.contains(QStringLiteral("Name")));
    EXPECT_EQ(text(p.settings, "Look"), "<nested>");
    // The Look itself is only marked as nested, but its Name attribute is lifted out under a key
    // of its own, so the profile's name is not lost.
    EXPECT_EQ(text(p.settings, "LookName"), "Film Profile");
    EXPECT_FALSE(p.settings.contains(QStringLiteral("Amount")));  // inside the Look
    EXPECT_EQ(text(p.settings, "Treatment"), "Color");
    EXPECT_EQ(text(p.settings, "PaintBasedCorrections"), "<nested>");
    // Keys in the order first met: attributes of an element before its children.
    EXPECT_EQ(p.settings.entries().front().first, "Exposure2012");
}

// The counterpart of the element form above: written as an attribute, Name stays in the map and
// leaves p.name unset.
TEST(XmpReader, NameAttributeIsASettingNotThePresetName) {
    CameraRawPreset p = CameraRawReader::readXmp(xmp({}, "crs:Name=\"Attr\""));
    EXPECT_FALSE(p.name);
    EXPECT_EQ(text(p.settings, "Name"), "Attr");
}

TEST(XmpReader, PrefixesBoundToTheSchemaCountAndOthersDoNot) {
    // "cr" is bound to the schema on an inner element, after its first use;
    // "zz" is bound elsewhere; "crs" counts even when never declared.
    const QString doc = QStringLiteral(
        "<a cr:One=\"1\" zz:Two=\"2\" xmlns:zz=\"urn:other\">"
        "<b xmlns:cr=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Three=\"3\"/></a>");
    // XML would bind "cr" only from <b> inwards. The reader goes by the prefix across the whole
    // document, so One on the outer element counts although its binding comes later.
    CameraRawPreset p = CameraRawReader::readXmp(doc);
    EXPECT_EQ(text(p.settings, "One"), "1");
    EXPECT_EQ(text(p.settings, "Three"), "3");
    EXPECT_FALSE(p.settings.contains(QStringLiteral("Two")));
}

// Sound XML without camera raw settings is no error: the caller gets an empty map and has to check
// for it.
TEST(XmpReader, DocumentWithoutSettingsGivesAnEmptyMap) {
    EXPECT_TRUE(CameraRawReader::readXmp(QStringLiteral("<x><y a=\"1\">t</y></x>")).settings.empty());
}

// Covers both ways of being empty: an item of only a space, which trimming empties, and an item
// without any text node. Neither may become a preset with a blank name.
TEST(XmpReader, EmptyNameAndGroupCountAsNone) {
    CameraRawPreset p = CameraRawReader::readXmp(
        xmp("<crs:Name><rdf:Alt><rdf:li> </rdf:li></rdf:Alt></crs:Name><crs:Group><rdf:Alt><rdf:li/></rdf:Alt></crs:Group>"));
    EXPECT_FALSE(p.name);
    EXPECT_FALSE(p.group);
}

struct HostileXml {
    const char* name;
    QString text;
};

void PrintTo(const HostileXml& c, std::ostream* os) { *os << c.name; }

class XmpReaderRefuses : public ::testing::TestWithParam<HostileXml> {};

// The depth and count cases run here too, so what the reader throws past a limit must be a
// PresetFormatError or derive from it.
TEST_P(XmpReaderRefuses, WithAFormatError) {
    EXPECT_THROW(CameraRawReader::readXmp(GetParam().text), PresetFormatError);
}

// Each entity is ten of the one before it: l1 is 10 times "lol", l2 is 100 times, and l9 is
// 1,000,000,000 times, about 3 GB from a text of well under a kilobyte. It has to be refused
// before it is expanded.
QString billionLaughs() {
    QString dtd = QStringLiteral("<!DOCTYPE x [<!ENTITY l0 \"lol\">");
    for (int i = 1; i < 10; ++i)
        dtd += QStringLiteral("<!ENTITY l%1 \"%2\">").arg(i).arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10));
    // Used in an attribute that is a real setting, so the reader cannot pass the value over as
    // foreign.
    return dtd + QStringLiteral("]><x crs:Exposure2012=\"&l9;\"/>");
}

// Balanced, so only the depth can be at fault: nested(2) is <a><a></a></a>. The tests use 300 as
// too deep and 250 as still allowed.
QString nested(int depth) { return QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth); }

// Just past the count of parts a preset may hold: a few hundred kilobytes
// that the reader would otherwise keep as hundreds of thousands of elements.
constexpr int pastParts = int(PresetLimits::presetParts) + 1;

// In ManyAttributes each element brings three parts, itself and two attributes, so a third of the
// count plus one is enough to pass the limit. The elements alone would stay far below it, so the
// case fails if attributes are not counted.
INSTANTIATE_TEST_SUITE_P(
    Hostile, XmpReaderRefuses,
    ::testing::Values(HostileXml{"EntityBomb", billionLaughs()},
                      HostileXml{"ExternalEntity", QStringLiteral("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>")},
                      HostileXml{"UndeclaredEntity", QStringLiteral("<x>&nothing;</x>")},
                      HostileXml{"TooDeep", nested(300)},
                      HostileXml{"ManyEmptyElements", xmp(QStringLiteral("<a/>").repeated(pastParts))},
                      HostileXml{"ManyAttributes",
                                 QStringLiteral("<x>") + QStringLiteral("<a b=\"\" c=\"\"/>").repeated(pastParts / 3 + 1) +
                                     QStringLiteral("</x>")},
                      HostileXml{"Unclosed", QStringLiteral("<x crs:A=\"1\"><y>")},
                      HostileXml{"Empty", QString()},
                      HostileXml{"NotXml", QStringLiteral("{\"format\": \"kiravo-presets\"}")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmpReader, DeepButAllowedNestingAndOddNamesStillRead) {
    // Keeps the depth limit from being tightened unnoticed to where it would refuse this.
    EXPECT_NO_THROW(CameraRawReader::readXmp(nested(250)));
    // Invalid UTF-8 decodes to U+FFFD, which XML allows in names and values.
    QByteArray bytes("<x crs:Ex\xff" "posure=\"1\" crs:Tint=\"\xc3\x28\"/>");
    // Goes through PresetText::decode because readXmp takes a QString; the broken bytes are
    // replaced there, before the XML is parsed.
    CameraRawPreset p = CameraRawReader::readXmp(PresetText::decode(bytes));
    ASSERT_EQ(p.settings.size(), 2u);
    EXPECT_EQ(p.settings.entries()[0].first, QString::fromUtf16(u"Ex\uFFFDposure"));
    // 0xC3 opens a two-byte sequence that 0x28, a "(", cannot continue. Only the start is checked,
    // which leaves open what follows the replacement character.
    EXPECT_TRUE(text(p.settings, "Tint").startsWith(QChar(0xFFFD)));
}

// ---- lrtemplate --------------------------------------------------------

TEST(LrTemplateReader, ReadsTitleAndSettingsAsText) {
    // Numbers, booleans and strings all arrive as text, so the map has the same form as one read
    // from XMP.
    CameraRawPreset p = CameraRawReader::readLrTemplate(QStringLiteral(
        "s = { title = ZSTR '$$$/Presets/Warm=Warm Look', value = { settings = { Exposure2012 = 0.5, "
        "ToneCurvePV2012 = { 0, 0, 255, 255, 128 }, Look = { Name = 'x' }, Gone = nil, AutoTone = true, "
        "Large = 1.5e3, Tiny = -.25, Huge = 1e999, Id = ZSTR \"a\\\"b\" } } }"));
    // A ZSTR holds a translation key and a default text, and the name is the part after the "=".
    EXPECT_EQ(p.name, QStringLiteral("Warm Look"));
    EXPECT_EQ(text(p.settings, "Exposure2012"), "0.5");
    EXPECT_EQ(text(p.settings, "ToneCurvePV2012"), "0, 0|255, 255");  // the unpaired 128 is dropped
    EXPECT_EQ(text(p.settings, "Look"), "<nested>");
    // Unlike in XMP, a Look table's name is not lifted out.
    EXPECT_FALSE(p.settings.contains(QStringLiteral("LookName")));
    EXPECT_FALSE(p.settings.contains(QStringLiteral("Gone")));
    EXPECT_EQ(text(p.settings, "AutoTone"), "true");
    // The number is parsed and written anew, so 1.5e3 comes out as 1500 and -.25 gains its leading
    // zero.
    EXPECT_EQ(text(p.settings, "Large"), "1500");
    EXPECT_EQ(text(p.settings, "Tiny"), "-0.25");
    EXPECT_FALSE(p.settings.contains(QStringLiteral("Huge")));  // no number: nil
    EXPECT_EQ(text(p.settings, "Id"), "a\"b");
}

TEST(LrTemplateReader, CommentsSeparatorsAndBracketedKeys) {
    // The settings are parted by a semicolon, by nothing at all and by spaces inside the brackets,
    // and the comments stand both before and inside the table. Each of these must leave the next
    // key readable.
    CameraRawPreset p = CameraRawReader::readLrTemplate(QStringLiteral(
        "-- a comment\ns = {\n -- another\n internalName = \"Plain\"; value = { settings = {\n"
        " [\"Exposure2012\"] = 1; [ \"Contrast2012\" ] = -20 Blacks2012 = 3 } } }"));
    // With no title in the template, internalName supplies the name.
    EXPECT_EQ(p.name, QStringLiteral("Plain"));
    EXPECT_EQ(text(p.settings, "Exposure2012"), "1");
    EXPECT_EQ(text(p.settings, "Contrast2012"), "-20");
    EXPECT_EQ(text(p.settings, "Blacks2012"), "3");
}

// A list of tables must not be taken for a list of points, which is also written as a table
// without keys.
TEST(LrTemplateReader, LocalCorrectionsListOfTablesIsAStructure) {
    CameraRawPreset p = CameraRawReader::readLrTemplate(QStringLiteral(
        "s = { value = { settings = { GradientBasedCorrections = { { What = 'Correction' }, { What = 'x' } } } } }"));
    EXPECT_EQ(text(p.settings, "GradientBasedCorrections"), "<nested>");
}

TEST(LrTemplateReader, TextWithoutSettingsTableGivesNothing) {
    // Each text is readable as far as it goes but has no settings table where one is looked for,
    // which is no error. In the last one even the title is not taken, because settings is a
    // number.
    for (const char* source : {"no table here", "s = { value = { } }", "s = { value = 3 }", "s = { 1, 2 }",
                               "s = { title = 'T', value = { settings = 5 } }"}) {
        CameraRawPreset p = CameraRawReader::readLrTemplate(QString::fromUtf8(source));
        EXPECT_TRUE(p.settings.empty()) << source;
        EXPECT_FALSE(p.name) << source;
    }
}

struct LuaFailure {
    const char* name;
    QString text;
    // Compared in full, so changing the wording in the reader means changing it here too.
    std::string message;
};

void PrintTo(const LuaFailure& c, std::ostream* os) { *os << c.name; }

class LrTemplateReaderFails : public ::testing::TestWithParam<LuaFailure> {};

TEST_P(LrTemplateReaderFails, WithTheReadersMessage) {
    // Written out because EXPECT_THROW would not show the message. An exception of another type is
    // not caught here and fails the test by itself.
    try {
        CameraRawReader::readLrTemplate(GetParam().text);
        FAIL() << "no error";
    } catch (const PresetFormatError& e) {
        EXPECT_EQ(e.what(), GetParam().message);
    }
}

// The 300 braces of TooDeep are never closed either, so the depth has to be checked on the way in:
// otherwise the message would be "Unclosed table". ManyEmptyTables holds no plain values at all,
// which shows that the tables themselves are counted.
INSTANTIATE_TEST_SUITE_P(
    Broken, LrTemplateReaderFails,
    ::testing::Values(LuaFailure{"EndsInsideTable", QStringLiteral("s = { value = { settings = {"), "Unclosed table"},
                      LuaFailure{"EndsWhereValueExpected", QStringLiteral("s = { value ="), "Unexpected end"},
                      LuaFailure{"NumericBracketKey", QStringLiteral("s = { [1] = 2 }"), "Unexpected \"[\""},
                      LuaFailure{"StrayOperator", QStringLiteral("s = { a = = }"), "Unexpected \"=\""},
                      LuaFailure{"TooDeep", QStringLiteral("s = ") + QStringLiteral("{").repeated(300),
                                 "Tables nested too deeply"},
                      LuaFailure{"ManyEmptyTables",
                                 QStringLiteral("s = { value = { settings = { ") + QStringLiteral("{},").repeated(pastParts) +
                                     QStringLiteral(" } } }"),
                                 "Too many values"},
                      LuaFailure{"ManyValues",
                                 QStringLiteral("s = { value = { settings = { ") + QStringLiteral("1,").repeated(pastParts) +
                                     QStringLiteral(" } } }"),
                                 "Too many values"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LuaReader, UnclosedStringRunsToTheEndAndALastBackslashIsItself) {
    // The C++ escape makes this five characters: a quote, abc and one backslash. The backslash has
    // nothing after it to escape, and reading on for it would run past the end.
    const QString open = QStringLiteral("'abc\\");
    LuaReader reader(open, 0);
    EXPECT_EQ(*reader.value().string(), QStringLiteral("abc\\"));
    // Position 5, the length of the text: the reader stops at the end and not behind it.
    EXPECT_EQ(reader.position(), open.size());
    // Inside a table the string swallows the closing brace.
    EXPECT_THROW(CameraRawReader::readLrTemplate(QStringLiteral("s = { title = 'open }")), PresetFormatError);
}

TEST(LuaReader, EscapesAndIdentifiers) {
    const QString source = QStringLiteral("{ 'a\\nb\\tc\\q', Bare, -2, 12345678901234567890 }");
    LuaValue v = LuaReader(source, 0).value();
    const LuaList& list = *v.list();
    ASSERT_EQ(list.size(), 4u);
    // \n and \t become the control characters, while an unknown escape such as \q drops its
    // backslash and keeps the letter.
    EXPECT_EQ(*list[0].string(), QStringLiteral("a\nb\tcq"));
    // A bare word is taken as a string of its own name, not looked up as a variable.
    EXPECT_EQ(*list[1].string(), QStringLiteral("Bare"));
    EXPECT_EQ(std::get<int64_t>(list[2].value), -2);
    // The largest int64_t is 9223372036854775807, so this number falls back to a double and loses
    // its last digits instead of wrapping round.
    EXPECT_DOUBLE_EQ(std::get<double>(list[3].value), 12345678901234567890.0);  // too large for an integer
}

}  // namespace
