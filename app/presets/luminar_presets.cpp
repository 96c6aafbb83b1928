/*
 * Folds a list of effects into one DevelopSettings. A first pass adds up the parameters under
 * "effect.parameter" keys and picks out curves and the LUT; after that the effects are no longer
 * looked at, and the later steps read the sums by name. Mixer bands, grading wheels and the LUT
 * are worked out in turn, and the closing chain scales and clamps the remaining fields. Clamping
 * comes after the adding, so that opposite contributions cancel before a limit cuts them.
 */
#include "presets/luminar_presets.h"

#include "develop/tone_curve.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

double clamp(double x, double low = -100, double high = 100) { return std::clamp(x, low, high); }

// An 8-bit channel taken back as a fraction, as the colour picker rounds it.
double byte(double fraction) { return std::round(std::clamp(fraction, 0.0, 1.0) * 255) / 255; }

// Hue in degrees of an RGB colour, 0 for a grey.
double hueOf(double r, double g, double b) {
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double d = high - low;
    // A grey has no hue, and the divisions below would be by zero.
    if (d <= 0) return 0;
    double h = 0;
    // Negative when blue exceeds green: (1, 0, 0.5) gives -0.5, then -30 degrees, which is lifted
    // to 330 below.
    if (high == r) h = std::fmod((g - b) / d, 6.0);
    else if (high == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
    // Adding 360 to a tiny negative hue can round to exactly 360; this keeps the result below it.
    return h >= 360 ? 0 : h;
}

// RGB of a hue at full saturation and value.
void rgbOf(double hue, double& r, double& g, double& b) {
    // The whole part of h picks a sixth of the circle and x is the channel that rises or falls
    // within it. A hue of 90 gives h = 1.5 and x = 0.5, so (0.5, 1, 0). The hue must not be
    // negative, which is why addOffset wraps it first; 360 comes out as 0 through the remainder.
    const double h = hue / 60;
    const double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
    switch (static_cast<int>(h) % 6) {
    case 0: r = 1, g = x, b = 0; break;
    case 1: r = x, g = 1, b = 0; break;
    case 2: r = 0, g = 1, b = x; break;
    case 3: r = 0, g = x, b = 1; break;
    case 4: r = x, g = 0, b = 1; break;
    default: r = 1, g = 0, b = x; break;
    }
}

double wrapped(double hue) {
    double h = std::fmod(hue, 360.0);
    return h < 0 ? h + 360 : h;
}

// Takes the points as they are, without scaling. No curve, or fewer than two points, gives the
// identity.
CurvePoints curveOf(const std::optional<std::vector<std::pair<double, double>>>& points) {
    if (!points || points->size() < 2) return ToneCurve::identity();
    CurvePoints list;
    list.reserve(points->size());
    for (const auto& [x, y] : *points) list.push_back({x, y});
    CurvePoints normal = ToneCurve::normalize(std::move(list));
    return ToneCurve::isIdentity(normal) ? ToneCurve::identity() : normal;
}

const QStringList aiToolIds = {"MIPLAIStructureEffect",       "MIPLDynamicContrastEffect", "MIPLFaceEnhancer_vn0_Effect",
                               "MIPLFaceEnhancerEffect",      "MIPLSkinSoftenerNNEffect",  "MIPLRemoveColorCastEffect",
                               "MIPLAIFogEffect",             "MIPLLandscapeEnhancerEffect"};
// Matched anywhere in an effect id and with case, whereas the two id lists need the whole id.
const QStringList aiToolWords = {"Landscape", "Sky", "Portrait", "Fog", "Relight"};
const QStringList creativeIds = {"MIPLSmartContrastEffect", "MIPLComplexBleachEffect",      "MIPLFadeEffect",
                                 "MIPLHighKeyEffect",       "MIPLContrastColorRangeEffect", "MIPLTextureOverlay_v1_Effect"};

bool anyNonZero(const LuminarParams& params) {
    // A parameter without a value counts as 0; a NaN would count as set.
    return std::any_of(params.begin(), params.end(), [](const auto& p) { return p.second.value.value_or(0) != 0; });
}

}  // namespace

