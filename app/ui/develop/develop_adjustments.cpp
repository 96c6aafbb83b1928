#include "ui/develop/develop_adjustments.h"

#include "l10n/app_localizations.h"
#include "ui/develop/adjustment_slider.h"

#include <cmath>
#include <stdexcept>

namespace {

using S = DevelopSettings;

std::vector<QColor> argb(std::initializer_list<quint32> values) {
    std::vector<QColor> colors;
    for (quint32 v : values) colors.push_back(QColor::fromRgba(v));
    return colors;
}

const GradeWheel& shownWheel(const S& s) { return s.grade(DevelopPanelState::instance().gradeRange()); }
S withWheel(const S& s, GradeWheel wheel) {
    return s.withGrade(DevelopPanelState::instance().gradeRange(), wheel);
}

double hueIn360(double hue) {
    double h = std::fmod(hue, 360.0);
    return h < 0 ? h + 360 : h;
}

const char* const bandEn[] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};
const char* const bandNl[] = {"Rood", "Oranje", "Geel", "Groen", "Aqua", "Blauw", "Paars", "Magenta"};

std::vector<Adjustment> makeAdjustments() {
    const std::function<QString(double)> whole = wholeText;
    const std::function<QString(double)> plainSigned;  // signedText, the slider's own
    std::vector<Adjustment> list = {
        {QStringLiteral("exposure"), DevelopGroup::light, "Exposure", "Belichting", -5, 5, 200, 0, exposureText,
         [](const S& s) { return s.exposure(); }, [](const S& s, double v) { return s.withExposure(v); }, {}},
        {QStringLiteral("contrast"), DevelopGroup::light, "Contrast", "Contrast", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.contrast(); }, [](const S& s, double v) { return s.withContrast(v); }, {}},
        {QStringLiteral("highlights"), DevelopGroup::light, "Highlights", "Hooglichten", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.highlights(); },
         [](const S& s, double v) { return s.withHighlights(v); }, {}},
        {QStringLiteral("shadows"), DevelopGroup::light, "Shadows", "Schaduwen", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.shadows(); }, [](const S& s, double v) { return s.withShadows(v); }, {}},
        {QStringLiteral("whites"), DevelopGroup::light, "Whites", "Witte kleuren", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.whites(); }, [](const S& s, double v) { return s.withWhites(v); }, {}},
        {QStringLiteral("blacks"), DevelopGroup::light, "Blacks", "Zwarte kleuren", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.blacks(); }, [](const S& s, double v) { return s.withBlacks(v); }, {}},

        {QStringLiteral("temperature"), DevelopGroup::color, "Temperature", "Temperatuur", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.temperature(); },
         [](const S& s, double v) { return s.withTemperature(v); },
         [](const S&) { return argb({0xFF3D7BE0, 0xFFE0E0E0, 0xFFE8C53A}); }},
        {QStringLiteral("tint"), DevelopGroup::color, "Tint", "Tint", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.tint(); }, [](const S& s, double v) { return s.withTint(v); },
         [](const S&) { return argb({0xFF3FB950, 0xFFE0E0E0, 0xFFD94FC8}); }},
        {QStringLiteral("vibrance"), DevelopGroup::color, "Vibrance", "Levendigheid", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.vibrance(); }, [](const S& s, double v) { return s.withVibrance(v); }, {}},
        {QStringLiteral("saturation"), DevelopGroup::color, "Saturation", "Verzadiging", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.saturation(); },
         [](const S& s, double v) { return s.withSaturation(v); }, {}},

        {QStringLiteral("texture"), DevelopGroup::presence, "Texture", "Textuur", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.texture(); }, [](const S& s, double v) { return s.withTexture(v); }, {}},
        {QStringLiteral("clarity"), DevelopGroup::presence, "Clarity", "Helderheid", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.clarity(); }, [](const S& s, double v) { return s.withClarity(v); }, {}},
        {QStringLiteral("dehaze"), DevelopGroup::presence, "Dehaze", "Nevel verwijderen", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.dehaze(); }, [](const S& s, double v) { return s.withDehaze(v); },
         {}},

        {QStringLiteral("parametricHighlights"), DevelopGroup::curve, "Highlights", "Hooglichten", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.parametricHighlights(); },
         [](const S& s, double v) { return s.withParametricHighlights(v); }, {}},
        {QStringLiteral("parametricLights"), DevelopGroup::curve, "Lights", "Lichte tinten", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.parametricLights(); },
         [](const S& s, double v) { return s.withParametricLights(v); }, {}},
        {QStringLiteral("parametricDarks"), DevelopGroup::curve, "Darks", "Donkere tinten", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.parametricDarks(); },
         [](const S& s, double v) { return s.withParametricDarks(v); }, {}},
        {QStringLiteral("parametricShadows"), DevelopGroup::curve, "Shadows", "Schaduwen", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.parametricShadows(); },
         [](const S& s, double v) { return s.withParametricShadows(v); }, {}},
    };

    for (ColorBand band : colorBands) {
        const auto i = std::size_t(band);
        list.push_back({QStringLiteral("mixer") + QLatin1String(bandEn[i]), DevelopGroup::mixer, bandEn[i], bandNl[i],
                        -100, 100, 200, 0, plainSigned,
                        [band](const S& s) { return shownMix(s, DevelopPanelState::instance().mixerMode())[std::size_t(band)]; },
                        [band](const S& s, double v) {
                            return withMix(s, DevelopPanelState::instance().mixerMode(), band, v);
                        },
                        [band](const S&) { return mixerTrack(DevelopPanelState::instance().mixerMode(), band); }});
    }

    const std::vector<Adjustment> rest = {
        {QStringLiteral("gradeHue"), DevelopGroup::grading, "Hue", "Kleurtoon", 0, 360, 360, 0, degreesText,
         [](const S& s) { return shownWheel(s).hue(); },
         [](const S& s, double v) { return withWheel(s, shownWheel(s).withHue(v)); },
         [](const S&) { return hueColors(0, 360); }},
        {QStringLiteral("gradeSaturation"), DevelopGroup::grading, "Saturation", "Verzadiging", 0, 100, 100, 0, whole,
         [](const S& s) { return shownWheel(s).saturation(); },
         [](const S& s, double v) { return withWheel(s, shownWheel(s).withSaturation(v)); },
         [](const S& s) {
             return std::vector<QColor>{QColor::fromRgba(0xFF9E9E9E),
                                        QColor::fromHsvF(float(hueIn360(shownWheel(s).hue()) / 360), 0.85f, 0.95f)};
         }},
        {QStringLiteral("gradeLuminance"), DevelopGroup::grading, "Luminance", "Luminantie", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return shownWheel(s).luminance(); },
         [](const S& s, double v) { return withWheel(s, shownWheel(s).withLuminance(v)); }, {}},
        {QStringLiteral("gradeBlending"), DevelopGroup::grading, "Blending", "Overvloeien", 0, 100, 100, 50, whole,
         [](const S& s) { return s.gradeBlending(); }, [](const S& s, double v) { return s.withGradeBlending(v); },
         {}},
        {QStringLiteral("gradeBalance"), DevelopGroup::grading, "Balance", "Balans", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.gradeBalance(); }, [](const S& s, double v) { return s.withGradeBalance(v); },
         {}},

        {QStringLiteral("lutAmount"), DevelopGroup::lut, "Amount", "Hoeveelheid", 0, 100, 100, 100, whole,
         [](const S& s) { return s.lutAmount(); }, [](const S& s, double v) { return s.withLutAmount(v); }, {}},

        {QStringLiteral("sharpness"), DevelopGroup::detail, "Sharpening", "Verscherpen", 0, 150, 150, 0, whole,
         [](const S& s) { return s.sharpness(); }, [](const S& s, double v) { return s.withSharpness(v); }, {}},
        {QStringLiteral("sharpenRadius"), DevelopGroup::detail, "Radius", "Straal", 0.5, 3, 25, 1, oneDecimalText,
         [](const S& s) { return s.sharpenRadius(); }, [](const S& s, double v) { return s.withSharpenRadius(v); },
         {}},
        {QStringLiteral("sharpenMasking"), DevelopGroup::detail, "Masking", "Maskeren", 0, 100, 100, 0, whole,
         [](const S& s) { return s.sharpenMasking(); }, [](const S& s, double v) { return s.withSharpenMasking(v); },
         {}},
        {QStringLiteral("noiseReduction"), DevelopGroup::detail, "Noise reduction", "Ruisreductie", 0, 100, 100, 0,
         whole, [](const S& s) { return s.noiseReduction(); },
         [](const S& s, double v) { return s.withNoiseReduction(v); }, {}},

        {QStringLiteral("vignette"), DevelopGroup::effects, "Amount", "Hoeveelheid", -100, 100, 200, 0, plainSigned,
         [](const S& s) { return s.vignette(); }, [](const S& s, double v) { return s.withVignette(v); }, {}},
        {QStringLiteral("vignetteMidpoint"), DevelopGroup::effects, "Midpoint", "Middelpunt", 0, 100, 100, 50, whole,
         [](const S& s) { return s.vignetteMidpoint(); },
         [](const S& s, double v) { return s.withVignetteMidpoint(v); }, {}},
        {QStringLiteral("vignetteRoundness"), DevelopGroup::effects, "Roundness", "Rondheid", -100, 100, 200, 0,
         plainSigned, [](const S& s) { return s.vignetteRoundness(); },
         [](const S& s, double v) { return s.withVignetteRoundness(v); }, {}},
        {QStringLiteral("vignetteFeather"), DevelopGroup::effects, "Feather", "Doezelaar", 0, 100, 100, 50, whole,
         [](const S& s) { return s.vignetteFeather(); },
         [](const S& s, double v) { return s.withVignetteFeather(v); }, {}},
        {QStringLiteral("grain"), DevelopGroup::effects, "Amount", "Hoeveelheid", 0, 100, 100, 0, whole,
         [](const S& s) { return s.grain(); }, [](const S& s, double v) { return s.withGrain(v); }, {}},
        {QStringLiteral("grainSize"), DevelopGroup::effects, "Size", "Grootte", 0, 100, 100, 25, whole,
         [](const S& s) { return s.grainSize(); }, [](const S& s, double v) { return s.withGrainSize(v); }, {}},
        {QStringLiteral("grainRoughness"), DevelopGroup::effects, "Roughness", "Ruwheid", 0, 100, 100, 50, whole,
         [](const S& s) { return s.grainRoughness(); }, [](const S& s, double v) { return s.withGrainRoughness(v); },
         {}},
    };
    list.insert(list.end(), rest.begin(), rest.end());
    return list;
}

}  // namespace

