// The develop look: one immutable record of every adjustment the develop
// panel offers. Photo files are never changed; a look is only drawn on screen,
// so this record is the whole of a look. Presets, the preferences, the own
// presets file and the preview windows all carry it in its JSON form.
#pragma once

#include "develop/tone_curve.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

// The eight hue bands of the colour mixer, in band order.
enum class ColorBand { red, orange, yellow, green, aqua, blue, purple, magenta };

inline constexpr std::array<ColorBand, 8> colorBands{ColorBand::red,  ColorBand::orange, ColorBand::yellow,
                                                     ColorBand::green, ColorBand::aqua,   ColorBand::blue,
                                                     ColorBand::purple, ColorBand::magenta};

// Centre hue of a band in degrees. Not evenly spaced: 30 degrees between
// red, orange and yellow and between blue, purple and magenta, 60 elsewhere.
constexpr double colorBandHue(ColorBand band) {
    constexpr std::array<double, 8> hues{0, 30, 60, 120, 180, 240, 270, 300};
    return hues[static_cast<std::size_t>(band)];
}

// The four colour-grading wheels.
enum class GradeRange { shadows, midtones, highlights, global };

// The develop panel's nine groups, in the panel's order. Each field of the
// look belongs to one; a group's reset sets its fields to their defaults.
enum class DevelopGroup { light, color, presence, curve, mixer, grading, lut, detail, effects };
inline constexpr std::array<DevelopGroup, 9> developGroups{
    DevelopGroup::light,   DevelopGroup::color, DevelopGroup::presence, DevelopGroup::curve,  DevelopGroup::mixer,
    DevelopGroup::grading, DevelopGroup::lut,   DevelopGroup::detail,   DevelopGroup::effects};

// How a slider shows its value: signedWhole "+12", "0", "-35"; whole "12";
// exposure "+0.00 EV"; oneDecimal "1.0"; degrees "13°". `none` for a field
// without a slider; `perComponent` for a wheel, whose three sliders are the
// components' own (gradeWheelComponents).
enum class DevelopFormat { none, signedWhole, whole, exposure, oneDecimal, degrees, perComponent };

// One value per ColorBand, in band order.
using MixerValues = std::array<double, 8>;

// A JSON value of the wrong kind where the develop settings' reader cannot
// fall back to a default: a text, boolean, array or object where a number
// belongs. The message names the key.
class DevelopTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tint of one grading range: hue in degrees (0..360), saturation 0..100,
// luminance −100..100. Compared exactly.
class GradeWheel {
public:
    constexpr GradeWheel() = default;
    constexpr GradeWheel(double hue, double saturation, double luminance)
        : hue_(hue), saturation_(saturation), luminance_(luminance) {}

    double hue() const { return hue_; }
    double saturation() const { return saturation_; }
    double luminance() const { return luminance_; }
    [[nodiscard]] GradeWheel withHue(double v) const { return {v, saturation_, luminance_}; }
    [[nodiscard]] GradeWheel withSaturation(double v) const { return {hue_, v, luminance_}; }
    [[nodiscard]] GradeWheel withLuminance(double v) const { return {hue_, saturation_, v}; }
    bool isNeutral() const { return *this == GradeWheel{}; }

    // [hue, saturation, luminance].
    nlohmann::ordered_json toJson() const;
    // Anything but an array of exactly three elements gives the neutral
    // wheel; null elements (and numbers that are not finite) give 0, numbers
    // are clamped to the wheel's ranges. Throws DevelopTypeError when an
    // element is neither a number nor null.
    static GradeWheel fromJson(const nlohmann::json& value);

    // 0 and −0 are equal and hash equally.
    bool operator==(const GradeWheel&) const = default;
    std::size_t hash() const;

private:
    double hue_ = 0;
    double saturation_ = 0;
    double luminance_ = 0;
};

// Steps between a slider's ends: 200 for 0.05 over −5..5.
constexpr int sliderDivisions(double low, double high, double step) { return int((high - low) / step + 0.5); }

// The three components of a wheel, in JSON order, with the range the reader
// clamps to and the slider's step and display, which the grading group shows
// for the chosen wheel.
struct GradeWheelComponent {
    std::string_view name;
    double low;
    double high;
    double step;
    DevelopFormat format;
    double (GradeWheel::*get)() const;
    GradeWheel (GradeWheel::*with)(double) const;

    constexpr int divisions() const { return sliderDivisions(low, high, step); }
};

inline constexpr std::array<GradeWheelComponent, 3> gradeWheelComponents{{
    {"hue", 0, 360, 1, DevelopFormat::degrees, &GradeWheel::hue, &GradeWheel::withHue},
    {"saturation", 0, 100, 1, DevelopFormat::whole, &GradeWheel::saturation, &GradeWheel::withSaturation},
    {"luminance", -100, 100, 1, DevelopFormat::signedWhole, &GradeWheel::luminance, &GradeWheel::withLuminance},
}};

