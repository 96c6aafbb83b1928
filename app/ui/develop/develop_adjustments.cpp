/*
 * Turns the table of develop fields into the panel's list of sliders, each a record with its key,
 * labels, range, default and functions that read and write a DevelopSettings value. The list is
 * built once, on the first call of `adjustments()`, in the order of the field table. Mixer and
 * grading sliders store no mode: their functions ask DevelopPanelState at each call which list or
 * wheel is shown, so the same records serve all of them. That shared state also announces changes,
 * after which shown values and tracks have to be read again.
 */
#include "ui/develop/develop_adjustments.h"

#include "l10n/app_localizations.h"
#include "ui/develop/adjustment_slider.h"

#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

using S = DevelopSettings;

std::vector<QColor> argb(std::initializer_list<quint32> values) {
    std::vector<QColor> colors;
    for (quint32 v : values) colors.push_back(QColor::fromRgba(v));
    return colors;
}

// The wheel is looked up at each call, so the same settings give another wheel once the grade
// range changes.
const GradeWheel& shownWheel(const S& s) { return s.grade(DevelopPanelState::instance().gradeRange()); }
S withWheel(const S& s, GradeWheel wheel) {
    return s.withGrade(DevelopPanelState::instance().gradeRange(), wheel);
}

// `fmod` keeps the sign of its first operand, hence the added turn: -30 stays -30 and becomes 330,
// while 725 gives 5 and 360 gives 0.
double hueIn360(double hue) {
    double h = std::fmod(hue, 360.0);
    return h < 0 ? h + 360 : h;
}

// Indexed by the number of the ColorBand, so both rows must keep the enum's order. The English
// names also end up in the slider keys ("mixerRed"), so changing one changes the key that
// `adjustment` finds.
const char* const bandEn[] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};
const char* const bandNl[] = {"Rood", "Oranje", "Geel", "Groen", "Aqua", "Blauw", "Paars", "Magenta"};
// Checks the lengths alone; two swapped names would still build.
static_assert(std::size(bandEn) == colorBands.size() && std::size(bandNl) == colorBands.size());

using F = DevelopFieldId;

// The label of each real field's slider. The build checks it against the
// field table: one label for every real field with a slider, none for a
// field without one.
struct SliderText {
    DevelopFieldId field;
    const char* en;
    const char* nl;
};

// Rows are found by field, so their order is free. A label may occur twice ("Highlights"), because
// the key comes from the field's name and not from this text.
constexpr SliderText sliderTexts[] = {
    {F::exposure, "Exposure", "Belichting"},
    {F::contrast, "Contrast", "Contrast"},
    {F::highlights, "Highlights", "Hooglichten"},
    {F::shadows, "Shadows", "Schaduwen"},
    {F::whites, "Whites", "Witte kleuren"},
    {F::blacks, "Blacks", "Zwarte kleuren"},
    {F::temperature, "Temperature", "Temperatuur"},
    {F::tint, "Tint", "Tint"},
    {F::vibrance, "Vibrance", "Levendigheid"},
    {F::saturation, "Saturation", "Verzadiging"},
    {F::texture, "Texture", "Textuur"},
    {F::clarity, "Clarity", "Helderheid"},
    {F::dehaze, "Dehaze", "Nevel verwijderen"},
    {F::parametricHighlights, "Highlights", "Hooglichten"},
    {F::parametricLights, "Lights", "Lichte tinten"},
    {F::parametricDarks, "Darks", "Donkere tinten"},
    {F::parametricShadows, "Shadows", "Schaduwen"},
    {F::gradeBlending, "Blending", "Overvloeien"},
    {F::gradeBalance, "Balance", "Balans"},
    {F::sharpness, "Sharpening", "Verscherpen"},
    {F::sharpenRadius, "Radius", "Straal"},
    {F::sharpenMasking, "Masking", "Maskeren"},
    {F::noiseReduction, "Noise reduction", "Ruisreductie"},
    {F::vignette, "Amount", "Hoeveelheid"},
    {F::vignetteMidpoint, "Midpoint", "Middelpunt"},
    {F::vignetteRoundness, "Roundness", "Rondheid"},
    {F::vignetteFeather, "Feather", "Doezelaar"},
    {F::grain, "Amount", "Hoeveelheid"},
    {F::grainSize, "Size", "Grootte"},
    {F::grainRoughness, "Roughness", "Ruwheid"},
    {F::lutAmount, "Amount", "Hoeveelheid"},
};

