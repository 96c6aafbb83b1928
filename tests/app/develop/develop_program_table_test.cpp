// The develop program and the tables it is fed from: the program reads every
// float by the name the uniform table gives it and by no bare offset, the
// names sit at the offsets the 64-float contract fixes, and every field with
// a slider changes floats that the program reads.
#include "develop/develop_shader.h"
#include "develop/develop_uniforms.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>
#include <string>

// The program's resource belongs to the develop library; registering it must
// happen outside any namespace.
static QString programSource() {
    Q_INIT_RESOURCE(shaders);
    QFile file(QStringLiteral(":/shaders/develop.frag"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

namespace {

using nlohmann::json;

// The program without its comments: a name only in a comment is not read.
QString programCode() {
    QString code = programSource();
    code.remove(QRegularExpression(QStringLiteral("//[^\n]*")));
    code.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    return code;
}

bool reads(const QString& code, std::string_view name) {
    const QString word = QString::fromLatin1(name.data(), qsizetype(name.size()));
    return code.contains(QRegularExpression(QStringLiteral("\\b") + word + QStringLiteral("\\b")));
}

TEST(DevelopProgramSource, ReadsEveryFloatByNameAndNoneByOffset) {
    const QString code = programCode();
    ASSERT_FALSE(code.isEmpty()) << "the program is bundled with the develop library";
    for (const DevelopUniformInfo& u : developUniforms) EXPECT_TRUE(reads(code, u.glslName)) << u.glslName;
    // The one mention of the array is its declaration; any look[n] beside it
    // would bypass the names.
    EXPECT_EQ(code.count(QRegularExpression(QStringLiteral("\\blook\\s*\\["))), 1);
    EXPECT_TRUE(code.contains(QStringLiteral("uniform float look[64];")));
}

TEST(DevelopProgramSource, TestsTheStagesByTheirNames) {
    const QString code = programCode();
    for (const char* stage : {"NOISE_STAGE", "SHARPEN_STAGE", "TEXTURE_STAGE", "CLARITY_STAGE", "DEHAZE_STAGE",
                              "TONE_STAGE", "VIBRANCE_STAGE", "CURVES_STAGE", "MIXER_STAGE", "GRADE_STAGE",
                              "LUT_STAGE", "VIGNETTE_STAGE", "GRAIN_STAGE"})
        EXPECT_TRUE(reads(code, stage)) << stage;
    EXPECT_FALSE(code.contains(QRegularExpression(QStringLiteral("#define\\s+\\w+_STAGE\\b"))))
        << "the stage bits come from the table";
}

// The defines the loader puts before the program place each name where the
// 64-float contract has it.
struct DefineCase {
    const char* name;
    const char* define;
};

void PrintTo(const DefineCase& c, std::ostream* os) { *os << c.name; }

class UniformDefine : public ::testing::TestWithParam<DefineCase> {};

TEST_P(UniformDefine, PlacesTheNameAtItsContractOffset) {
    const QByteArray defines = uniformDefines();
    EXPECT_TRUE(defines.contains(QByteArray(GetParam().define) + "\n")) << defines.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Contract, UniformDefine,
    ::testing::Values(DefineCase{"FirstFloatIsTheDestinationWidth", "#define DEST_W look[0]"},
                      DefineCase{"DevicePixelIsAPair", "#define DEVICE_PX vec2(look[8], look[9])"},
                      DefineCase{"ExposureAfterTheTwoRadii", "#define EXPOSURE look[20]"},
                      DefineCase{"GainsAreThreeFloats", "#define WB_GAINS vec3(look[28], look[29], look[30])"},
                      DefineCase{"WheelsAreFourFloatsEach", "#define GRADE_MIDTONES vec4(look[40], look[41], look[42], look[43])"},
                      DefineCase{"VignetteAfterTheWheels", "#define VIGNETTE look[52]"},
                      DefineCase{"LastFloatIsTheAtlasExtent", "#define LUT_EXTENT look[63]"},
                      DefineCase{"StageBitsInOrder", "#define TONE_STAGE 5"},
                      DefineCase{"AllThirteenStages", "#define ALL_STAGES 8191"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- every slider's field reaches the program ----

// One value a slider sets: a real field, or an element of a mixer list or a
// wheel.
struct Element {
    const DevelopFieldInfo* field;
    int index;  // band or wheel component; -1 for a real
};

void PrintTo(const Element& e, std::ostream* os) {
    *os << e.field->name;
    if (e.index >= 0) *os << "[" << e.index << "]";
}

std::vector<Element> sliderElements() {
    std::vector<Element> elements;
    for (const DevelopFieldInfo& f : developFields) {
        if (!f.hasSlider()) continue;
        switch (f.kind) {
        case DevelopFieldKind::mixer:
            for (int band = 0; band < int(colorBands.size()); ++band) elements.push_back({&f, band});
            break;
        case DevelopFieldKind::wheel:
            for (int c = 0; c < int(gradeWheelComponents.size()); ++c) elements.push_back({&f, c});
            break;
        default: elements.push_back({&f, -1});
        }
    }
    return elements;
}

// Halfway from the default to an end of the slider: a value the slider
// reaches, and not an end that means the same as the default (hue 360).
double movedValue(double def, double low, double high) { return def != high ? (def + high) / 2 : (def + low) / 2; }

std::set<std::string> changedFloats(const DevelopSettings& a, const DevelopSettings& b) {
    const QRectF shown(0, 0, 600, 400);
    const QRectF source(0, 0, 3000, 2000);
    const auto ua = DevelopShader::uniforms(shown, QSize(3000, 2000), a, 1, source, true);
    const auto ub = DevelopShader::uniforms(shown, QSize(3000, 2000), b, 1, source, true);
    std::set<std::string> names;
    for (const DevelopUniformInfo& u : developUniforms)
        for (int i = u.offset; i < u.offset + u.count; ++i)
            if (ua[i] != ub[i]) names.insert(std::string(u.glslName));
    return names;
}

class SliderField : public ::testing::TestWithParam<Element> {};

TEST_P(SliderField, ChangesFloatsThatTheProgramReads) {
    const Element& e = GetParam();
    const std::string key(e.field->key);
    // A LUT amount is drawn only with a LUT; a hue only with some saturation.
    json base = DevelopSettings().withLut(QStringLiteral("0123456789abcdef")).toJson();
    json moved = base;
    switch (e.field->kind) {
    case DevelopFieldKind::mixer: moved[key][e.index] = movedValue(e.field->def, e.field->low, e.field->high); break;
    case DevelopFieldKind::wheel: {
        if (e.index == 0) base[key][1] = moved[key][1] = 50;
        const GradeWheelComponent& c = gradeWheelComponents[std::size_t(e.index)];
        moved[key][e.index] = movedValue((GradeWheel{}.*c.get)(), c.low, c.high);
        break;
    }
    default: break;
    }
    DevelopSettings before = DevelopSettings::fromJson(base);
    DevelopSettings after = DevelopSettings::fromJson(moved);
    if (e.index < 0) after = before.withReal(e.field->id, movedValue(e.field->def, e.field->low, e.field->high));
    ASSERT_FALSE(after == before);

    const std::set<std::string> floats = changedFloats(before, after);
    EXPECT_FALSE(floats.empty()) << "the field reaches none of the program's floats";
    const QString code = programCode();
    for (const std::string& name : floats) EXPECT_TRUE(reads(code, name)) << name << " is written but not read";
}

INSTANTIATE_TEST_SUITE_P(Table, SliderField, ::testing::ValuesIn(sliderElements()), [](const auto& info) {
    std::string name(info.param.field->name);
    if (info.param.index >= 0) name += std::to_string(info.param.index);
    return name;
});

}  // namespace