QString groupTitle(const AppLocalizations& s, DevelopGroup group) {
    switch (group) {
    case DevelopGroup::light: return s.pick("Light", "Licht");
    case DevelopGroup::color: return s.pick("Color", "Kleur");
    case DevelopGroup::presence: return s.pick("Presence", "Aanwezigheid");
    case DevelopGroup::curve: return s.pick("Tone curve", "Tooncurve");
    case DevelopGroup::mixer: return s.pick("Color mixer", "Kleurenmixer");
    case DevelopGroup::grading: return s.pick("Color grading", "Kleurgradatie");
    case DevelopGroup::lut: return QStringLiteral("LUT");
    case DevelopGroup::detail: return QStringLiteral("Detail");
    case DevelopGroup::effects: return s.pick("Effects", "Effecten");
    }
    return {};
}

DevelopSettings groupReset(DevelopGroup group, const DevelopSettings& s) {
    const S& d = S::neutral();
    switch (group) {
    case DevelopGroup::light:
        return s.withExposure(d.exposure())
            .withContrast(d.contrast())
            .withHighlights(d.highlights())
            .withShadows(d.shadows())
            .withWhites(d.whites())
            .withBlacks(d.blacks());
    case DevelopGroup::color:
        return s.withTemperature(d.temperature())
            .withTint(d.tint())
            .withVibrance(d.vibrance())
            .withSaturation(d.saturation());
    case DevelopGroup::presence:
        return s.withTexture(d.texture()).withClarity(d.clarity()).withDehaze(d.dehaze());
    case DevelopGroup::curve:
        return s.withCurve(d.curve())
            .withCurveRed(d.curveRed())
            .withCurveGreen(d.curveGreen())
            .withCurveBlue(d.curveBlue())
            .withParametricHighlights(d.parametricHighlights())
            .withParametricLights(d.parametricLights())
            .withParametricDarks(d.parametricDarks())
            .withParametricShadows(d.parametricShadows())
            .withParametricShadowSplit(d.parametricShadowSplit())
            .withParametricMidtoneSplit(d.parametricMidtoneSplit())
            .withParametricHighlightSplit(d.parametricHighlightSplit());
    case DevelopGroup::mixer:
        return s.withMixerHue(d.mixerHue()).withMixerSaturation(d.mixerSaturation()).withMixerLuminance(d.mixerLuminance());
    case DevelopGroup::grading:
        return s.withGradeShadows(d.gradeShadows())
            .withGradeMidtones(d.gradeMidtones())
            .withGradeHighlights(d.gradeHighlights())
            .withGradeGlobal(d.gradeGlobal())
            .withGradeBlending(d.gradeBlending())
            .withGradeBalance(d.gradeBalance());
    case DevelopGroup::lut: return s.withLut(d.lut()).withLutName(d.lutName()).withLutAmount(d.lutAmount());
    case DevelopGroup::detail:
        return s.withSharpness(d.sharpness())
            .withSharpenRadius(d.sharpenRadius())
            .withSharpenMasking(d.sharpenMasking())
            .withNoiseReduction(d.noiseReduction());
    case DevelopGroup::effects:
        return s.withVignette(d.vignette())
            .withVignetteMidpoint(d.vignetteMidpoint())
            .withVignetteRoundness(d.vignetteRoundness())
            .withVignetteFeather(d.vignetteFeather())
            .withGrain(d.grain())
            .withGrainSize(d.grainSize())
            .withGrainRoughness(d.grainRoughness());
    }
    return s;
}