namespace LuminarPresets {

// Turns the wheel into an RGB tint, adds the offset with the common part of both removed, and
// reads hue and saturation back. With saturation 0 and red 0.5, the values are 0.333, -0.167 and
// -0.167, the spread is 0.5, and the result is hue 0 at saturation 50.
GradeWheel addOffset(const GradeWheel& wheel, double oR, double oG, double oB) {
    // An untouched wheel returns exactly as it was, without the rounding of the trip through RGB.
    if (oR == 0 && oG == 0 && oB == 0) return wheel;
    double r = 0, g = 0, b = 0;
    rgbOf(wrapped(wheel.hue()), r, g, b);
    const double s = wheel.saturation() / 100;
    const double tint[3] = {byte(r) * s, byte(g) * s, byte(b) * s};
    const double offsets[3] = {oR, oG, oB};
    const double tintMean = (tint[0] + tint[1] + tint[2]) / 3;
    const double offsetMean = (oR + oG + oB) / 3;
    double value[3];
    // Removing the means leaves pure colour: an equal offset on all three channels changes
    // nothing.
    for (int i = 0; i < 3; ++i) value[i] = tint[i] - tintMean + offsets[i] - offsetMean;
    const double lo = std::min({value[0], value[1], value[2]});
    const double spread = std::max({value[0], value[1], value[2]}) - lo;
    // The offset has cancelled the tint, or there was no colour to begin with. Stopping here also
    // avoids dividing by almost nothing.
    if (spread < 1e-6) return GradeWheel(0, 0, wheel.luminance());
    double n[3];
    // Stretched to the full 0 to 1 range, the channels carry only the hue; the strength lives on
    // in the spread.
    for (int i = 0; i < 3; ++i) n[i] = byte(clamp((value[i] - lo) / spread, 0, 1));
    return GradeWheel(hueOf(n[0], n[1], n[2]), clamp(spread * 100, 0, 100), wheel.luminance());
}

DevelopSettings settings(const std::vector<LuminarEffect>& effects, ImportExtras& extras, const LutResolver& resolver) {
    // Step 1: sums per "{effect}.{parameter}", curves by parameter name, the
    // LUT reference and amount, and the kinds of effects left out.
    QHash<QString, double> sums;
    // Keyed by parameter name alone, so a later effect with a curve of the same name replaces the
    // earlier one.
    QHash<QString, std::optional<std::vector<std::pair<double, double>>>> curves;
    std::optional<QString> lutReference;
    // Stays empty when no amount is given, which is different from an amount of 0: the end of the
    // function then uses 30.
    std::optional<double> lutAmount;
    for (const LuminarEffect& effect : effects) {
        for (const auto& [name, param] : effect.params) {
            // Repeated effects add up: two with Contrast 30 give 60. A parameter without a value
            // makes no entry, so has can tell missing from zero.
            if (param.value) sums[effect.id + u'.' + name] += *param.value;
            if (param.curve) curves[name] = param.curve;
            if (effect.id == u"MIPLLUTMappingEffect") {
                // The last reference and the last amount win; they are not combined.
                if (name == u"Texture" && param.data) lutReference = param.data;
                if (name == u"Amount" && param.value) lutAmount = param.value;
            }
        }
        const bool aiTool = aiToolIds.contains(effect.id) ||
                            std::any_of(aiToolWords.begin(), aiToolWords.end(),
                                        [&](const QString& w) { return effect.id.contains(w, Qt::CaseSensitive); });
        // An effect whose parameters are all 0 does nothing and is not reported.
        if (aiTool && anyNonZero(effect.params)) extras.add(ImportExtra::aiTools);
        if (creativeIds.contains(effect.id) && anyNonZero(effect.params)) extras.add(ImportExtra::creativeEffects);
    }
    // Sums of absurdly many large parameters stay finite (and keep their sign).
    auto v = [&](const char* key) { return std::clamp(sums.value(QString::fromLatin1(key), 0), -1e9, 1e9); };
    auto has = [&](const char* key) { return sums.contains(QString::fromLatin1(key)); };

    // Step 2: the colour mixer.
    static const char* bandNames[] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};
    // Builds keys such as "MIPLChannelsEffect.hRed". The order of bandNames sets the index that
    // the warm, cool and black-and-white steps below rely on.
    auto hsl = [&](char letter) {
        MixerValues out{};
        for (size_t i = 0; i < 8; ++i)
            out[i] = v((QByteArray("MIPLChannelsEffect.") + letter + bandNames[i]).constData());
        return out;
    };
    MixerValues hue = hsl('h'), sat = hsl('s'), lum = hsl('l');
    // Warm covers red, orange and yellow, cool covers green to purple; magenta gets neither.
    for (size_t i = 0; i < 3; ++i) sat[i] += v("MIPLSplitWarmthEffect.Warm Colors");
    for (size_t i = 3; i < 7; ++i) sat[i] += v("MIPLSplitWarmthEffect.Cool Colors");
    double saturation = v("MIPLSaturationEffect.Saturation");
    if (v("MIPLBWChannels_v1_Effect.Apply") > 0) {
        auto c = [&](const char* channel) {
            return clamp(v((QByteArray("MIPLBWChannels_v1_Effect.s") + channel).constData()), 0, 100) / 100;
        };
        auto l = [&](const char* channel) { return v((QByteArray("MIPLBWChannels_v1_Effect.l") + channel).constData()); };
        // Six channels spread over eight bands: orange is the mean of red and yellow, magenta that
        // of violet and red.
        const double k[8] = {c("Red"),   (c("Red") + c("Yellow")) / 2, c("Yellow"), c("Green"),
                             c("Cyan"),  c("Blue"),                    c("Violet"), (c("Violet") + c("Red")) / 2};
        const double d[8] = {l("Red"),  (l("Red") + l("Yellow")) / 2, l("Yellow"), l("Green"),
                             l("Cyan"), l("Blue"),                    l("Violet"), (l("Violet") + l("Red")) / 2};
        for (size_t i = 0; i < 8; ++i) {
            // Treats saturation as a factor: 20 with a channel at 0.5 is 1.2 × 0.5 = 0.6, so -40.
            // A missing channel counts as 0 and takes its band to -100.
            sat[i] = ((sat[i] / 100 + 1) * k[i] - 1) * 100;
            lum[i] += d[i];
        }
        // A global boost is dropped in black and white, while a negative saturation still applies.
        if (saturation > 0) saturation = 0;
    }
    // Runs last on purpose. A band at 130 halved by the step above ends at 15; clamped to 100
    // beforehand it would end at 0.
    auto bands = [](MixerValues values) {
        for (double& x : values) x = clamp(x);
        return values;
    };

