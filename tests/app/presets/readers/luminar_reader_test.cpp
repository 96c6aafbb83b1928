// The Luminar Neo (JSON) and AI (property list) readers on small hand-made
// files, one rule each: no public Luminar presets are at hand.
#include "presets/readers/luminar_reader.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include "../../support/qt_print.h"

#include <gtest/gtest.h>

namespace {

// Just past the count of parts a preset may hold.
constexpr int pastParts = int(PresetLimits::presetParts) + 1;

// A Neo file of one layer with one edit holding the given effects.
QString neo(const QString& effects, const QString& edit = {}, const QString& layer = {}, const QString& root = {}) {
    // The multi-argument arg() fills the four places in one pass, so a percent sign inside a
    // fragment is not taken for a place. The edit, layer and root fragments land before another
    // member and must end in a comma, while the effects fragment goes alone into its list and must
    // not. Left empty, the three optional ones just leave a space.
    return QStringLiteral("{ %4 \"layers_array\": [ { %3 \"edits_array\": [ { %2 \"effects_array\": [ %1 ] } ] } ] }")
        .arg(effects, edit, layer, root);
}

// The body is the inside of one parameter object, such as "name": "Exposure", "value": 1, without
// a trailing comma. The result fits as the effects argument of neo().
QString neoParam(const QString& body) {
    return QStringLiteral("{ \"id\": \"MIPLDevelopCommonEffectID\", \"params_array\": [ { %1 } ] }").arg(body);
}

// The reference points into the preset passed in, so that preset must outlive it.
const LuminarParam& onlyParam(const LuminarPreset& p) {
    // An EXPECT failure does not leave the function, so at() does the guarding below: on an empty
    // list it throws and the test fails, where an index would read past the end.
    EXPECT_EQ(p.effects.size(), 1u);
    EXPECT_EQ(p.effects.at(0).params.size(), 1u);
    return p.effects.at(0).params.at(0).second;
}

TEST(LuminarNeoReader, ReadsEffectsInOrderWithTheirParameters) {
    ImportExtras extras;
    LuminarPreset p = LuminarReader::readNeo(
        neo("{ \"id\": \"MIPLClarityEffect\", \"params_array\": [ {\"name\": \"Clarity\", \"value\": 30}, "
            "{\"name\": \"Amount\", \"value\": \" 12.5 \"}, {\"name\": \"Clarity\", \"value\": 40}, "
            "{\"value\": 1}, 7 ] }, 3, { \"params_array\": [] }",
            {}, {}, "\"name\": \"Soft\","),
        extras);
    EXPECT_EQ(p.name, QStringLiteral("Soft"));
    // Three entries stand in the effects list. The bare number 3 is no object and is left out, so
    // the effect without an id moves up to index 1.
    ASSERT_EQ(p.effects.size(), 2u);
    EXPECT_EQ(p.effects[0].id, "MIPLClarityEffect");
    ASSERT_EQ(p.effects[0].params.size(), 2u);  // the repeat replaced in place; nameless one dropped
    EXPECT_EQ(p.effects[0].params[0].first, "Clarity");
    // Clarity comes first as 30 and third as 40: the later value wins, but stays at index 0, ahead
    // of Amount.
    EXPECT_EQ(p.effects[0].params[0].second.value, 40);
    // A number written as text counts too, once the spaces around it are trimmed.
    EXPECT_EQ(p.effects[0].params[1].second.value, 12.5);
    EXPECT_EQ(p.effects[1].id, "null");  // an effect without an id still counts
    EXPECT_TRUE(p.effects[1].params.empty());
    // Entries that are no effect or no parameter are dropped without a report.
    EXPECT_TRUE(extras.empty());
}

// One parameter and the number it must give. An empty value means the parameter is still listed,
// but without a number.
struct NeoValueCase {
    const char* name;
    QString param;
    std::optional<double> value;
};

// GoogleTest finds this by argument type and prints the row's name in messages, in place of a dump
// of the struct's bytes.
void PrintTo(const NeoValueCase& c, std::ostream* os) { *os << c.name; }

class LuminarNeoValue : public ::testing::TestWithParam<NeoValueCase> {};

TEST_P(LuminarNeoValue, ConvertsTheNumber) {
    ImportExtras extras;
    LuminarPreset p = LuminarReader::readNeo(neo(neoParam(GetParam().param)), extras);
    const auto& value = onlyParam(p).value;
    // ASSERT ends the test when one side has a number and the other has none, so both can be read
    // through the pointer operator below.
    ASSERT_EQ(value.has_value(), GetParam().value.has_value());
    // A rescaled value comes out of floating-point arithmetic, so it is compared within a small
    // margin.
    if (value) { EXPECT_NEAR(*value, *GetParam().value, 1e-9); }
}

// Temperature is treated by its sign: 4.2528 becomes 10, while -10 and 0 pass unchanged. 1e999 is
// too large for a double, yet costs just that number and not the whole file. The lambda makes the
// row names into test names, which must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Values, LuminarNeoValue,
    ::testing::Values(
        NeoValueCase{"PositiveTemperatureRescaled", "\"name\": \"Temperature\", \"value\": 4.2528", 10},
        NeoValueCase{"NegativeTemperatureKept", "\"name\": \"Temperature\", \"value\": -10", -10},
        NeoValueCase{"ZeroTemperatureKept", "\"name\": \"Temperature\", \"value\": 0", 0},
        NeoValueCase{"TextTrimmed", "\"name\": \"Exposure\", \"value\": \"  12.5 \"", 12.5},
        NeoValueCase{"TextNoNumber", "\"name\": \"Exposure\", \"value\": \"twelve\"", std::nullopt},
        NeoValueCase{"TextWithComma", "\"name\": \"Exposure\", \"value\": \"1,5\"", std::nullopt},
        NeoValueCase{"Overflow", "\"name\": \"Exposure\", \"value\": 1e999", std::nullopt},
        NeoValueCase{"TextInfinity", "\"name\": \"Exposure\", \"value\": \"inf\"", std::nullopt},
        NeoValueCase{"Bool", "\"name\": \"Exposure\", \"value\": true", std::nullopt},
        NeoValueCase{"Missing", "\"name\": \"Exposure\"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LuminarNeoReader, OptionalDataGivesCurvesAndTexts) {
    ImportExtras extras;
    // The preset is a temporary that dies at the end of the return statement. The plain auto
    // return type makes a copy of the parameter first; returning the reference from onlyParam()
    // would leave it dangling.
    auto param = [&](const char* body) { return onlyParam(LuminarReader::readNeo(neo(neoParam(body)), extras)); };
    using Points = std::vector<std::pair<double, double>>;
    // The leading entry is not a coordinate. The four after it pair up as x and y: (0, 0) and (1,
    // 1).
    EXPECT_EQ(param("\"name\": \"RGB\", \"opt_data_type\": 1, \"opt_data_value\": [3, 0, 0, 1, 1]").curve,
              (Points{{0, 0}, {1, 1}}));
    // Both the type and a coordinate may be written as text.
    EXPECT_EQ(param("\"name\": \"RGB\", \"opt_data_type\": \"1\", \"opt_data_value\": [3, 0, \"0.5\", 1, 1]").curve,
              (Points{{0, 0.5}, {1, 1}}));
    // After the leading entry come five numbers, so the last has no partner. The result is no
    // curve at all, not the two points that could be paired.
    EXPECT_FALSE(param("\"name\": \"RGB\", \"opt_data_type\": 1, \"opt_data_value\": [2, 0, 0, 1, 1, 0.5]").curve);
    // One coordinate that is no number also costs the whole curve.
    EXPECT_FALSE(param("\"name\": \"RGB\", \"opt_data_type\": 1, \"opt_data_value\": [3, 0, \"x\", 1, 1]").curve);
    // JSON tells 1.0 from 1: the first is a floating-point number, and as a type it is not taken
    // for 1.
    EXPECT_FALSE(param("\"name\": \"RGB\", \"opt_data_type\": 1.0, \"opt_data_value\": [3, 0, 0, 1, 1]").curve);
    // Type 2 with a text puts the text in data and not in curve.
    EXPECT_EQ(param("\"name\": \"Texture\", \"opt_data_type\": 2, \"opt_data_value\": \"Film.cube\"").data,
              QStringLiteral("Film.cube"));
    // The type decides how the value is read: the same text under type 1 gives no data.
    EXPECT_FALSE(param("\"name\": \"Texture\", \"opt_data_type\": 1, \"opt_data_value\": \"Film.cube\"").data);
}

TEST(LuminarNeoReader, LayersEditsMasksAndBlendModes) {
    const QString effect = neoParam("\"name\": \"Exposure\", \"value\": 1");
    // The expected outcome of one file: how many effects remain and which extras are reported, in
    // the order values() gives them.
    struct Case {
        const char* name;
        QString text;
        size_t effects;
        std::vector<ImportExtra> extras;
    };
    // A layer or edit that is switched off goes without a report, whether by false, "false" or 0.
    // An empty object, list or text and null count as no mask, but the number 0 counts as one: the
    // edit is left out and reported as a local adjustment. A blend mode other than 0 keeps the
    // effect and reports it as other.
    const Case cases[] = {
        {"LayerDisabledByText", neo(effect, {}, "\"enabled\": \"false\","), 0, {}},
        {"LayerDisabledByZero", neo(effect, {}, "\"enabled\": 0,"), 0, {}},
        {"LayerNotAlive", neo(effect, {}, "\"alive\": false,"), 0, {}},
        {"LayerEnabledByText", neo(effect, {}, "\"enabled\": \"true\", \"alive\": true,"), 1, {}},
        {"EditDisabled", neo(effect, "\"enabled\": false,"), 0, {}},
        {"EmptyObjectMask", neo(effect, "\"mask\": {},"), 1, {}},
        {"EmptyListMask", neo(effect, "\"mask\": [],"), 1, {}},
        {"EmptyTextMask", neo(effect, "\"mask\": \"\","), 1, {}},
        {"NullMask", neo(effect, "\"mask\": null,"), 1, {}},
        {"NumberMask", neo(effect, "\"mask\": 0,"), 0, {ImportExtra::localAdjustments}},
        {"TextMask", neo(effect, "\"mask\": \"brush\","), 0, {ImportExtra::localAdjustments}},
        {"ObjectMask", neo(effect, "\"mask\": {\"a\": 1},"), 0, {ImportExtra::localAdjustments}},
        {"BlendModeZeroText", neo(effect, "\"blend_mode\": \"0\","), 1, {}},
        {"BlendModeZero", neo(effect, "\"blend_mode\": 0,"), 1, {}},
        {"BlendModeThree", neo(effect, "\"blend_mode\": 3,"), 1, {ImportExtra::other}},
        {"NoLayers", QStringLiteral("{}"), 0, {}},
    };
    for (const Case& c : cases) {
        // Fresh extras for each case, since the reader adds to what it is given and one case's
        // report would show up in the next.
        ImportExtras extras;
        LuminarPreset p = LuminarReader::readNeo(c.text, extras);
        // The loop runs all cases inside one test, so the name is what tells which of them failed.
        EXPECT_EQ(p.effects.size(), c.effects) << c.name;
        EXPECT_EQ(extras.values(), c.extras) << c.name;
    }
}

// Each row is a test name and a file text that must be refused as a whole, unlike the bad values
// above, which cost one parameter at most.
class LuminarNeoReaderFails : public ::testing::TestWithParam<std::pair<const char*, QString>> {};

TEST_P(LuminarNeoReaderFails, WithAFormatError) {
    ImportExtras extras;
    EXPECT_THROW(LuminarReader::readNeo(GetParam().second, extras), PresetFormatError);
}

// EffectsNotList relies on the template: with no effects the list is exactly a bracket, two spaces
// and a bracket, which replace() swaps for a text. DeepJson has 100000 levels, enough to exhaust
// the stack of a recursive parser. The last two rows go past the limit on parts with entries that
// would give no effect, so size alone must refuse them.
INSTANTIATE_TEST_SUITE_P(
    Broken, LuminarNeoReaderFails,
    ::testing::Values(std::pair{"NotJson", QStringLiteral("{ \"layers_array\": ")},
                      std::pair{"RootIsList", QStringLiteral("[]")},
                      std::pair{"LayersNotList", QStringLiteral("{ \"layers_array\": {} }")},
                      std::pair{"EditsNotList", QStringLiteral("{ \"layers_array\": [ { \"edits_array\": 1 } ] }")},
                      std::pair{"EffectsNotList", neo(QString(), QString()).replace("[  ]", "\"x\"")},
                      std::pair{"ParamsNotList", neo("{ \"params_array\": 5 }")},
                      std::pair{"NameNumber", QStringLiteral("{ \"name\": 5 }")},
                      std::pair{"DeepJson", QStringLiteral("[").repeated(100000) + QStringLiteral("]").repeated(100000)},
                      std::pair{"ManyEmptyLists", neo(QStringLiteral("[],").repeated(pastParts) + QStringLiteral("[]"))},
                      std::pair{"ManyNumbers", QStringLiteral("{ \"n\": [") + QStringLiteral("0,").repeated(pastParts) +
                                                   QStringLiteral("0] }")}),
    [](const auto& info) { return std::string(info.param.first); });

// ---- Luminar AI ---------------------------------------------------------

QString plist(const QString& dict) {
    // The document type line names the usual DTD but declares no entities, and files with it must
    // be read; compare the EntityBomb row below.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>%1</dict></plist>")
        .arg(dict);
}

// The body holds complete key and value pairs placed before the Effects key. With both arguments
// empty this is still a valid layer, one without effects.
QString layer(const QString& body, const QString& effects) {
    return QStringLiteral("<dict>%1<key>Effects</key><array>%2</array></dict>").arg(body, effects);
}

// Empty params give an empty Parameters dictionary, and the effect still counts by its identifier.
QString aiEffect(const QString& id, const QString& params) {
    return QStringLiteral("<dict><key>Identifier</key><string>%1</string><key>Parameters</key><dict>%2</dict></dict>")
        .arg(id, params);
}

const QString exposure = aiEffect("MIPLDevelopCommonEffectID",
                                  "<key>Exposure</key><dict><key>Value</key><real>1</real></dict>");

TEST(LuminarAiReader, ReadsNameLayersAndSublayersDepthFirst) {
    ImportExtras extras;
    // The identifiers Inner and Second exist to show the order; their effects have no parameters.
    const QString inner = layer({}, aiEffect("Inner", {}));
    LuminarPreset p = LuminarReader::readAi(
        plist("<key>name</key><string>Golden</string><key>AdjustmentLayers</key><array>" +
              layer("<key>Sublayers</key><dict><key>AdjustmentLayers</key><array>" + inner + "</array></dict>",
                    exposure) +
              layer({}, aiEffect("Second", {})) + "</array>"),
        extras);
    EXPECT_EQ(p.name, QStringLiteral("Golden"));
    // A layer's own effects come first, then those of its sublayers, then the next layer beside
    // it. Reading level by level would put Second before Inner.
    ASSERT_EQ(p.effects.size(), 3u);
    EXPECT_EQ(p.effects[0].id, "MIPLDevelopCommonEffectID");
    EXPECT_EQ(p.effects[1].id, "Inner");
    EXPECT_EQ(p.effects[2].id, "Second");
    EXPECT_EQ(p.effects[0].params.at(0).second.value, 1);
}

TEST(LuminarAiReader, DisabledAndLocalLayersHideTheirSublayers) {
    ImportExtras extras;
    // The sublayer is enabled and has an effect of its own, so entering it by mistake would raise
    // the effect count.
    const QString sub = "<key>Sublayers</key><dict><key>AdjustmentLayers</key><array>" + layer({}, exposure) +
                        "</array></dict>";
    // The first layer is off and the second is local, each with an own effect and a sublayer. The
    // third has the integer 0 for Enabled, which does not switch it off here, although a 0 does so
    // in a Neo file.
    LuminarPreset p = LuminarReader::readAi(
        plist("<key>AdjustmentLayers</key><array>" + layer("<key>Enabled</key><false/>" + sub, exposure) +
              layer("<key>LocalAdjustment</key><true/>" + sub, exposure) +
              layer("<key>Enabled</key><integer>0</integer><key>BlendModeIdentifier</key><string>Screen</string>",
                    exposure) +
              "</array>"),
        extras);
    EXPECT_EQ(p.effects.size(), 1u);  // only the last layer: 0 is not false
    // The local layer gives the first entry and the Screen blend mode the second. The disabled
    // layer adds nothing.
    EXPECT_EQ(extras.values(), (std::vector{ImportExtra::localAdjustments, ImportExtra::other}));
}

TEST(LuminarAiReader, ParameterValuesCurvesAndLutPaths) {
    ImportExtras extras;
    LuminarPreset p = LuminarReader::readAi(
        plist("<key>AdjustmentLayers</key><array>" +
              layer({}, aiEffect("MIPLLUTMappingEffect",
                                 "<key>Both</key><dict><key>NormalizedValue</key><real>0.25</real>"
                                 "<key>Value</key><real>25</real></dict>"
                                 "<key>OnlyValue</key><dict><key>Value</key><string> 7 </string></dict>"
                                 "<key>Bad</key><dict><key>NormalizedValue</key><string>x</string>"
                                 "<key>Value</key><integer>3</integer></dict>"
                                 "<key>Texture</key><dict><key>OptionalData</key><dict>"
                                 "<key>MPParameterOptionalDataPathKey</key><string>Film.cube</string></dict></dict>"
                                 "<key>Name</key><dict><key>OptionalData</key><string>Plain.cube</string></dict>"
                                 "<key>RGB</key><dict><key>OptionalDataType</key><integer>1</integer>"
                                 "<key>OptionalData</key><array><integer>3</integer><real>0</real><real>0.1</real>"
                                 "<real>1</real><string>0.9</string></array></dict>"
                                 "<key>NotAParam</key><string>x</string>")) +
              "</array>"),
        extras);
    ASSERT_EQ(p.effects.size(), 1u);
    const LuminarParams& params = p.effects[0].params;
    // Seven keys give six parameters: NotAParam holds a text where a dictionary is needed. The
    // rest keep the file's order, which the indexes below depend on.
    ASSERT_EQ(params.size(), 6u);
    // With both present, NormalizedValue goes before Value: 0.25, not 25.
    EXPECT_EQ(params[0].second.value, 0.25);
    EXPECT_EQ(params[1].second.value, 7);
    // A NormalizedValue that is no number does not end the search: Value is tried next and gives
    // 3.
    EXPECT_EQ(params[2].second.value, 3);
    // The path may sit in a dictionary under its own key, or, as in the next check, be the
    // optional data itself.
    EXPECT_EQ(params[3].second.data, QStringLiteral("Film.cube"));
    EXPECT_EQ(params[4].second.data, QStringLiteral("Plain.cube"));
    // The list is read as in Neo files: the leading 3 is left out, and the rest pair up as (0,
    // 0.1) and (1, 0.9), with 0.9 given as text.
    EXPECT_EQ(params[5].second.curve, (std::vector<std::pair<double, double>>{{0, 0.1}, {1, 0.9}}));
    EXPECT_FALSE(params[5].second.data);
}

TEST(LuminarAiReader, RepeatedKeysKeepTheirPlaceAndTakeTheLaterValue) {
    ImportExtras extras;
    // The second name replaces the first though another key stands between them. The text at the
    // end has no key before it and must not make the file fail.
    LuminarPreset p = LuminarReader::readAi(
        plist("<key>name</key><string>First</string><key>AdjustmentLayers</key><array/>"
              "<key>name</key><string>Later</string><string>unpaired</string>"),
        extras);
    EXPECT_EQ(p.name, QStringLiteral("Later"));
}

class LuminarAiReaderFails : public ::testing::TestWithParam<std::pair<const char*, QString>> {};

TEST_P(LuminarAiReaderFails, WithAFormatError) {
    ImportExtras extras;
    EXPECT_THROW(LuminarReader::readAi(GetParam().second, extras), PresetFormatError);
}

// Builds the layers from the inside out, giving depth + 1 of them. Each turn wraps the text in two
// dictionaries and an array, so 200 turns nest about 600 elements.
QString deepLayers(int depth) {
    QString s = layer({}, {});
    for (int i = 0; i < depth; ++i)
        s = layer("<key>Sublayers</key><dict><key>AdjustmentLayers</key><array>" + s + "</array></dict>", {});
    return plist("<key>AdjustmentLayers</key><array>" + s + "</array>");
}

// EntityBomb is refused for declaring an entity, even though nothing uses it and the dictionary is
// empty. DeepLayers nests through real sublayers and DeepArrays through plain arrays, so both ways
// down are covered. ManyEmptyElements puts its elements under a key that means nothing to these
// tests: they count towards the limit on parts all the same.
INSTANTIATE_TEST_SUITE_P(
    Broken, LuminarAiReaderFails,
    ::testing::Values(
        std::pair{"TopIsArray", QStringLiteral("<plist><array><string>a</string></array></plist>")},
        std::pair{"NoTopElement", QStringLiteral("<plist version=\"1.0\"> </plist>")},
        std::pair{"NotXml", QStringLiteral("<plist><dict>")},
        std::pair{"EffectsNotList", plist("<key>AdjustmentLayers</key><array><dict><key>Effects</key>"
                                          "<string>x</string></dict></array>")},
        std::pair{"NameNotText", plist("<key>name</key><integer>4</integer>")},
        std::pair{"EntityBomb", QStringLiteral("<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><dict/></plist>")},
        std::pair{"DeepLayers", deepLayers(200)},
        std::pair{"DeepArrays", QStringLiteral("<plist>") + QStringLiteral("<array>").repeated(300) +
                                    QStringLiteral("</array>").repeated(300) + QStringLiteral("</plist>")},
        std::pair{"ManyEmptyElements",
                  plist(QStringLiteral("<key>a</key><array>") + QStringLiteral("<true/>").repeated(pastParts) +
                        QStringLiteral("</array>"))}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