// The field kinds of DevelopSettings: the C++ type of the field and how a
// record made without it starts.
enum class DevelopFieldKind { real, grouped, curve, mixer, wheel, text };

namespace DevelopField {
struct Real {
    static constexpr DevelopFieldKind fieldKind = DevelopFieldKind::real;
    using Type = double;
    static constexpr double make(double def) { return def; }
};
// One element of an array key ("parametric", "parametricSplits").
struct Grouped : Real {
    static constexpr DevelopFieldKind fieldKind = DevelopFieldKind::grouped;
};
struct Curve {
    static constexpr DevelopFieldKind fieldKind = DevelopFieldKind::curve;
    using Type = CurvePoints;
    static const CurvePoints& make(double) { return ToneCurve::identity(); }
};
struct Mixer {
    static constexpr DevelopFieldKind fieldKind = DevelopFieldKind::mixer;
    using Type = MixerValues;
    static constexpr MixerValues make(double def) { return {def, def, def, def, def, def, def, def}; }
};
struct Wheel {
    static constexpr DevelopFieldKind fieldKind = DevelopFieldKind::wheel;
    using Type = GradeWheel;
    static constexpr GradeWheel make(double) { return {}; }
};
struct Text {
    static constexpr DevelopFieldKind fieldKind = DevelopFieldKind::text;
    using Type = QString;
    static QString make(double) { return {}; }
};
}  // namespace DevelopField

