// The Camera Raw mapping: settings by name into one develop look, the
// extras it notes, the mends, and real presets with the values they
// must give.
#include "presets/camera_raw_presets.h"
#include "presets/readers/preset_text.h"

#include "../support/dutch_locale.h"

#include <QDir>
#include <QFile>

#include "../support/qt_print.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a settings map from literal pairs, set in the order given. A value may be text, a list of
// texts or a nested structure, and the tests use the wrong kind on purpose in places.
CameraRawSettings map(std::initializer_list<std::pair<const char*, CameraRawValue>> entries) {
    CameraRawSettings m;
    for (const auto& [k, v] : entries) m.set(QString::fromUtf8(k), v);
    return m;
}

// Runs the whole mapping. Without an extras pointer the notes go to a local that is dropped, so
// tests that look only at values need not declare one.
DevelopSettings mapped(const CameraRawSettings& m, ImportExtras* extras = nullptr) {
    ImportExtras local;
    return CameraRawPresets::lightroomSettings(m, extras ? *extras : local);
}

// The expected temperature shift for a Kelvin value: the base-2 logarithm of its ratio to 5500,
// divided by 1.3 and scaled by 100. 5500 gives 0 and 6500 about 18.5. It does not clamp, so cases
// beyond -100 to 100 write the limit out instead of calling it.
double kelvin(double k) { return 100 * std::log2(k / 5500) / 1.3; }

TEST(CameraRawMapping, EmptyMapIsNeutralAndNotesNothing) {
    ImportExtras extras;
    EXPECT_TRUE(mapped({}, &extras).isNeutral());
    EXPECT_TRUE(extras.empty());
}

// Each setting has its own range and default, so the rows pair one kind of bad or extreme text
// with one setting: past the top, below the bottom, not a number, overflowing, or not text at all.
TEST(CameraRawMapping, DirectValuesAreReadClampedAndDefaulted) {
    const DevelopSettings s = mapped(map({{"Exposure2012", QString("+1.50")},
                                          {"Contrast2012", QString("-130")},
                                          {"Clarity2012", QString("abc")},
                                          {"Clarity", QString("12")},
                                          {"Sharpness", QString("200")},
                                          {"SharpenRadius", QString("0.2")},
                                          {"ParametricShadowSplit", QString("nope")},
                                          {"GrainSize", QString("1e999")},
                                          {"Vibrance", QString(" +16 ")},
                                          {"Dehaze", QStringList{"1"}},
                                          {"Texture", CameraRawNested{}}}));
    // A leading plus sign is accepted, and so are the spaces around "+16" further down.
    EXPECT_EQ(s.exposure(), 1.5);
    EXPECT_EQ(s.contrast(), -100);
    EXPECT_EQ(s.clarity(), 12);  // "abc" gives no number, so the older key
    EXPECT_EQ(s.sharpness(), 150);
    // The radius has a lower limit above zero, so 0.2 is raised to 0.5.
    EXPECT_EQ(s.sharpenRadius(), 0.5);
    // Text that is no number gives the setting's own default, here 25, and not zero.
    EXPECT_EQ(s.parametricShadowSplit(), 25);
    EXPECT_EQ(s.grainSize(), 25);  // an overflow is no number: the default
    EXPECT_EQ(s.vibrance(), 16);
    // A list is not read as a number even when its one item is "1", and a nested value is treated
    // the same way; both settings stay at 0.
    EXPECT_EQ(s.dehaze(), 0);
    EXPECT_EQ(s.texture(), 0);
    // Exposure falls back to its older key in the same way as clarity: only a value that parses
    // keeps the older one out. The next line checks the upper limit, where 7 becomes 5.
    EXPECT_EQ(mapped(map({{"Exposure2012", QString("abc")}, {"Exposure", QString("0.7")}})).exposure(), 0.7);
    EXPECT_EQ(mapped(map({{"Exposure2012", QString("7")}})).exposure(), 5);
}

// One white balance input with the shift it must give. notesOther tells whether ImportExtra::other
// must be noted, which happens when the settings ask for something the shift cannot carry.
struct WhiteBalanceCase {
    const char* name;
    CameraRawSettings settings;
    double temperature;
    double tint;
    bool notesOther;
};

// GoogleTest finds this overload by the argument's type and prints the case name on a failure, in
// place of the raw bytes of the struct.
void PrintTo(const WhiteBalanceCase& c, std::ostream* os) { *os << c.name; }

