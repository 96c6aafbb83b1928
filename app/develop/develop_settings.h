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

// The field kinds of DevelopSettings: the C++ type of the field and how a
// record made without it starts.
namespace DevelopField {
struct Real {
    using Type = double;
    static constexpr double make(double def) { return def; }
};
// One element of an array key ("parametric", "parametricSplits").
struct Grouped : Real {};
struct Curve {
    using Type = CurvePoints;
    static const CurvePoints& make(double) { return ToneCurve::identity(); }
};
struct Mixer {
    using Type = MixerValues;
    static constexpr MixerValues make(double def) { return {def, def, def, def, def, def, def, def}; }
};
struct Wheel {
    using Type = GradeWheel;
    static constexpr GradeWheel make(double) { return {}; }
};
struct Text {
    using Type = QString;
    static QString make(double) { return {}; }
};
}  // namespace DevelopField

// The 47 fields, in field order, which is also the JSON order: kind, name,
// name in `with…`, JSON key, default, read range. The reader clamps to the
// range; the record itself and the `with…` setters never clamp. Grouped
// fields are the elements of their key's array in row order. Wheels carry
// their own ranges; text and curve rows have no range.
#define KIRAVO_DEVELOP_SETTINGS_FIELDS(X)                                                         \
    X(Real, exposure, Exposure, "exposure", 0, -5, 5)                                             \
    X(Real, contrast, Contrast, "contrast", 0, -100, 100)                                         \
    X(Real, highlights, Highlights, "highlights", 0, -100, 100)                                   \
    X(Real, shadows, Shadows, "shadows", 0, -100, 100)                                            \
    X(Real, whites, Whites, "whites", 0, -100, 100)                                               \
    X(Real, blacks, Blacks, "blacks", 0, -100, 100)                                               \
    X(Real, temperature, Temperature, "temperature", 0, -100, 100)                                \
    X(Real, tint, Tint, "tint", 0, -100, 100)                                                     \
    X(Real, vibrance, Vibrance, "vibrance", 0, -100, 100)                                         \
    X(Real, saturation, Saturation, "saturation", 0, -100, 100)                                   \
    X(Real, texture, Texture, "texture", 0, -100, 100)                                            \
    X(Real, clarity, Clarity, "clarity", 0, -100, 100)                                            \
    X(Real, dehaze, Dehaze, "dehaze", 0, -100, 100)                                               \
    X(Curve, curve, Curve, "curve", 0, 0, 1)                                                      \
    X(Curve, curveRed, CurveRed, "curveRed", 0, 0, 1)                                             \
    X(Curve, curveGreen, CurveGreen, "curveGreen", 0, 0, 1)                                       \
    X(Curve, curveBlue, CurveBlue, "curveBlue", 0, 0, 1)                                          \
    X(Grouped, parametricHighlights, ParametricHighlights, "parametric", 0, -100, 100)            \
    X(Grouped, parametricLights, ParametricLights, "parametric", 0, -100, 100)                    \
    X(Grouped, parametricDarks, ParametricDarks, "parametric", 0, -100, 100)                      \
    X(Grouped, parametricShadows, ParametricShadows, "parametric", 0, -100, 100)                  \
    X(Grouped, parametricShadowSplit, ParametricShadowSplit, "parametricSplits", 25, 0, 100)      \
    X(Grouped, parametricMidtoneSplit, ParametricMidtoneSplit, "parametricSplits", 50, 0, 100)    \
    X(Grouped, parametricHighlightSplit, ParametricHighlightSplit, "parametricSplits", 75, 0, 100) \
    X(Mixer, mixerHue, MixerHue, "mixerHue", 0, -100, 100)                                        \
    X(Mixer, mixerSaturation, MixerSaturation, "mixerSaturation", 0, -100, 100)                   \
    X(Mixer, mixerLuminance, MixerLuminance, "mixerLuminance", 0, -100, 100)                      \
    X(Wheel, gradeShadows, GradeShadows, "gradeShadows", 0, 0, 0)                                 \
    X(Wheel, gradeMidtones, GradeMidtones, "gradeMidtones", 0, 0, 0)                              \
    X(Wheel, gradeHighlights, GradeHighlights, "gradeHighlights", 0, 0, 0)                        \
    X(Wheel, gradeGlobal, GradeGlobal, "gradeGlobal", 0, 0, 0)                                    \
    X(Real, gradeBlending, GradeBlending, "gradeBlending", 50, 0, 100)                            \
    X(Real, gradeBalance, GradeBalance, "gradeBalance", 0, -100, 100)                             \
    X(Real, sharpness, Sharpness, "sharpness", 0, 0, 150)                                         \
    X(Real, sharpenRadius, SharpenRadius, "sharpenRadius", 1, 0.5, 3)                             \
    X(Real, sharpenMasking, SharpenMasking, "sharpenMasking", 0, 0, 100)                          \
    X(Real, noiseReduction, NoiseReduction, "noiseReduction", 0, 0, 100)                          \
    X(Real, vignette, Vignette, "vignette", 0, -100, 100)                                         \
    X(Real, vignetteMidpoint, VignetteMidpoint, "vignetteMidpoint", 50, 0, 100)                   \
    X(Real, vignetteRoundness, VignetteRoundness, "vignetteRoundness", 0, -100, 100)              \
    X(Real, vignetteFeather, VignetteFeather, "vignetteFeather", 50, 0, 100)                      \
    X(Real, grain, Grain, "grain", 0, 0, 100)                                                     \
    X(Real, grainSize, GrainSize, "grainSize", 25, 0, 100)                                        \
    X(Real, grainRoughness, GrainRoughness, "grainRoughness", 50, 0, 100)                         \
    X(Text, lut, Lut, "lut", 0, 0, 0)                                                             \
    X(Text, lutName, LutName, "lutName", 0, 0, 0)                                                 \
    X(Real, lutAmount, LutAmount, "lutAmount", 100, 0, 100)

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

#define KIRAVO_DEVELOP_ACCESSORS(kind, name, Name, key, def, low, high)                                    \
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

#define KIRAVO_DEVELOP_MEMBER(kind, name, Name, key, def, low, high) \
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