// The 47 fields, in field order, which is also the JSON order: kind, name,
// name in `with…`, JSON key, default, read range, panel group, slider step
// and display. The reader clamps to the range; the record itself and the
// `with…` setters never clamp. Grouped fields are the elements of their key's
// array in row order. Wheels carry their own ranges; text and curve rows have
// no range. A step of 0 is a field without a slider (the curves have the
// curve editor, the LUT its row, the region splits only their group's reset);
// a slider spans the read range and resets to the default, in steps of
// `step`. A mixer row's slider is one per band, a wheel row's one per
// component; the panel shows them for the chosen list or wheel.
#define KIRAVO_DEVELOP_SETTINGS_FIELDS(X)                                                                          \
    X(Real, exposure, Exposure, "exposure", 0, -5, 5, light, 0.05, exposure)                                       \
    X(Real, contrast, Contrast, "contrast", 0, -100, 100, light, 1, signedWhole)                                   \
    X(Real, highlights, Highlights, "highlights", 0, -100, 100, light, 1, signedWhole)                             \
    X(Real, shadows, Shadows, "shadows", 0, -100, 100, light, 1, signedWhole)                                      \
    X(Real, whites, Whites, "whites", 0, -100, 100, light, 1, signedWhole)                                         \
    X(Real, blacks, Blacks, "blacks", 0, -100, 100, light, 1, signedWhole)                                         \
    X(Real, temperature, Temperature, "temperature", 0, -100, 100, color, 1, signedWhole)                          \
    X(Real, tint, Tint, "tint", 0, -100, 100, color, 1, signedWhole)                                               \
    X(Real, vibrance, Vibrance, "vibrance", 0, -100, 100, color, 1, signedWhole)                                   \
    X(Real, saturation, Saturation, "saturation", 0, -100, 100, color, 1, signedWhole)                             \
    X(Real, texture, Texture, "texture", 0, -100, 100, presence, 1, signedWhole)                                   \
    X(Real, clarity, Clarity, "clarity", 0, -100, 100, presence, 1, signedWhole)                                   \
    X(Real, dehaze, Dehaze, "dehaze", 0, -100, 100, presence, 1, signedWhole)                                      \
    X(Curve, curve, Curve, "curve", 0, 0, 1, curve, 0, none)                                                       \
    X(Curve, curveRed, CurveRed, "curveRed", 0, 0, 1, curve, 0, none)                                              \
    X(Curve, curveGreen, CurveGreen, "curveGreen", 0, 0, 1, curve, 0, none)                                        \
    X(Curve, curveBlue, CurveBlue, "curveBlue", 0, 0, 1, curve, 0, none)                                           \
    X(Grouped, parametricHighlights, ParametricHighlights, "parametric", 0, -100, 100, curve, 1, signedWhole)      \
    X(Grouped, parametricLights, ParametricLights, "parametric", 0, -100, 100, curve, 1, signedWhole)              \
    X(Grouped, parametricDarks, ParametricDarks, "parametric", 0, -100, 100, curve, 1, signedWhole)                \
    X(Grouped, parametricShadows, ParametricShadows, "parametric", 0, -100, 100, curve, 1, signedWhole)            \
    X(Grouped, parametricShadowSplit, ParametricShadowSplit, "parametricSplits", 25, 0, 100, curve, 0, none)       \
    X(Grouped, parametricMidtoneSplit, ParametricMidtoneSplit, "parametricSplits", 50, 0, 100, curve, 0, none)     \
    X(Grouped, parametricHighlightSplit, ParametricHighlightSplit, "parametricSplits", 75, 0, 100, curve, 0, none) \
    X(Mixer, mixerHue, MixerHue, "mixerHue", 0, -100, 100, mixer, 1, signedWhole)                                  \
    X(Mixer, mixerSaturation, MixerSaturation, "mixerSaturation", 0, -100, 100, mixer, 1, signedWhole)             \
    X(Mixer, mixerLuminance, MixerLuminance, "mixerLuminance", 0, -100, 100, mixer, 1, signedWhole)                \
    X(Wheel, gradeShadows, GradeShadows, "gradeShadows", 0, 0, 0, grading, 1, perComponent)                        \
    X(Wheel, gradeMidtones, GradeMidtones, "gradeMidtones", 0, 0, 0, grading, 1, perComponent)                     \
    X(Wheel, gradeHighlights, GradeHighlights, "gradeHighlights", 0, 0, 0, grading, 1, perComponent)               \
    X(Wheel, gradeGlobal, GradeGlobal, "gradeGlobal", 0, 0, 0, grading, 1, perComponent)                           \
    X(Real, gradeBlending, GradeBlending, "gradeBlending", 50, 0, 100, grading, 1, whole)                          \
    X(Real, gradeBalance, GradeBalance, "gradeBalance", 0, -100, 100, grading, 1, signedWhole)                     \
    X(Real, sharpness, Sharpness, "sharpness", 0, 0, 150, detail, 1, whole)                                        \
    X(Real, sharpenRadius, SharpenRadius, "sharpenRadius", 1, 0.5, 3, detail, 0.1, oneDecimal)                     \
    X(Real, sharpenMasking, SharpenMasking, "sharpenMasking", 0, 0, 100, detail, 1, whole)                         \
    X(Real, noiseReduction, NoiseReduction, "noiseReduction", 0, 0, 100, detail, 1, whole)                         \
    X(Real, vignette, Vignette, "vignette", 0, -100, 100, effects, 1, signedWhole)                                 \
    X(Real, vignetteMidpoint, VignetteMidpoint, "vignetteMidpoint", 50, 0, 100, effects, 1, whole)                 \
    X(Real, vignetteRoundness, VignetteRoundness, "vignetteRoundness", 0, -100, 100, effects, 1, signedWhole)      \
    X(Real, vignetteFeather, VignetteFeather, "vignetteFeather", 50, 0, 100, effects, 1, whole)                    \
    X(Real, grain, Grain, "grain", 0, 0, 100, effects, 1, whole)                                                   \
    X(Real, grainSize, GrainSize, "grainSize", 25, 0, 100, effects, 1, whole)                                      \
    X(Real, grainRoughness, GrainRoughness, "grainRoughness", 50, 0, 100, effects, 1, whole)                       \
    X(Text, lut, Lut, "lut", 0, 0, 0, lut, 0, none)                                                                \
    X(Text, lutName, LutName, "lutName", 0, 0, 0, lut, 0, none)                                                    \
    X(Real, lutAmount, LutAmount, "lutAmount", 100, 0, 100, lut, 1, whole)

// The fields by name, in table order.
enum class DevelopFieldId {
#define KIRAVO_DEVELOP_ID(kind, name, ...) name,
    KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_ID)
#undef KIRAVO_DEVELOP_ID
};

// One row of the field table as data, for those who go through every
// parameter: the panel's sliders and group resets, the program's checks.
struct DevelopFieldInfo {
    DevelopFieldId id;
    std::string_view name;
    std::string_view key;
    DevelopFieldKind kind;
    double def;
    double low;
    double high;
    DevelopGroup group;
    double step;
    DevelopFormat format;

    constexpr bool hasSlider() const { return step > 0; }
    constexpr int divisions() const { return sliderDivisions(low, high, step); }
};

inline constexpr std::array developFields{
#define KIRAVO_DEVELOP_INFO(kind, name, Name, key, def, low, high, group, step, format)                    \
    DevelopFieldInfo{DevelopFieldId::name, #name, key, DevelopField::kind::fieldKind, def, low, high, \
                     DevelopGroup::group, step, DevelopFormat::format},
    KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_INFO)
#undef KIRAVO_DEVELOP_INFO
};
static_assert(developFields.size() == 47);

constexpr const DevelopFieldInfo& developField(DevelopFieldId id) { return developFields[std::size_t(id)]; }