constexpr bool isRealKind(DevelopFieldKind kind) {
    return kind == DevelopFieldKind::real || kind == DevelopFieldKind::grouped;
}

// Counts instead of searching, so that a field listed twice fails the build check just like a
// missing one.
constexpr int textsOf(DevelopFieldId field) {
    int n = 0;
    for (const SliderText& t : sliderTexts) n += t.field == field;
    return n;
}

// Mixer and wheel fields must have no row here even though they have sliders: those take their
// labels from `bandEn`/`bandNl` and `componentTexts`.
constexpr bool textsMatchTheTable() {
    for (const DevelopFieldInfo& f : developFields)
        if (textsOf(f.id) != (f.hasSlider() && isRealKind(f.kind) ? 1 : 0)) return false;
    return true;
}
// `realSlider` relies on this: it uses the row it finds without a null check.
static_assert(textsMatchTheTable(), "every real field with a slider has one label, and no other field has one");

// The grading sliders of the shown wheel, one per component.
struct ComponentText {
    const char* en;
    const char* nl;
    // Null for the plain track. A bare function pointer suffices because the lambdas in the table
    // capture nothing.
    std::vector<QColor> (*track)(const GradeWheel& wheel);
};

// Paired with `gradeWheelComponents` by index, so the rows must stand in that table's order; the
// assertion below compares the counts alone.
const ComponentText componentTexts[] = {
    {"Hue", "Kleurtoon", [](const GradeWheel&) { return hueColors(0, 360); }},
    {"Saturation", "Verzadiging",
     [](const GradeWheel& w) {
         // From grey to the wheel's own hue, so this track depends on the settings and has to be
         // asked for again when the hue changes. `fromHsvF` takes the hue as a fraction of a turn:
         // 90 degrees is passed as 0.25.
         return std::vector<QColor>{QColor::fromRgba(0xFF9E9E9E),
                                    QColor::fromHsvF(float(hueIn360(w.hue()) / 360), 0.85f, 0.95f)};
     }},
    {"Luminance", "Luminantie", nullptr},
};
static_assert(std::size(componentTexts) == gradeWheelComponents.size());

// Sliders on a gradient track; the rest use the plain track.
struct FieldTrack {
    DevelopFieldId field;
    std::initializer_list<quint32> colors;
};

const FieldTrack fieldTracks[] = {
    {F::temperature, {0xFF3D7BE0, 0xFFE0E0E0, 0xFFE8C53A}},  // blue, grey, yellow
    {F::tint, {0xFF3FB950, 0xFFE0E0E0, 0xFFD94FC8}},         // green, grey, magenta
};

// The titles above sliders.
struct Heading {
    // The title goes above the slider with this field. A field shared by several sliders, as in
    // the mixer, would get the title above each of them.
    DevelopFieldId field;
    const char* en;
    const char* nl;
    int top;
};

constexpr Heading headings[] = {
    {F::parametricHighlights, "Regions", "Gebieden", 10},
    {F::vignette, "Vignette", "Vignet", 0},
    {F::grain, "Grain", "Korrel", 10},
};

// An empty function makes the slider fall back on its own signed text. For a wheel, the format is
// taken from each component and not from the field.
std::function<QString(double)> formatOf(DevelopFormat format) {
    switch (format) {
    case DevelopFormat::whole: return wholeText;
    case DevelopFormat::exposure: return exposureText;
    case DevelopFormat::oneDecimal: return oneDecimalText;
    case DevelopFormat::degrees: return degreesText;
    case DevelopFormat::signedWhole:  // the slider's own
    case DevelopFormat::none:
    case DevelopFormat::perComponent: break;
    }
    return {};
}

