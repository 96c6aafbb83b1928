/*
 * Builds a DevelopSettings from a map of Camera Raw keys whose values are strings, string lists or
 * nested values. Reads go mostly through a Reader, which turns a missing or unreadable entry into
 * an empty result or a fallback, so the mapping needs no error branches. lightroomSettings first
 * runs noteExtras on the map and then converts the same map itself; the two share nothing but the
 * caller's extras. The white balance conditions are therefore written out in both and have to
 * agree, or a value could be dropped without being noted.
 */
#include "presets/camera_raw_presets.h"

#include "develop/tone_curve.h"
#include "presets/readers/preset_text.h"

#include <algorithm>
#include <cmath>

namespace {

// The six small readers of the mapping over one settings map.
class Reader {
public:
    explicit Reader(const CameraRawSettings& map) : map_(map) {}

    // A string that, trimmed and without its first "+", is a finite number.
    std::optional<double> n(const QString& key) const {
        const CameraRawValue* v = map_.find(key);
        // A list or nested value under the key counts as missing, because get_if gives null for
        // any other type.
        const QString* s = v ? std::get_if<QString>(v) : nullptr;
        if (!s) return std::nullopt;
        QString text = s->trimmed();
        qsizetype plus = text.indexOf(u'+');
        // One plus sign goes, wherever it stands: "+0.50" becomes "0.50" and "1e+2" becomes "1e2".
        // A second one is left for PresetText::number to judge.
        if (plus >= 0) text.remove(plus, 1);
        return PresetText::number(QStringView(text));
    }
    // The second key counts only when the first gives no number. A 0 under the first key is a
    // number and wins.
    std::optional<double> firstNumber(const QString& a, const QString& b) const {
        std::optional<double> v = n(a);
        return v ? v : n(b);
    }
    // Text that is no number takes the fallback just as a missing key does. The fallback is
    // clamped too, so it has to lie within low and high to come through unchanged.
    double get(const QString& key, double low, double high, double fallback = 0) const {
        return std::clamp(n(key).value_or(fallback), low, high);
    }
    bool flag(const QString& key) const {
        const CameraRawValue* v = map_.find(key);
        const QString* s = v ? std::get_if<QString>(v) : nullptr;
        return s && (s->compare(u"true", Qt::CaseInsensitive) == 0 || *s == u"1");
    }
    // True for a key with any value, even one that n cannot read. The white balance code relies on
    // this: the mere presence of an incremental key switches off the absolute one.
    bool has(const QString& key) const { return map_.contains(key); }
    bool nested(const QString& key) const {
        const CameraRawValue* v = map_.find(key);
        return v && std::holds_alternative<CameraRawNested>(*v);
    }
    // n of the key, or d when it gives nothing, differs from d.
    bool changed(const QString& key, double d) const { return n(key).value_or(d) != d; }
    bool anyKeyStartsWith(QStringView prefix) const {
        return std::any_of(map_.entries().begin(), map_.entries().end(),
                           [&](const auto& e) { return e.first.startsWith(prefix); });
    }

    // Each item is a pair such as "128,140" on a 0 to 255 scale, here about (0.502, 0.549). Items
    // that are not two numbers are skipped, and with fewer than two points left the curve is the
    // identity.
    CurvePoints curve(const QString& key) const {
        const CameraRawValue* v = map_.find(key);
        const QStringList* items = v ? std::get_if<QStringList>(v) : nullptr;
        if (!items) return ToneCurve::identity();
        CurvePoints points;
        for (const QString& item : *items) {
            const QStringList parts = item.split(u',');
            if (parts.size() != 2) continue;
            std::optional<double> x = PresetText::number(QStringView(parts[0]));
            std::optional<double> y = PresetText::number(QStringView(parts[1]));
            if (x && y) points.push_back({*x / 255, *y / 255});
        }
        if (points.size() < 2) return ToneCurve::identity();
        CurvePoints normal = ToneCurve::normalize(std::move(points));
        // A curve that changes nothing comes back as the same value a missing key gives, not as
        // its own list of points.
        return ToneCurve::isIdentity(normal) ? ToneCurve::identity() : normal;
    }

    // Appends a colour name to the prefix, as in "HueAdjustmentRed". The order of the names is the
    // band order of MixerValues, and the loop runs over the values, so the table must have a name
    // for each band.
    MixerValues bands(const QString& prefix) const {
        static const char16_t* names[] = {u"Red", u"Orange", u"Yellow", u"Green", u"Aqua", u"Blue", u"Purple", u"Magenta"};
        MixerValues values{};
        for (size_t i = 0; i < values.size(); ++i) values[i] = get(prefix + QString::fromUtf16(names[i]), -100, 100);
        return values;
    }