// A develop look. Every field has a getter of its name (`exposure()`,
// `curveRed()`, `mixerHue()`, …) and a copy setter (`withExposure(v)`, …)
// that returns a new record with that one field replaced; nothing is clamped
// or normalised there: whoever builds a record passes values in range and
// curves in ToneCurve::normalize form, and checks outside numbers with
// `isFinite`. Exposure is in stops (EV), `lut` is a LUT store id, `lutAmount`
// a percentage; the rest are the panel's slider values.
class DevelopSettings {
public:
    // The neutral settings: every field at its default. They leave a photo
    // unchanged.
    DevelopSettings() = default;
    static const DevelopSettings& neutral();

#define KIRAVO_DEVELOP_ACCESSORS(kind, name, Name, ...)                                    \
    const DevelopField::kind::Type& name() const { return name##_; }                                       \
    [[nodiscard]] DevelopSettings with##Name(DevelopField::kind::Type value) const& {                      \
        DevelopSettings copy = *this;                                                                      \
        copy.name##_ = std::move(value);                                                                   \
        return copy;                                                                                       \
    }                                                                                                      \
    [[nodiscard]] DevelopSettings with##Name(DevelopField::kind::Type value)&& {                           \
        name##_ = std::move(value);                                                                        \
        return std::move(*this);                                                                           \
    }
    KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_ACCESSORS)
#undef KIRAVO_DEVELOP_ACCESSORS

    // A real field by id (a real or an element of an array key); throws
    // std::invalid_argument for a field of another kind, which is our bug.
    double real(DevelopFieldId id) const;
    [[nodiscard]] DevelopSettings withReal(DevelopFieldId id, double value) const;
    // A copy with one field, or every field of a panel group, at its
    // default.
    [[nodiscard]] DevelopSettings withDefault(DevelopFieldId id) const;
    [[nodiscard]] DevelopSettings withDefaults(DevelopGroup group) const;

    // The wheel of a grading range, and a copy with it replaced.
    const GradeWheel& grade(GradeRange range) const;
    [[nodiscard]] DevelopSettings withGrade(GradeRange range, GradeWheel wheel) const;

    // Compact-ready JSON object of 43 keys: "v": 2 first, then the fields in
    // order (the parametric values as two arrays), "lutAmount" last. Every
    // real is written as a JSON real. Order-keeping, so dump() gives the
    // stored form.
    nlohmann::ordered_json toJson() const;
    // The tolerant reader: every key is optional; numbers are clamped to the
    // read range; malformed curves, parametric and mixer arrays fall back to
    // their defaults as a whole; a number that is not finite counts as
    // missing. Without "v" the object is the older form, whose "vignette"
    // (0..100) is the negated amount. Throws DevelopTypeError when `object`
    // is not an object, when a real key holds something other than a number
    // or null, or when a wheel element does (GradeWheel::fromJson).
    static DevelopSettings fromJson(const nlohmann::json& object);

    // Exact comparison of all 47 fields; 0 and −0 are equal.
    bool operator==(const DevelopSettings& other) const;
    // Agrees with ==: equal records, −0 against 0 included, hash equally.
    std::size_t hash() const;

    bool isNeutral() const { return *this == neutral(); }
    // A point curve other than the identity, or a parametric region amount
    // other than 0 (the splits alone change nothing).
    bool hasCurves() const;
    bool hasMixer() const;
    // A LUT id with an amount above 0.
    bool hasLut() const;
    // The colour-matrix fallback shows the whole look: nothing differs from
    // neutral but exposure, contrast, temperature, tint, saturation and a
    // dark (negative) vignette.
    bool isMatrixOnly() const;
    // Every real, curve coordinate, mixer value and wheel value is finite.
    // Looks built from outside numbers are checked with this before they are
    // kept.
    bool isFinite() const;

private:
    friend struct DevelopSettingsTable;

#define KIRAVO_DEVELOP_MEMBER(kind, name, Name, key, def, ...) \
    DevelopField::kind::Type name##_ = DevelopField::kind::make(def);
    KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_MEMBER)
#undef KIRAVO_DEVELOP_MEMBER
};

template <>
struct std::hash<GradeWheel> {
    std::size_t operator()(const GradeWheel& w) const noexcept { return w.hash(); }
};
template <>
struct std::hash<DevelopSettings> {
    std::size_t operator()(const DevelopSettings& s) const noexcept { return s.hash(); }
};

// One of the six built-in looks. The name is stored and compared in English;
// presetName translates it for display.
struct StandardLook {
    QString name;
    DevelopSettings settings;
};

// "As Shot" (neutral), "Vivid", "Warm", "Cool", "Black & White", "Matte", in
// this order.
const std::array<StandardLook, 6>& standardLooks();