Adjustment realSlider(const DevelopFieldInfo& f) {
    const DevelopFieldId id = f.id;
    const SliderText* text = nullptr;
    for (const SliderText& t : sliderTexts)
        if (t.field == id) text = &t;
    // Stays empty for a field without a row in `fieldTracks`, which means the plain track.
    std::function<std::vector<QColor>(const S&)> track;
    for (const FieldTrack& t : fieldTracks)
        if (t.field == id) track = [colors = argb(t.colors)](const S&) { return colors; };
    // The name is passed with its length, so it needs no terminating zero. The values are matched
    // to Adjustment's members by position.
    return {QString::fromLatin1(f.name.data(), qsizetype(f.name.size())),
            id,
            f.group,
            text->en,
            text->nl,
            f.low,
            f.high,
            f.divisions(),
            f.def,
            formatOf(f.format),
            [id](const S& s) { return s.real(id); },
            [id](const S& s, double v) { return s.withReal(id, v); },
            std::move(track)};
}

// One slider per band for the list of the shown mode.
void addMixerSliders(const DevelopFieldInfo& f, std::vector<Adjustment>& list) {
    for (ColorBand band : colorBands) {
        const auto i = std::size_t(band);
        // The functions capture the band but not the mode. After a switch from hue to saturation
        // the same slider reads and writes the saturation list.
        list.push_back({QStringLiteral("mixer") + QLatin1String(bandEn[i]), f.id, f.group, bandEn[i], bandNl[i], f.low,
                        f.high, f.divisions(), f.def, formatOf(f.format),
                        [i](const S& s) { return shownMix(s, DevelopPanelState::instance().mixerMode())[i]; },
                        [band](const S& s, double v) {
                            return withMix(s, DevelopPanelState::instance().mixerMode(), band, v);
                        },
                        [band](const S&) { return mixerTrack(DevelopPanelState::instance().mixerMode(), band); }});
    }
}

// One slider per component of the shown wheel.
void addWheelSliders(const DevelopFieldInfo& f, std::vector<Adjustment>& list) {
    for (std::size_t i = 0; i < gradeWheelComponents.size(); ++i) {
        const GradeWheelComponent& c = gradeWheelComponents[i];
        QString name = QString::fromLatin1(c.name.data(), qsizetype(c.name.size()));
        // Makes a key such as "gradeHue" from a component named "hue"; the name must not be empty.
        name[0] = name[0].toUpper();
        std::function<std::vector<QColor>(const S&)> track;
        // The null case is left out here, so `track` remains empty; a wrapped null pointer would
        // look like a usable function and fail when called.
        if (auto colors = componentTexts[i].track)
            track = [colors](const S& s) { return colors(shownWheel(s)); };
        // The default is what a freshly made GradeWheel returns for this component. Writing
        // changes that component of the shown wheel and puts the wheel back, so its other
        // components are kept.
        list.push_back({QStringLiteral("grade") + name, f.id, f.group, componentTexts[i].en, componentTexts[i].nl,
                        c.low, c.high, c.divisions(), (GradeWheel{}.*c.get)(), formatOf(c.format),
                        [get = c.get](const S& s) { return (shownWheel(s).*get)(); },
                        [with = c.with](const S& s, double v) { return withWheel(s, (shownWheel(s).*with)(v)); },
                        std::move(track)});
    }
}