    // Step 3: colour grading from split toning and colour balance.
    const double amount = has("MIPLSplitToningEffect.Amount") ? v("MIPLSplitToningEffect.Amount") / 50 : 1;
    // The amount scales the saturation alone: 40 at amount 75 becomes 60.
    auto toned = [&](const char* range) {
        const QByteArray base = QByteArray("MIPLSplitToningEffect.") + range;
        return GradeWheel(wrapped(v((base + "Hue").constData())),
                          clamp(v((base + "Saturation").constData()) * amount, 0, 100), 0);
    };
    // Adds the colour balance on top of the toned wheel; a slider at 100 is an offset of 0.5.
    auto balanced = [&](const GradeWheel& wheel, char range) {
        const QByteArray base = QByteArray("MIPLColorBalanceEffect.") + range;
        return addOffset(wheel, v((base + "Red").constData()) / 200, v((base + "Green").constData()) / 200,
                         v((base + "Blue").constData()) / 200);
    };

    // Step 4: the LUT, through the store.
    QString lut, lutName;
    if (lutReference) {
        // Calling an empty std::function would throw, so no resolver is treated like a LUT that
        // was not found.
        std::optional<std::pair<QString, QString>> found = resolver ? resolver(*lutReference) : std::nullopt;
        if (found) {
            lut = found->first;
            lutName = found->second;
        } else {
            extras.add(ImportExtra::missingLut);
        }
    }

    // A name without a curve yields an empty optional, which curveOf turns into the identity.
    auto curve = [&](const char* name) { return curveOf(curves.value(QString::fromLatin1(name))); };
    // Exposure divides by 25, so 50 becomes 2. Warmth and vividness join temperature and vibrance
    // at reduced weight: Temperature 20 with Warmth 50 gives 40. Grain size and roughness ask has
    // first, because an absent one means 25 or 50, not 0.
    return DevelopSettings()
        .withExposure(clamp(v("MIPLDevelopCommonEffectID.Exposure") / 25, -5, 5))
        .withContrast(clamp(v("MIPLDevelopCommonEffectID.Contrast")))
        .withHighlights(clamp(v("MIPLDevelopCommonEffectID.Highlights")))
        .withShadows(clamp(v("MIPLDevelopCommonEffectID.Shadows")))
        .withWhites(clamp(v("MIPLBlackWhiteEffect.Whites")))
        .withBlacks(clamp(v("MIPLBlackWhiteEffect.Blacks")))
        .withTemperature(clamp(v("MIPLDevelopCommonEffectID.Temperature") + 0.4 * v("MIPLBrillianceWarmthEffect.Warmth")))
        .withTint(clamp(v("MIPLDevelopCommonEffectID.Tint")))
        .withVibrance(clamp(v("MIPLVibranceEffect.Vibrance") + 0.5 * v("MIPLBrillianceWarmthEffect.Vividness")))
        .withSaturation(clamp(saturation))
        .withTexture(clamp(v("MIPLDetailsEffect.Overall_Small_Detail")))
        .withClarity(clamp(v("MIPLClarityEffect.Clarity") + v("MIPLClarityEffect.Amount")))
        .withCurve(curve("RGB"))
        .withCurveRed(curve("R"))
        .withCurveGreen(curve("G"))
        .withCurveBlue(curve("B"))
        .withMixerHue(bands(hue))
        .withMixerSaturation(bands(sat))
        .withMixerLuminance(bands(lum))
        .withGradeShadows(balanced(toned("Shadows"), 'S'))
        .withGradeMidtones(balanced(GradeWheel(), 'M'))
        .withGradeHighlights(balanced(toned("Highlights"), 'H'))
        .withGradeBlending(50)
        .withGradeBalance(clamp(v("MIPLSplitToningEffect.Balance")))
        .withGrain(clamp(v("MIPLGrainNewEffect.Amount"), 0, 100))
        .withGrainSize(has("MIPLGrainNewEffect.Size") ? clamp(v("MIPLGrainNewEffect.Size"), 0, 100) : 25)
        .withGrainRoughness(has("MIPLGrainNewEffect.Roughness") ? clamp(v("MIPLGrainNewEffect.Roughness"), 0, 100) : 50)
        .withLut(lut)
        .withLutName(lutName)
        .withLutAmount(lut.isEmpty() ? 100 : clamp(lutAmount.value_or(30), 0, 100));
}

}  // namespace LuminarPresets