const CurvePoints& shownCurve(const DevelopSettings& s, CurveChannel channel) {
    switch (channel) {
    case CurveChannel::red: return s.curveRed();
    case CurveChannel::green: return s.curveGreen();
    case CurveChannel::blue: return s.curveBlue();
    case CurveChannel::rgb: break;
    }
    return s.curve();
}

DevelopSettings withCurve(const DevelopSettings& s, CurveChannel channel, CurvePoints points) {
    switch (channel) {
    case CurveChannel::red: return s.withCurveRed(std::move(points));
    case CurveChannel::green: return s.withCurveGreen(std::move(points));
    case CurveChannel::blue: return s.withCurveBlue(std::move(points));
    case CurveChannel::rgb: break;
    }
    return s.withCurve(std::move(points));
}

const MixerValues& shownMix(const DevelopSettings& s, MixerMode mode) {
    switch (mode) {
    case MixerMode::saturation: return s.mixerSaturation();
    case MixerMode::luminance: return s.mixerLuminance();
    case MixerMode::hue: break;
    }
    return s.mixerHue();
}

DevelopSettings withMix(const DevelopSettings& s, MixerMode mode, ColorBand band, double value) {
    MixerValues values = shownMix(s, mode);
    values[std::size_t(band)] = value;
    switch (mode) {
    case MixerMode::saturation: return s.withMixerSaturation(values);
    case MixerMode::luminance: return s.withMixerLuminance(values);
    case MixerMode::hue: break;
    }
    return s.withMixerHue(values);
}