std::vector<Adjustment> makeAdjustments() {
    std::vector<Adjustment> list;
    bool mixerDone = false, wheelDone = false;
    for (const DevelopFieldInfo& f : developFields) {
        if (!f.hasSlider()) continue;
        switch (f.kind) {
        case DevelopFieldKind::real:
        case DevelopFieldKind::grouped: list.push_back(realSlider(f)); break;
        // The three lists share the band sliders, the four wheels the
        // component sliders: the view state picks the list and the wheel.
        case DevelopFieldKind::mixer:
            // `exchange` returns the old flag, so the first mixer field adds the sliders and later
            // ones add nothing. Range, default, format and field id of the band sliders are
            // therefore those of the first mixer field in the table.
            if (!std::exchange(mixerDone, true)) addMixerSliders(f, list);
            break;
        case DevelopFieldKind::wheel:
            if (!std::exchange(wheelDone, true)) addWheelSliders(f, list);
            break;
        case DevelopFieldKind::curve:
        case DevelopFieldKind::text: break;
        }
    }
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

const CurvePoints& shownCurve(const DevelopSettings& s, CurveChannel channel) {
    switch (channel) {
    case CurveChannel::red: return s.curveRed();
    case CurveChannel::green: return s.curveGreen();
    case CurveChannel::blue: return s.curveBlue();
    case CurveChannel::rgb: break;
    }
    return s.curve();
}

// The points are taken by value and moved on, so a caller that is done with its list can move it
// in without a copy.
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

// Works on a copy of the mode's list and replaces one entry, so the other seven bands keep their
// values and `s` itself is untouched.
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
    // A quarter turn around the band's hue in seven steps of 15 degrees apart. For a band at 0 the
    // hues run from -45 to 45, and `hueColors` brings the negative ones into range, -45 becoming
    // 315.
    const double hue = colorBandHue(band);
    return hueColors(hue - 45, hue + 45);
}

QString exposureText(double value) {
    if (value == 0) value = 0;  // -0 is shown as +0.00
    // The number brings its own minus, so only the plus is added: 1.5 gives "+1.50 EV" and -0.25
    // gives "-0.25 EV". `QString::number` writes a decimal point in either language.
    return (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(value, 'f', 2) + QStringLiteral(" EV");
}

QString degreesText(double value) { return wholeText(value) + QStringLiteral("°"); }

QString oneDecimalText(double value) {
    if (value == 0) value = 0;
    return QString::number(value, 'f', 1);
}

// The list is never changed after it is built, so references to its entries stay valid while the
// program runs.
const std::vector<Adjustment>& adjustments() {
    static const std::vector<Adjustment> list = makeAdjustments();
    return list;
}

SliderHeading headingBefore(const AppLocalizations& strings, const Adjustment& a) {
    for (const Heading& h : headings)
        if (h.field == a.field) return {strings.pick(h.en, h.nl), h.top};
    return {};
}

// An unknown key throws, so callers get a real entry and need no check. The comparison is
// case-sensitive.
const Adjustment& adjustment(const QString& key) {
    for (const Adjustment& a : adjustments())
        if (a.key == key) return a;
    throw std::invalid_argument("no develop slider " + key.toStdString());
}

// ---- DevelopPanelState ----

DevelopPanelState& DevelopPanelState::instance() {
    // Never deleted, so the object is still there for code that runs while the program shuts down.
    static DevelopPanelState* state = new DevelopPanelState;
    return *state;
}

// Emits without a comparison, since a toggle is a change by nature; the setters below stay silent
// when given the current value.
void DevelopPanelState::toggle(DevelopGroup group) {
    open_[std::size_t(group)] = !open_[std::size_t(group)];
    emit changed();
}

void DevelopPanelState::setCurve(CurveChannel channel) {
    if (channel == curve_) return;
    curve_ = channel;
    emit changed();
}

// The new mode is stored before the signal goes out, so a listener that rereads the mixer sliders
// already gets the values and tracks of the new list.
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

// Sets everything before its single signal, so no listener sees a half-reset state. It emits even
// when nothing differed.
void DevelopPanelState::resetForTesting() {
    open_.fill(false);
    open_[std::size_t(DevelopGroup::light)] = true;
    curve_ = CurveChannel::rgb;
    mixer_ = MixerMode::hue;
    grade_ = GradeRange::midtones;
    emit changed();
}
