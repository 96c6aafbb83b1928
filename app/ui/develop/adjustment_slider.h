// The labelled slider of the develop panel: the label with a value chip that
// resets, a track (plain or a colour gradient) that also resets on a double
// click, and the colour functions that make the gradients. None of it knows
// the develop settings; the panel hands each slider its value and listens to
// `changed`.
#pragma once

#include "develop/develop_settings.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QColor>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

// Seven colours at saturation 0.85 and value 0.95, fully opaque: the hues
// from + i·(to − from)/6 for i = 0..6, each brought into 0..360 (negative
// hues too). hueColors(0, 360) is a full wheel from red back to red.
std::vector<QColor> hueColors(double from, double to);
// The band's centre hue at the given saturation and value, fully opaque.
QColor bandColor(ColorBand band, double saturation = 0.85, double value = 0.95);

// The slider's text when it has no format of its own: rounded half away
// from zero, "+" before values above 0 (so +13, 0, -13).
QString signedText(double value);
// Rounded half away from zero, no "+".
QString wholeText(double value);

// Resets on a double click without taking part in the child's handling: it
// watches the child's mouse events through an event filter and lets every one
// through, so a drag still moves the slider. A press and release within 18
// logical pixels is a click; a second click at most 300 ms after the first
// and at most 100 pixels from it is a double click. After a double click the
// next click starts a new one, so three quick clicks reset once and four
// twice. Positions are window coordinates, times the events' own stamps.
class DoubleClickReset : public QObject {
    Q_OBJECT
public:
    static constexpr quint64 intervalMs = 300;
    static constexpr double dragDistance = 18;
    static constexpr double pairDistance = 100;

    DoubleClickReset(QWidget* child, std::function<void()> onReset);

    // The logic on its own, for a pointer down and up.
    void pointerDown(QPointF position);
    // True when this release completed a double click (onReset was called).
    bool pointerUp(QPointF position, quint64 timestampMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onReset_;
    std::optional<QPointF> downPosition_;
    std::optional<quint64> lastClickTime_;
    QPointF lastClickPosition_;
};

// The track under the label: the toolkit's slider over `divisions` steps,
// painted as a plain track in the primary colour or, with colours, as a
// rounded gradient 6 pixels high whatever the thumb's place. A press jumps
// to the pointer and drags from there. It takes no keys: on the home page
// the arrows browse the photos wherever the focus is, and a stray End or
// Page key must not throw a look to the end of its range. Keys it leaves go
// on to what holds it (the panel scrolls on Up, Down and the Page keys). The
// wheel moves it one step a notch while it has the focus (it was just
// dragged, or Tab reached it); over any other slider the wheel scrolls the
// panel, so one turned to scroll changes no slider it passes.
class SliderTrack : public QAbstractSlider {
    Q_OBJECT
public:
    static constexpr int fixedHeight = 40;
    static constexpr int thumbRadius = 10;

    explicit SliderTrack(int divisions, QWidget* parent = nullptr);
    // Empty for the theme's ordinary track.
    void setColors(std::vector<QColor> colors);
    const std::vector<QColor>& colors() const { return colors_; }
    // The track's rectangle within the widget.
    QRectF trackRect() const;
    // The step nearest to a point of the widget.
    int stepAt(double x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::vector<QColor> colors_;
    // Eighths of a degree turned and not yet a whole notch (a touchpad's
    // small deltas add up).
    int wheelRest_ = 0;
};

// The value chip at the end of the label row: the display text in bold, in
// the primary colour and clickable while the value differs from the reset
// value, muted and inert otherwise. Its width fits the widest text it will
// show, so the row never moves while the value changes.
class ValueChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit ValueChip(QWidget* parent = nullptr);
    void setActive(bool active);
    bool active() const { return active_; }
    // Makes room for texts up to this one.
    void reserve(const QString& widest);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_ = false;
    int reservedWidth_ = 0;
};

class AdjustmentSlider : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        double min = -100;
        double max = 100;
        int divisions = 200;
        // None: 0 when min is below 0, else min.
        std::optional<double> resetValue;
        // None: signedText, and the spoken value is the rounded number alone.
        std::function<QString(double)> format;
    };

    explicit AdjustmentSlider(Params params, QWidget* parent = nullptr);

    // Shows a value; it may lie outside min..max (an imported look): the chip
    // shows it as it is and the thumb stands at the end. Emits nothing.
    void setValue(double value);
    double value() const { return value_; }
    void setTrackColors(std::vector<QColor> colors) { track_->setColors(std::move(colors)); }
    void setLabel(const QString& label);

    const Params& params() const { return params_; }
    double resetValue() const;
    // The value at a step of the track, 0..divisions.
    double valueAt(int step) const;
    QString displayText() const;
    // What a screen reader says: the label, a space and the value's text.
    QString spokenText() const;

    QLabel* labelWidget() const { return label_; }
    ValueChip* chip() const { return chip_; }
    SliderTrack* track() const { return track_; }

signals:
    // The user moved the slider, double-clicked it or clicked the chip.
    void changed(double value);

private:
    void refresh();
    void resetToDefault();

    Params params_;
    double value_ = 0;
    QLabel* label_;
    ValueChip* chip_;
    SliderTrack* track_;
    DoubleClickReset* doubleClick_;
};