QString bandName(const AppLocalizations& s, ColorBand band) {
    return s.pick(bandEn[std::size_t(band)], bandNl[std::size_t(band)]);
}

std::vector<QColor> mixerTrack(MixerMode mode, ColorBand band) {
    switch (mode) {
    case MixerMode::saturation: return {bandColor(band, 0, 0.7), bandColor(band)};
    case MixerMode::luminance: return {QColor(Qt::black), bandColor(band), QColor(Qt::white)};
    case MixerMode::hue: break;
    }
    const double hue = colorBandHue(band);
    return hueColors(hue - 45, hue + 45);
}

QString exposureText(double value) {
    if (value == 0) value = 0;  // -0 is shown as +0.00
    return (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(value, 'f', 2) + QStringLiteral(" EV");
}

QString degreesText(double value) { return wholeText(value) + QStringLiteral("°"); }

QString oneDecimalText(double value) {
    if (value == 0) value = 0;
    return QString::number(value, 'f', 1);
}

const std::vector<Adjustment>& adjustments() {
    static const std::vector<Adjustment> list = makeAdjustments();
    return list;
}

const Adjustment& adjustment(const QString& key) {
    for (const Adjustment& a : adjustments())
        if (a.key == key) return a;
    throw std::invalid_argument("no develop slider " + key.toStdString());
}

// ---- DevelopPanelState ----

DevelopPanelState& DevelopPanelState::instance() {
    static DevelopPanelState* state = new DevelopPanelState;
    return *state;
}

void DevelopPanelState::toggle(DevelopGroup group) {
    open_[std::size_t(group)] = !open_[std::size_t(group)];
    emit changed();
}

void DevelopPanelState::setCurve(CurveChannel channel) {
    if (channel == curve_) return;
    curve_ = channel;
    emit changed();
}

void DevelopPanelState::setMixerMode(MixerMode mode) {
    if (mode == mixer_) return;
    mixer_ = mode;
    emit changed();
}

void DevelopPanelState::setGradeRange(GradeRange range) {
    if (range == grade_) return;
    grade_ = range;
    emit changed();
}

void DevelopPanelState::resetForTesting() {
    open_.fill(false);
    open_[std::size_t(DevelopGroup::light)] = true;
    curve_ = CurveChannel::rgb;
    mixer_ = MixerMode::hue;
    grade_ = GradeRange::midtones;
    emit changed();
}