    // A hue from a preset wraps around the circle rather than sticking at
    // its ends: -30 is 330.
    static double wrappedHue(double hue) {
        // 360 stays 360 here and is not folded to 0.
        if (hue >= 0 && hue <= 360) return hue;
        // fmod keeps the sign of its first argument: 390 gives 30, while -400 gives -40, which the
        // next line lifts to 320.
        double h = std::fmod(hue, 360.0);
        return h < 0 ? h + 360 : h;
    }

    // Hue and saturation from the first key that gives a number.
    GradeWheel wheel(std::initializer_list<const char16_t*> hueKeys, std::initializer_list<const char16_t*> satKeys,
                     const char16_t* lumKey) const {
        // The order of the list is the order of preference. A key holding 0 ends the search, so a
        // later name cannot override a deliberate zero.
        auto first = [&](std::initializer_list<const char16_t*> keys) -> std::optional<double> {
            for (const char16_t* k : keys)
                if (auto v = n(QString::fromUtf16(k))) return v;
            return std::nullopt;
        };
        double hue = wrappedHue(first(hueKeys).value_or(0));
        // Saturation sticks at its ends, unlike the hue, because it is an amount and not an angle.
        double sat = std::clamp(first(satKeys).value_or(0), 0.0, 100.0);
        double lum = lumKey ? get(QString::fromUtf16(lumKey), -100, 100) : 0;
        return {hue, sat, lum};
    }

private:
    // A reference, so the map has to outlive the reader.
    const CameraRawSettings& map_;
};

QString key(const char16_t* name) { return QString::fromUtf16(name); }

// Case and spaces do not matter: "As Shot" and "AsShot" both match. A match makes
// lightroomSettings ignore Temperature and Tint.
bool isAsShot(const CameraRawSettings& map) {
    const CameraRawValue* v = map.find(QStringLiteral("WhiteBalance"));
    const QString* s = v ? std::get_if<QString>(v) : nullptr;
    return s && s->toLower().remove(u' ') == u"asshot";
}

// 100 × log2(K / 5500) / 1.3: 5500 K is neutral, 6500 K about 18.5.
double kelvinToShift(double kelvin) {
    // The inner clamp keeps zero and negative values away from log2. The outer one cuts earlier
    // than the Kelvin range does: the shift reaches -100 near 2234 K and 100 near 13540 K, and
    // beyond these the result no longer changes.
    return std::clamp(100 * std::log2(std::clamp(kelvin, 2000.0, 50000.0) / 5500) / 1.3, -100.0, 100.0);
}

// True when the field names a profile worth reporting. An empty name and the three listed ones do
// not count; the comparison ignores case but takes the whole string.
bool profileName(const CameraRawSettings& map, const char16_t* field) {
    const CameraRawValue* v = map.find(key(field));
    const QString* s = v ? std::get_if<QString>(v) : nullptr;
    if (!s) return false;
    const QString lower = s->toLower();
    return lower != u"adobe standard" && lower != u"adobe color" && lower != u"embedded" && !lower.isEmpty();
}

}  // namespace

