// What the develop panel shows, as values: its nine groups' titles, every
// slider with its label, range, steps, reset value, display text and track
// colours, and the view state all panels share (open groups, curve channel,
// mixer mode, grading wheel), which lives for the run and is never stored.
// Which fields have sliders, and their groups, ranges, steps and defaults,
// come from the settings' field table (develop/develop_settings.h); this
// side adds the texts and colours, in tables the build checks against it.
#pragma once

#include "develop/develop_settings.h"
#include "ui/develop/curve_editor.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class AppLocalizations;

// The mixer lists in the settings' field order.
enum class MixerMode { hue, saturation, luminance };

QString groupTitle(const AppLocalizations& strings, DevelopGroup group);

// The point list of a channel, and a copy with it replaced.
const CurvePoints& shownCurve(const DevelopSettings& settings, CurveChannel channel);
DevelopSettings withCurve(const DevelopSettings& settings, CurveChannel channel, CurvePoints points);
// The mixer list of a mode, and a copy with one band replaced.
const MixerValues& shownMix(const DevelopSettings& settings, MixerMode mode);
DevelopSettings withMix(const DevelopSettings& settings, MixerMode mode, ColorBand band, double value);
QString bandName(const AppLocalizations& strings, ColorBand band);
// The track of a mixer band's slider in a mode.
std::vector<QColor> mixerTrack(MixerMode mode, ColorBand band);

// Display formats beside signedText and wholeText.
QString exposureText(double value);  // "+0.00 EV", "-1.35 EV"
QString degreesText(double value);   // "13°"
QString oneDecimalText(double value);  // "1.0"

// One slider of the panel. The field, the track and the label of the mixer
// and grading sliders follow the view state, which `get`, `set` and
// `track` read when they are called.
struct Adjustment {
    // The widget's name is key + "Slider"; tests name sliders by it. The
    // field's name, or "mixerRed", "gradeHue" for a band or wheel component.
    QString key;
    // The table row it is made from (a band's or a component's: the first
    // mixer list's or wheel's row).
    DevelopFieldId field;
    DevelopGroup group;
    const char* en;
    const char* nl;
    double min;
    double max;
    int divisions;
    double reset;
    // None: signedText.
    std::function<QString(double)> format;
    std::function<double(const DevelopSettings&)> get;
    std::function<DevelopSettings(const DevelopSettings&, double)> set;
    // None: the plain track.
    std::function<std::vector<QColor>(const DevelopSettings&)> track;
};

// Every slider, in the field table's order, which is the order the panel
// shows them within their groups.
const std::vector<Adjustment>& adjustments();
// A short title the panel shows above a slider ("Vignette" above the
// vignette's amount), or empty; `top` is the space above it.
struct SliderHeading {
    QString text;
    int top = 0;
};
SliderHeading headingBefore(const AppLocalizations& strings, const Adjustment& adjustment);
const Adjustment& adjustment(const QString& key);

// The view state shared by every develop panel of the run: at start only
// Light is open, the curve shows RGB, the mixer Hue and the grading the
// midtones. Changing it changes no settings.
class DevelopPanelState : public QObject {
    Q_OBJECT
public:
    static DevelopPanelState& instance();

    bool isOpen(DevelopGroup group) const { return open_[std::size_t(group)]; }
    void toggle(DevelopGroup group);
    CurveChannel curve() const { return curve_; }
    void setCurve(CurveChannel channel);
    MixerMode mixerMode() const { return mixer_; }
    void setMixerMode(MixerMode mode);
    GradeRange gradeRange() const { return grade_; }
    void setGradeRange(GradeRange range);

    // Tests only: the state of a new run.
    void resetForTesting();

signals:
    void changed();

private:
    DevelopPanelState() { resetForTesting(); }
    std::array<bool, 9> open_{};
    CurveChannel curve_ = CurveChannel::rgb;
    MixerMode mixer_ = MixerMode::hue;
    GradeRange grade_ = GradeRange::midtones;
};