class CameraRawWhiteBalance : public ::testing::TestWithParam<WhiteBalanceCase> {};

TEST_P(CameraRawWhiteBalance, GivesTheShift) {
    ImportExtras extras;
    const DevelopSettings s = mapped(GetParam().settings, &extras);
    // The temperature goes through a logarithm and the tint through a division, so both are
    // compared with a small tolerance.
    EXPECT_NEAR(s.temperature(), GetParam().temperature, 1e-9);
    EXPECT_NEAR(s.tint(), GetParam().tint, 1e-9);
    EXPECT_EQ(extras.contains(ImportExtra::other), GetParam().notesOther);
}

// Tint is scaled by 100/150, so +15 gives 10. 20000 K works out at about 143 and is clamped to
// 100, and 2000 K at about -112 becomes -100, while 2300 K at about -97 passes unclamped. 1500 K
// is below the accepted range, so it is ignored and noted. An incremental value shuts out the
// Kelvin one even when it is no number. "As Shot" gives no shift and no note, but another named
// balance without a temperature is noted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraRawWhiteBalance,
    ::testing::Values(
        WhiteBalanceCase{"Kelvin", map({{"Temperature", QString("6500")}, {"Tint", QString("+15")}}), kelvin(6500), 10, false},
        WhiteBalanceCase{"AsShotIgnoresKelvin",
                         map({{"WhiteBalance", QString("As Shot")}, {"Temperature", QString("6500")}, {"Tint", QString("15")}}),
                         0, 0, false},
        WhiteBalanceCase{"IncrementalWins",
                         map({{"IncrementalTemperature", QString("20")}, {"Temperature", QString("6500")}}), 20, 0, false},
        WhiteBalanceCase{"IncrementalWithoutNumberGivesZero",
                         map({{"IncrementalTemperature", QString("x")}, {"Temperature", QString("6500")}}), 0, 0, false},
        WhiteBalanceCase{"HotClampsAt100", map({{"Temperature", QString("20000")}}), 100, 0, false},
        WhiteBalanceCase{"BelowKelvinRangeIgnoredAndNoted", map({{"Temperature", QString("1500")}}), 0, 0, true},
        WhiteBalanceCase{"CoolButKelvin", map({{"Temperature", QString("2300")}}), kelvin(2300), 0, false},
        WhiteBalanceCase{"AtTheFloorClamps", map({{"Temperature", QString("2000")}}), -100, 0, false},
        WhiteBalanceCase{"NamedWithoutTemperatureNoted", map({{"WhiteBalance", QString("Daylight")}}), 0, 0, true},
        WhiteBalanceCase{"AutoWithoutTemperatureNoted", map({{"WhiteBalance", QString("Auto")}}), 0, 0, true},
        WhiteBalanceCase{"CustomWithTemperature",
                         map({{"WhiteBalance", QString("Custom")}, {"Temperature", QString("5500")}}), 0, 0, false},
        WhiteBalanceCase{"AutoToneNoted", map({{"AutoTone", QString("True")}}), 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The mixer arrays are indexed by colour; the names used here fix red at 0, aqua at 4 and magenta
// at 7.
TEST(CameraRawMapping, GrayscaleAndMixer) {
    ImportExtras extras;
    const DevelopSettings s = mapped(map({{"ConvertToGrayscale", QString("True")},
                                          {"Saturation", QString("+30")},
                                          {"GrayMixerRed", QString("-10")},
                                          {"HueAdjustmentRed", QString("+22")},
                                          {"SaturationAdjustmentMagenta", QString("-128")},
                                          {"LuminanceAdjustmentAqua", QString("+32")}}),
                                     &extras);
    // Converting to grayscale sets the saturation to -100 whatever the preset asks for, so the +30
    // is lost.
    EXPECT_EQ(s.saturation(), -100);
    EXPECT_EQ(s.mixerHue()[0], 22);
    // Mixer values are clamped like the plain ones: -128 becomes -100.
    EXPECT_EQ(s.mixerSaturation()[7], -100);
    EXPECT_EQ(s.mixerLuminance()[4], 32);
    // The gray mixer has no counterpart in the look, so it is only noted. The hue, saturation and
    // luminance rows are carried over and leave no note.
    EXPECT_EQ(extras.values(), std::vector{ImportExtra::blackAndWhiteMix});
}

// Curve points come as "x, y" texts on a 0 to 255 scale and are divided by 255. A list that only
// joins the two corners equals the identity curve.
TEST(CameraRawMapping, ToneCurvesFromPointLists) {
    EXPECT_EQ(mapped(map({{"ToneCurvePV2012", QStringList{"0, 0", "255, 255"}}})).curve(), ToneCurve::identity());
    const CurvePoints three = mapped(map({{"ToneCurvePV2012Red", QStringList{"0, 0", "128, 150", "64", "255, 255"}}})).curveRed();
    ASSERT_EQ(three.size(), 3u);  // the one-number item is dropped
    EXPECT_NEAR(three[1].x, 128.0 / 255, 1e-12);
    EXPECT_NEAR(three[1].y, 150.0 / 255, 1e-12);
    // Plain text in place of a list gives the identity curve, and so does a list with a single
    // point, as the next line checks.
    EXPECT_EQ(mapped(map({{"ToneCurvePV2012", QString("0, 0")}})).curve(), ToneCurve::identity());
    EXPECT_EQ(mapped(map({{"ToneCurvePV2012", QStringList{"10, 20"}}})).curve(), ToneCurve::identity());
}

TEST(CameraRawMapping, SplitToningNamesHoldHueAndSaturationBesideColourGrading) {
    // Split toning only.
    EXPECT_EQ(mapped(map({{"SplitToningShadowHue", QString("40")}, {"SplitToningShadowSaturation", QString("25")}}))
                  .gradeShadows(),
              GradeWheel(40, 25, 0));
    // Both, as an editor with colour grading writes them: hue and saturation
    // from the split-toning names, luminance from colour grading.
    const DevelopSettings both = mapped(map({{"SplitToningShadowHue", QString("20")},
                                             {"SplitToningShadowSaturation", QString("12")},
                                             {"SplitToningHighlightHue", QString("221")},
                                             {"SplitToningHighlightSaturation", QString("13")},
                                             {"ColorGradeShadowHue", QString("90")},
                                             {"ColorGradeShadowLum", QString("-8")},
                                             {"ColorGradeHighlightSat", QString("70")},
                                             {"ColorGradeMidtoneHue", QString("103")},
                                             {"ColorGradeMidtoneSat", QString("18")},
                                             {"ColorGradeBlending", QString("60")},
                                             {"SplitToningBalance", QString("-20")}}));
    // Where both names are present the split-toning one wins: the hue is 20 although colour
    // grading says 90. The luminance has no split-toning name, so -8 comes from colour grading.
    EXPECT_EQ(both.gradeShadows(), GradeWheel(20, 12, -8));
    // The saturation is 13 and not the 70 of colour grading, and the luminance, given by neither,
    // is 0.
    EXPECT_EQ(both.gradeHighlights(), GradeWheel(221, 13, 0));
    // The midtones have no split-toning value here, so colour grading supplies both hue and
    // saturation.
    EXPECT_EQ(both.gradeMidtones(), GradeWheel(103, 18, 0));
    EXPECT_EQ(both.gradeBlending(), 60);
    // The balance is read from its split-toning name even though the blending beside it comes from
    // colour grading.
    EXPECT_EQ(both.gradeBalance(), -20);
    // Colour grading only.
    EXPECT_EQ(mapped(map({{"ColorGradeShadowHue", QString("90")}, {"ColorGradeShadowSat", QString("30")}})).gradeShadows(),
              GradeWheel(90, 30, 0));
}

// Hues are brought round the circle where other settings would be clamped: -30 becomes 330 and 400
// becomes 40.
TEST(CameraRawMapping, HuesOutsideTheCircleWrap) {
    EXPECT_EQ(mapped(map({{"ColorGradeGlobalHue", QString("-30")}, {"ColorGradeGlobalSat", QString("10")}})).gradeGlobal(),
              GradeWheel(330, 10, 0));
    EXPECT_EQ(mapped(map({{"SplitToningHighlightHue", QString("400")}})).gradeHighlights().hue(), 40);
    // 360 is the end of the range and stays as it is; a plain modulo would turn it into 0.
    EXPECT_EQ(mapped(map({{"SplitToningHighlightHue", QString("360")}})).gradeHighlights().hue(), 360);
}

// The extras are the full expected list in the order they must be noted, and an empty list means
// that nothing may be noted.
struct ExtraCase {
    const char* name;
    CameraRawSettings settings;
    std::vector<ImportExtra> extras;
};

void PrintTo(const ExtraCase& c, std::ostream* os) { *os << c.name; }

class CameraRawExtras : public ::testing::TestWithParam<ExtraCase> {};

TEST_P(CameraRawExtras, AreNoted) {
    ImportExtras extras;
    // Only the noting step runs here, without the mapping to a look, so a failure points at the
    // rules for extras alone.
    CameraRawPresets::noteExtras(GetParam().settings, extras);
    EXPECT_EQ(extras.values(), GetParam().extras);
}

// A setting is noted only when it would change the picture, so values that switch a correction off
// stay silent. Colour noise reduction is silent at 0 and at 25, but noted at 10. A mask counts
// only as a nested structure, not as text. Brightness is noted only when Exposure2012 is absent,
// even if that is 0. The last case sets crop, calibration and profile in that order, and the notes
// still come out as profile, calibration, crop.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraRawExtras,
    ::testing::Values(
        ExtraCase{"StandardProfileIsNone", map({{"CameraProfile", QString("Adobe Standard")}}), {}},
        ExtraCase{"OtherProfile", map({{"CameraProfile", QString("Camera ACROS+R FILTER")}}), {ImportExtra::profile}},
        ExtraCase{"LookNameFirst", map({{"LookName", QString("Adobe Color")}, {"CameraProfile", QString("Vivid")}}),
                  {ImportExtra::profile}},
        ExtraCase{"Masks", map({{"MaskGroupBasedCorrections", CameraRawNested{}}}), {ImportExtra::localAdjustments}},
        ExtraCase{"MaskAsTextIsNoMask", map({{"PaintBasedCorrections", QString("")}}), {}},
        ExtraCase{"Calibration", map({{"BlueSaturation", QString("+5")}}), {ImportExtra::calibration}},
        ExtraCase{"Lens", map({{"AutoLateralCA", QString("1")}}), {ImportExtra::lensCorrections}},
        ExtraCase{"LensOff", map({{"LensProfileEnable", QString("0")}, {"DefringeGreenAmount", QString("0")}}), {}},
        ExtraCase{"ColorNoiseDefault", map({{"ColorNoiseReduction", QString("25")}}), {}},
        ExtraCase{"ColorNoiseZero", map({{"ColorNoiseReduction", QString("0")}}), {}},
        ExtraCase{"ColorNoise", map({{"ColorNoiseReduction", QString("10")}}), {ImportExtra::colorNoiseReduction}},
        ExtraCase{"GrayMixerWithoutGrayscale", map({{"GrayMixerRed", QString("-10")}}), {}},
        ExtraCase{"Crop", map({{"HasCrop", QString("true")}}), {ImportExtra::crop}},
        ExtraCase{"BrightnessOld", map({{"Brightness", QString("+60")}}), {ImportExtra::other}},
        ExtraCase{"BrightnessWithExposure2012", map({{"Brightness", QString("+60")}, {"Exposure2012", QString("0")}}), {}},
        ExtraCase{"SharpenDetail", map({{"SharpenDetail", QString("100")}}), {ImportExtra::other}},
        ExtraCase{"InTableOrder",
                  map({{"HasCrop", QString("True")}, {"RedHue", QString("3")}, {"CameraProfile", QString("X")}}),
                  {ImportExtra::profile, ImportExtra::calibration, ImportExtra::crop}}),
    [](const auto& info) { return std::string(info.param.name); });

// Any one of three signs marks a creative profile: the preset type "Look", an RGBTable entry, or a
// key that begins with "Table_".
TEST(CameraRawMapping, CreativeProfilesAreNoPresets) {
    EXPECT_TRUE(CameraRawPresets::isProfile(map({{"PresetType", QString("Look")}})));
    EXPECT_TRUE(CameraRawPresets::isProfile(map({{"RGBTable", QString("A1")}})));
    EXPECT_TRUE(CameraRawPresets::isProfile(map({{"Table_E109", QString("...")}})));
    // A nested Look inside a normal preset is no such sign, so the preset can still be imported.
    EXPECT_FALSE(CameraRawPresets::isProfile(map({{"PresetType", QString("Normal")}, {"Look", CameraRawNested{}}})));
}

// ---- Real presets -----------------------------------------------------

QString presetsDir() { return QStringLiteral(KIRAVO_TESTDATA_DIR "/presets"); }

// Reads one test file down to its settings. The bytes are decoded to text first, and then the
// extension picks the reader, with anything but .xmp going to the template reader. A file that
// does not open is reported by an EXPECT, since the ASSERT macros cannot be used in a function
// that returns a value.
CameraRawPreset readReal(const QString& relative) {
    QFile file(presetsDir() + u'/' + relative);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    const QString text = PresetText::decode(file.readAll());
    return relative.endsWith(u".xmp") ? CameraRawReader::readXmp(text) : CameraRawReader::readLrTemplate(text);
}

// One preset file with what reading and mapping it must give. The check is a function because each
// preset touches different settings, while the extras are compared as a whole list.
struct RealPreset {
    const char* file;
    const char* name;
    const char* group;  // "" for none
    std::function<void(const DevelopSettings&)> check;
    std::vector<ImportExtra> extras;
};

void PrintTo(const RealPreset& c, std::ostream* os) { *os << c.file; }

class RealCameraRawPreset : public ::testing::TestWithParam<RealPreset> {};

TEST_P(RealCameraRawPreset, MapsToTheExpectedLook) {
    // The whole suite is skipped when the directory is absent, but a single file missing from an
    // existing directory is a failure.
    if (!QDir(presetsDir()).exists()) GTEST_SKIP() << "test presets not found at " << presetsDir().toStdString();
    // A Dutch desktop reads the same numbers.
    kiravo::testing::DutchLocale dutch;
    const RealPreset& c = GetParam();
    const CameraRawPreset preset = readReal(QString::fromUtf8(c.file));
    // Stops here on an empty map, because that maps to a neutral look, which is just what one of
    // the cases below expects.
    ASSERT_FALSE(preset.settings.empty());
    EXPECT_FALSE(CameraRawPresets::isProfile(preset.settings));
    // An absent name or group counts as an empty one here, so the table can write "" for both.
    EXPECT_EQ(preset.name.value_or(QString()), QString::fromUtf8(c.name));
    EXPECT_EQ(preset.group.value_or(QString()), QString::fromUtf8(c.group));
    ImportExtras extras;
    // The mapping fills the extras while it builds the look, so it has to run before they are
    // compared.
    c.check(CameraRawPresets::lightroomSettings(preset.settings, extras));
    EXPECT_EQ(extras.values(), c.extras);
}

using X = ImportExtra;

INSTANTIATE_TEST_SUITE_P(
    Files, RealCameraRawPreset,
    ::testing::Values(
        RealPreset{"xmp-pedropark99/example-preset1.xmp", "Presetpro - Vintage Vibe", "Presetpro - Vintage Vibe",
                   [](const DevelopSettings& s) {
                       EXPECT_EQ(s.saturation(), -5);
                       EXPECT_EQ(s.highlights(), -10);
                       EXPECT_EQ(s.shadows(), 20);
                       EXPECT_EQ(s.grain(), 45);
                       EXPECT_EQ(s.temperature(), 0);
                       // An assertion that stops the check, because front() on an empty curve
                       // would be undefined.
                       ASSERT_EQ(s.curve().size(), 4u);
                       EXPECT_EQ(s.curve().front(), (CurvePoint{0, 19.0 / 255}));  // the lowest point moved to x 0
                   },
                   {X::profile}},
        RealPreset{"xmp-pedropark99/example-preset3.xmp", "teste", "",
                   [](const DevelopSettings& s) {
                       // 6324 K comes to about 15.49 on the shift scale.
                       EXPECT_NEAR(s.temperature(), kelvin(6324), 1e-9);
                       // The stored tint of 17 shrinks to about 11.33 by the 100/150 scale.
                       EXPECT_NEAR(s.tint(), 17 * 100.0 / 150, 1e-9);
                       EXPECT_EQ(s.exposure(), 0);
                       EXPECT_EQ(s.clarity(), -21);
                       EXPECT_EQ(s.dehaze(), -17);
                       EXPECT_EQ(s.vignette(), -22);
                   },
                   {X::colorNoiseReduction, X::other}},
        RealPreset{"xmp-pedropark99/example-preset4.xmp", "teste2", "Predefinições do usuário",
                   [](const DevelopSettings& s) {
                       EXPECT_EQ(s.exposure(), 0.98);
                       EXPECT_EQ(s.contrast(), -13);
                       EXPECT_NEAR(s.temperature(), 15.49, 0.01);
                       EXPECT_EQ(s.gradeShadows(), GradeWheel(20, 12, 0));
                       EXPECT_EQ(s.gradeHighlights(), GradeWheel(221, 13, 0));
                       EXPECT_EQ(s.gradeMidtones(), GradeWheel(103, 18, 0));
                       EXPECT_EQ(s.parametricMidtoneSplit(), 45);
                       EXPECT_EQ(s.sharpenRadius(), 1.2);
                       // Index 7 is magenta, the last of the eight mixer colours.
                       EXPECT_EQ(s.mixerHue()[7], 27);
                       EXPECT_EQ(s.grainRoughness(), 35);
                   },
                   {X::lensCorrections, X::colorNoiseReduction, X::other}},
        RealPreset{"xmp-pedropark99/only-temperature.xmp", "only-temperature", "",
                   [](const DevelopSettings& s) {
                       // 9000 K comes to about 54.7, well inside the limit, so no clamping hides
                       // the formula.
                       EXPECT_NEAR(s.temperature(), kelvin(9000), 1e-9);
                       EXPECT_NEAR(s.tint(), 4, 1e-9);
                       EXPECT_EQ(s.sharpness(), 40);
                       // With its three settings put back to 0 the look must be neutral, which
                       // proves that the preset set nothing else. The with calls return changed
                       // copies and leave s as it was.
                       EXPECT_TRUE(s.withTemperature(0).withTint(0).withSharpness(0).isNeutral());
                   },
                   {}},
        RealPreset{"xmp-peva3/Black-White/Agfa_APX_100.xmp", "16 Agfa APX 100", "Black White",
                   [](const DevelopSettings& s) {
                       // The conversion to black and white shows up as full desaturation, and its
                       // mix only as a note among the extras.
                       EXPECT_EQ(s.saturation(), -100);
                       EXPECT_EQ(s.contrast(), 25);
                       EXPECT_EQ(s.blacks(), -25);
                       EXPECT_EQ(s.whites(), 15);
                       EXPECT_EQ(s.grain(), 25);
                   },
                   {X::profile, X::blackAndWhiteMix}},
        RealPreset{"lrtemplate-robertdebock/Develop_Presets/Dehaze/Dehaze_50.lrtemplate", "Dehaze 50", "",
                   [](const DevelopSettings& s) { EXPECT_TRUE(s.withDehaze(0).isNeutral()); EXPECT_EQ(s.dehaze(), 50); },
                   {}},
        RealPreset{"lrtemplate-robertdebock/Develop_Presets/Fujifilm/Acros_Red.lrtemplate", "Acros Red", "",
                   [](const DevelopSettings& s) { EXPECT_TRUE(s.isNeutral()); },
                   {X::profile}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, and must be unique within the
        // suite. The directory and everything from the first dot are cut off, so two files with
        // the same base name in different directories would clash.
        std::string name = QFileInfo(QString::fromUtf8(info.param.file)).baseName().toStdString();
        // Turns "example-preset1" into "example_preset1". The cast keeps a negative char from
        // reaching isalnum, where it is undefined.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A template of another kind reads without an error but gives an empty map and no name, so the
// empty settings are what tells a caller that there is nothing to import.
TEST(RealCameraRawPreset, LocalAdjustmentTemplateHoldsNoPreset) {
    if (!QDir(presetsDir()).exists()) GTEST_SKIP() << "test presets not found";
    const CameraRawPreset p = readReal("lrtemplate-robertdebock/Local_Adjustments/Iris_Enhance.lrtemplate");
    EXPECT_TRUE(p.settings.empty());
    EXPECT_FALSE(p.name);
}

TEST(RealCameraRawPreset, CreativeProfileIsNoPreset) {
    if (!QDir(presetsDir()).exists()) GTEST_SKIP() << "test presets not found";
    // The profile is read like any other .xmp file; only the check on its settings sets it apart
    // from a preset.
    EXPECT_TRUE(CameraRawPresets::isProfile(readReal("xmp-pedropark99/example-preset2.xmp").settings));
}

}  // namespace