namespace CameraRawPresets {

bool isProfile(const CameraRawSettings& settings) {
    const CameraRawValue* type = settings.find(QStringLiteral("PresetType"));
    // get_if is tested before get, which would throw if the value were a list or nested.
    if (type && std::get_if<QString>(type) && std::get<QString>(*type) == u"Look") return true;
    return std::any_of(settings.entries().begin(), settings.entries().end(), [](const auto& e) {
        return e.first == u"LookTable" || e.first == u"RGBTable" || e.first.startsWith(u"Table_");
    });
}

// Compares keys with the value at which they have no effect and adds a kind of extra where they
// differ. It only adds, so what the caller collected before stays, and the loops may add the same
// kind more than once.
void noteExtras(const CameraRawSettings& map, ImportExtras& extras) {
    const Reader r(map);
    if (profileName(map, u"LookName") || profileName(map, u"CameraProfile")) extras.add(ImportExtra::profile);
    // Only a nested value counts as an adjustment; a plain string under one of these keys is
    // passed over.
    for (const char16_t* k : {u"MaskGroupBasedCorrections", u"GradientBasedCorrections",
                              u"CircularGradientBasedCorrections", u"PaintBasedCorrections", u"RetouchAreas"})
        if (r.nested(key(k))) extras.add(ImportExtra::localAdjustments);
    for (const char16_t* k : {u"RedHue", u"RedSaturation", u"GreenHue", u"GreenSaturation", u"BlueHue",
                              u"BlueSaturation", u"ShadowTint"})
        if (r.changed(key(k), 0)) extras.add(ImportExtra::calibration);
    bool lens = r.flag(key(u"LensProfileEnable")) || r.flag(key(u"AutoLateralCA"));
    for (const char16_t* k : {u"VignetteAmount", u"LensManualDistortionAmount", u"DefringePurpleAmount",
                              u"DefringeGreenAmount", u"PerspectiveVertical", u"PerspectiveHorizontal",
                              u"PerspectiveRotate"})
        lens = lens || r.changed(key(k), 0);
    if (lens) extras.add(ImportExtra::lensCorrections);
    // Both 0 and 25 pass without a note, as does a missing key.
    if (auto noise = r.n(key(u"ColorNoiseReduction")); noise && *noise != 0 && *noise != 25)
        extras.add(ImportExtra::colorNoiseReduction);
    if (r.flag(key(u"ConvertToGrayscale"))) {
        bool mixed = false;
        // Asked only for a grayscale preset, which the mapping renders as saturation -100 without
        // reading the GrayMixer keys.
        for (const auto& [k, v] : map.entries()) mixed = mixed || (k.startsWith(u"GrayMixer") && r.changed(k, 0));
        if (mixed) extras.add(ImportExtra::blackAndWhiteMix);
    }
    if (r.flag(key(u"HasCrop")) || r.changed(key(u"CropAngle"), 0)) extras.add(ImportExtra::crop);
    // The second argument is the value that counts as untouched, so SharpenDetail "25" is not
    // reported and "40" is. Brightness matters only without an Exposure2012 key: "70" is noted on
    // its own but not beside one.
    bool other = r.changed(key(u"SharpenDetail"), 25) || r.changed(key(u"PostCropVignetteHighlightContrast"), 0) ||
                 r.changed(key(u"FillLight"), 0) || r.changed(key(u"HighlightRecovery"), 0) ||
                 (r.changed(key(u"Brightness"), 50) && !r.has(key(u"Exposure2012")));
    // Auto Tone is worked out from the photo; a named or automatic white
    // balance without a temperature, and a temperature below what a Kelvin
    // field can mean, cannot be carried over either.
    other = other || r.flag(key(u"AutoTone"));
    // With an incremental key or an as-shot balance, Temperature is not used by the mapping, so
    // there is nothing to report.
    if (!r.has(key(u"IncrementalTemperature")) && !isAsShot(map)) {
        const CameraRawValue* wb = map.find(key(u"WhiteBalance"));
        const QString* named = wb ? std::get_if<QString>(wb) : nullptr;
        std::optional<double> kelvin = r.n(key(u"Temperature"));
        // "Daylight" without a Temperature is noted, "Custom" without one is not.
        if (named && !kelvin && named->trimmed().compare(u"Custom", Qt::CaseInsensitive) != 0) other = true;
        // The same limit as in lightroomSettings: 2000 itself is converted, 1999 is left neutral
        // and noted. Change both together.
        if (kelvin && *kelvin < 2000) other = true;
    }
    if (other) extras.add(ImportExtra::other);
}

// Notes the extras, works out the fields that depend on several keys, then fills the rest straight
// from single keys.
DevelopSettings lightroomSettings(const CameraRawSettings& map, ImportExtras& extras) {
    noteExtras(map, extras);
    const Reader r(map);
    const bool asShot = isAsShot(map);

    double temperature = 0;
    std::optional<double> kelvin = r.n(key(u"Temperature"));
    if (!r.has(key(u"IncrementalTemperature")) && !asShot && kelvin) {
        // Below 2000 K is no white balance a Kelvin field means (some tools
        // write a shift there); it is left neutral and noted, not clamped to
        // the coolest value.
        temperature = *kelvin < 2000 ? 0 : kelvinToShift(*kelvin);
    } else {
        // Reached for an incremental key, an as-shot balance or no readable Temperature. In the
        // last two cases the key is usually absent and the result is 0.
        temperature = r.get(key(u"IncrementalTemperature"), -100, 100);
    }
    double tint = 0;
    std::optional<double> tintValue = r.n(key(u"Tint"));
    // Scales a range of ±150 to ±100, so "+30" becomes 20. The conditions mirror those for the
    // temperature.
    if (!r.has(key(u"IncrementalTint")) && !asShot && tintValue)
        tint = std::clamp(*tintValue * 100 / 150, -100.0, 100.0);
    else
        tint = r.get(key(u"IncrementalTint"), -100, 100);

    // The grayscale flag overrides any Saturation the preset holds.
    const double saturation = r.flag(key(u"ConvertToGrayscale")) ? -100 : r.get(key(u"Saturation"), -100, 100);

    // Since colour grading arrived the exporting editor still keeps shadow
    // and highlight hue and saturation under the split-toning names; the
    // colour-grading names hold them only where those are missing.
    const GradeWheel shadows = r.wheel({u"SplitToningShadowHue", u"ColorGradeShadowHue"},
                                       {u"SplitToningShadowSaturation", u"ColorGradeShadowSat"}, u"ColorGradeShadowLum");
    const GradeWheel highlights =
        r.wheel({u"SplitToningHighlightHue", u"ColorGradeHighlightHue"},
                {u"SplitToningHighlightSaturation", u"ColorGradeHighlightSat"}, u"ColorGradeHighlightLum");
    // Midtones and the global wheel have no split-toning names, so one key each is enough.
    const GradeWheel midtones = r.wheel({u"ColorGradeMidtoneHue"}, {u"ColorGradeMidtoneSat"}, u"ColorGradeMidtoneLum");
    const GradeWheel global = r.wheel({u"ColorGradeGlobalHue"}, {u"ColorGradeGlobalSat"}, u"ColorGradeGlobalLum");

    // Exposure and clarity try two keys and so clamp by hand, as get reads just one. Where a
    // fourth argument is given, 0 is not the neutral value: without its fallback of 1, a missing
    // SharpenRadius would be clamped from 0 to 0.5.
    return DevelopSettings()
        .withExposure(std::clamp(r.firstNumber(key(u"Exposure2012"), key(u"Exposure")).value_or(0), -5.0, 5.0))
        .withContrast(r.get(key(u"Contrast2012"), -100, 100))
        .withHighlights(r.get(key(u"Highlights2012"), -100, 100))
        .withShadows(r.get(key(u"Shadows2012"), -100, 100))
        .withWhites(r.get(key(u"Whites2012"), -100, 100))
        .withBlacks(r.get(key(u"Blacks2012"), -100, 100))
        .withTemperature(temperature)
        .withTint(tint)
        .withVibrance(r.get(key(u"Vibrance"), -100, 100))
        .withSaturation(saturation)
        .withTexture(r.get(key(u"Texture"), -100, 100))
        .withClarity(std::clamp(r.firstNumber(key(u"Clarity2012"), key(u"Clarity")).value_or(0), -100.0, 100.0))
        .withDehaze(r.get(key(u"Dehaze"), -100, 100))
        .withCurve(r.curve(key(u"ToneCurvePV2012")))
        .withCurveRed(r.curve(key(u"ToneCurvePV2012Red")))
        .withCurveGreen(r.curve(key(u"ToneCurvePV2012Green")))
        .withCurveBlue(r.curve(key(u"ToneCurvePV2012Blue")))
        .withParametricHighlights(r.get(key(u"ParametricHighlights"), -100, 100))
        .withParametricLights(r.get(key(u"ParametricLights"), -100, 100))
        .withParametricDarks(r.get(key(u"ParametricDarks"), -100, 100))
        .withParametricShadows(r.get(key(u"ParametricShadows"), -100, 100))
        .withParametricShadowSplit(r.get(key(u"ParametricShadowSplit"), 0, 100, 25))
        .withParametricMidtoneSplit(r.get(key(u"ParametricMidtoneSplit"), 0, 100, 50))
        .withParametricHighlightSplit(r.get(key(u"ParametricHighlightSplit"), 0, 100, 75))
        .withMixerHue(r.bands(key(u"HueAdjustment")))
        .withMixerSaturation(r.bands(key(u"SaturationAdjustment")))
        .withMixerLuminance(r.bands(key(u"LuminanceAdjustment")))
        .withGradeShadows(shadows)
        .withGradeMidtones(midtones)
        .withGradeHighlights(highlights)
        .withGradeGlobal(global)
        .withGradeBlending(r.get(key(u"ColorGradeBlending"), 0, 100, 50))
        .withGradeBalance(r.get(key(u"SplitToningBalance"), -100, 100))
        .withSharpness(r.get(key(u"Sharpness"), 0, 150))
        .withSharpenRadius(r.get(key(u"SharpenRadius"), 0.5, 3, 1))
        .withSharpenMasking(r.get(key(u"SharpenEdgeMasking"), 0, 100))
        .withNoiseReduction(r.get(key(u"LuminanceSmoothing"), 0, 100))
        .withVignette(r.get(key(u"PostCropVignetteAmount"), -100, 100))
        .withVignetteMidpoint(r.get(key(u"PostCropVignetteMidpoint"), 0, 100, 50))
        .withVignetteRoundness(r.get(key(u"PostCropVignetteRoundness"), -100, 100))
        .withVignetteFeather(r.get(key(u"PostCropVignetteFeather"), 0, 100, 50))
        .withGrain(r.get(key(u"GrainAmount"), 0, 100))
        .withGrainSize(r.get(key(u"GrainSize"), 0, 100, 25))
        .withGrainRoughness(r.get(key(u"GrainFrequency"), 0, 100, 50));
}

}  // namespace CameraRawPresets
