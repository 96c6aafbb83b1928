/*
 * Implements a slider row: a label, a chip with the value, and a self-painted track that counts in
 * whole steps. Input moves the track, whose step AdjustmentSlider turns into a double and sends
 * out through changed, without storing it. The receiver has to pass the accepted value back
 * through setValue, which places the thumb silently and refreshes the chip. Both ways to reset, a
 * click on the chip and a double click on the track, go out through the same signal. Small helpers
 * supply gradient colours and number texts.
 */
#include "ui/develop/adjustment_slider.h"

#include "kit/labels.h"
#include "l10n/app_localizations.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Room left and right of the track, so the thumb and its halo fit at the ends.
constexpr double kTrackInset = 12;
constexpr double kPlainTrackHeight = 4;
constexpr double kGradientTrackHeight = 6;
constexpr double kHaloRadius = 20;

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

// Half away from zero, as std::round does; never "-0".
long long rounded(double value) {
    const double r = std::round(value);
    return r == 0 ? 0 : static_cast<long long>(r);
}

// A track is spoken as its slider: the label and the value's text.
class TrackAccessible : public QAccessibleWidget {
public:
    explicit TrackAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}
    QString text(QAccessible::Text t) const override {
        // The track must be a direct child of its AdjustmentSlider for this cast to work; under
        // another parent the base class supplies the text.
        auto* slider = qobject_cast<AdjustmentSlider*>(widget()->parentWidget());
        if (slider && t == QAccessible::Name) return slider->params().label;
        if (slider && t == QAccessible::Value) return slider->spokenText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* trackAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("SliderTrack") && object && object->isWidgetType())
        return new TrackAccessible(static_cast<QWidget*>(object));
    // Null tells Qt that this factory does not handle the class, so it goes on to look elsewhere.
    return nullptr;
}

// Called from each track's constructor; the flag keeps it to one registration per process.
void installTrackAccessible() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(trackAccessible);
}

}  // namespace

// Gives seven colours at six equal hue steps from one angle to the other, both ends included.
// Angles may be negative or above 360: from -30 to 30 yields 330, 340, 350, 0, 10, 20 and 30
// degrees.
std::vector<QColor> hueColors(double from, double to) {
    std::vector<QColor> colors;
    colors.reserve(7);
    for (int i = 0; i <= 6; ++i) {
        double hue = std::fmod(from + i * (to - from) / 6, 360.0);
        // fmod keeps the sign of its first argument, and fromHsvF needs a hue from 0 to 1.
        if (hue < 0) hue += 360;
        colors.push_back(QColor::fromHsvF(float(hue / 360), 0.85f, 0.95f));
    }
    return colors;
}

QColor bandColor(ColorBand band, double saturation, double value) {
    return QColor::fromHsvF(float(colorBandHue(band) / 360), float(saturation), float(value));
}

// The sign is chosen after rounding, so 0.4 and -0.4 both give "0", while 0.5 gives "+1".
QString signedText(double value) {
    const long long n = rounded(value);
    return n > 0 ? QStringLiteral("+") + QString::number(n) : QString::number(n);
}

QString wholeText(double value) { return QString::number(rounded(value)); }

// ---- DoubleClickReset ----

DoubleClickReset::DoubleClickReset(QWidget* child, std::function<void()> onReset)
    : QObject(child), onReset_(std::move(onReset)) {
    // The child is also the parent of this object, so the filter lives exactly as long as the
    // widget it watches, unless deleted earlier.
    child->installEventFilter(this);
}

void DoubleClickReset::pointerDown(QPointF position) { downPosition_ = position; }

// Judges a release: near enough to its press it is a click, and a second click soon after and
// close to the first calls onReset_. Returns true only for that second click.
bool DoubleClickReset::pointerUp(QPointF position, quint64 timestampMs) {
    auto distance = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
    if (!downPosition_ || distance(position, *downPosition_) > dragDistance) {
        // A drag also forgets the click before it, so click, drag, click does not count as a pair.
        lastClickTime_.reset();
        return false;
    }
    // The times are unsigned; testing the order first keeps the subtraction from wrapping when a
    // timestamp is earlier than the last.
    if (lastClickTime_ && timestampMs >= *lastClickTime_ && timestampMs - *lastClickTime_ <= intervalMs &&
        distance(position, lastClickPosition_) <= pairDistance) {
        // Forgotten after a pair, so a third quick click starts a new pair instead of resetting
        // again.
        lastClickTime_.reset();
        if (onReset_) onReset_();
        return true;
    }
    // A click that came too late or too far away is not lost: it becomes the first of a possible
    // next pair.
    lastClickTime_ = timestampMs;
    lastClickPosition_ = position;
    return false;
}

bool DoubleClickReset::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a double click as MouseButtonDblClick, not as a press. Without
    // this case the second release would be measured from the first press.
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) pointerDown(e->scenePosition());
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // The filter sees the release before the track does, and the track has already moved its
        // thumb on the press. The reset therefore comes after the values those clicks sent.
        if (e->button() == Qt::LeftButton) pointerUp(e->scenePosition(), e->timestamp());
        break;
    }
    default: break;
    }
    // Never taken: the slider sees every event too.
    return QObject::eventFilter(watched, event);
}

// ---- SliderTrack ----

SliderTrack::SliderTrack(int divisions, QWidget* parent) : QAbstractSlider(parent) {
    installTrackAccessible();
    setOrientation(Qt::Horizontal);
    // The track counts whole steps from 0, and at least one, so that its range is never empty.
    setRange(0, std::max(1, divisions));
    setSingleStep(1);
    setPageStep(10);
    setFocusPolicy(Qt::StrongFocus);
    // Hover makes Qt repaint on enter and leave, which the halo in paintEvent needs.
    setAttribute(Qt::WA_Hover);
    setFixedHeight(fixedHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SliderTrack::setColors(std::vector<QColor> colors) {
    if (colors == colors_) return;
    colors_ = std::move(colors);
    update();
}

// Painting and hit testing share this rectangle, so a click lands where the thumb is drawn. The
// width stops at zero when the widget is narrower than both insets.
QRectF SliderTrack::trackRect() const {
    const double h = colors_.empty() ? kPlainTrackHeight : kGradientTrackHeight;
    return {kTrackInset, (fixedHeight - h) / 2, std::max(0.0, width() - 2 * kTrackInset), h};
}

// The inverse of the thumb position in paintEvent. With a widget 224 wide the track runs from 12
// to 212; on 100 steps x = 62 gives 0.25 and so step 25, and x = 5 is clamped to step 0.
int SliderTrack::stepAt(double x) const {
    const QRectF track = trackRect();
    if (track.width() <= 0) return minimum();
    const double t = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    return minimum() + int(std::lround(t * (maximum() - minimum())));
}

QSize SliderTrack::sizeHint() const { return {200, fixedHeight}; }
QSize SliderTrack::minimumSizeHint() const { return {int(4 * kTrackInset), fixedHeight}; }

void SliderTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF track = trackRect();
    const double span = std::max(1, maximum() - minimum());
    const double thumbX = track.left() + track.width() * (sliderPosition() - minimum()) / span;
    const double radius = track.height() / 2;
    QColor thumb;
    if (colors_.empty()) {
        const QColor primary = isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Disabled, QPalette::Text);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.24));
        p.drawRoundedRect(track, radius, radius);
        p.setBrush(primary);
        // The filled part starts at the left end, also for a range that crosses zero.
        p.drawRoundedRect(QRectF(track.left(), track.top(), thumbX - track.left(), track.height()), radius, radius);
        thumb = primary;
    } else {
        // The same gradient wherever the thumb stands, enabled or not.
        QLinearGradient gradient(track.topLeft(), track.topRight());
        const size_t n = colors_.size();
        // Spreads the colours evenly, three of them at 0, 0.5 and 1; a single colour is set apart
        // to avoid dividing by zero.
        for (size_t i = 0; i < n; ++i) gradient.setColorAt(n == 1 ? 0 : double(i) / double(n - 1), colors_[i]);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(track, radius, radius);
        thumb = pal.color(QPalette::WindowText);
    }
    const QPointF centre(thumbX, fixedHeight / 2.0);
    if (isSliderDown() || underMouse() || hasFocus()) {
        p.setBrush(withAlpha(thumb, 0.12));
        p.drawEllipse(centre, kHaloRadius, kHaloRadius);
    }
    p.setBrush(thumb);
    p.drawEllipse(centre, thumbRadius, thumbRadius);
}

void SliderTrack::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setSliderDown(true);
    // The thumb jumps to the pointer at once. With QAbstractSlider's default tracking, setting the
    // position also sets the value, so valueChanged follows during the drag and not just at its
    // end.
    setSliderPosition(stepAt(event->position().x()));
    event->accept();
}

void SliderTrack::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only after a left press on this track; others are left to the parent.
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    setSliderPosition(stepAt(event->position().x()));
    event->accept();
}

void SliderTrack::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isSliderDown()) {
        event->ignore();
        return;
    }
    setSliderDown(false);
    event->accept();
}

void SliderTrack::keyPressEvent(QKeyEvent* event) {
    // Not QAbstractSlider's: it would step on the arrows, the Page keys,
    // Home and End.
    QWidget::keyPressEvent(event);
}

void SliderTrack::wheelEvent(QWheelEvent* event) {
    // Without focus the wheel goes on to the parent, so scrolling a panel does not change sliders
    // that pass under the pointer.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    const QPoint angle = event->angleDelta();
    // Up or right is more; a horizontal wheel counts from right to left,
    // as the toolkit's sliders do.
    int delta = angle.y() != 0 ? angle.y() : -angle.x();
    if (event->inverted()) delta = -delta;
    wheelRest_ += delta;
    // Fine wheels send parts of a 120-unit notch, which add up here: three events of 50 make 150,
    // one step with 30 left over. Division truncates toward zero, so -150 likewise gives -1 and
    // leaves -30.
    const int steps = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
    wheelRest_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0) setValue(std::clamp(value() + steps, minimum(), maximum()));
    // Taken even when no step results or the end is reached, so a focused slider does not scroll
    // its surroundings.
    event->accept();
}

void SliderTrack::focusOutEvent(QFocusEvent* event) {
    // A part of a notch left over must not count when the track gets focus again.
    wheelRest_ = 0;
    QAbstractSlider::focusOutEvent(event);
}

// ---- ValueChip ----

ValueChip::ValueChip(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("valueChip"));
    QFont f = font();
    f.setBold(true);
    setFont(f);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Inactive changes only the look and the cursor; the button still reports clicks, so
// AdjustmentSlider checks active() itself.
void ValueChip::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// The reserved width only grows, so callers may pass candidate texts in any order.
void ValueChip::reserve(const QString& widest) {
    const int w = QFontMetrics(font()).horizontalAdvance(widest);
    if (w <= reservedWidth_) return;
    reservedWidth_ = w;
    updateGeometry();
}

QSize ValueChip::sizeHint() const {
    const QFontMetrics fm(font());
    // The 16 is the 8 pixels of padding on either side that paintEvent takes off again.
    return {std::max(reservedWidth_, fm.horizontalAdvance(text())) + 16, fm.height() + 8};
}

void ValueChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor color = active_ ? pal.color(QPalette::Highlight) : pal.color(QPalette::PlaceholderText);
    if (active_ && (underMouse() || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(color, isDown() ? 0.16 : 0.08));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setPen(color);
    p.setFont(font());
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, text());
}

// ---- AdjustmentSlider ----

AdjustmentSlider::AdjustmentSlider(Params params, QWidget* parent)
    : QWidget(parent),
      params_(std::move(params)),
      label_(new ElidedLabel(params_.label, this)),
      chip_(new ValueChip(this)),
      track_(new SliderTrack(params_.divisions, this)) {
    label_->setObjectName(QStringLiteral("sliderLabel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(label_, 1);
    row->addWidget(chip_);
    column->addLayout(row);
    column->addWidget(track_);
    chip_->reserve(displayText());
    // displayText reads value_, so each candidate is put there for a moment to measure it.
    // Reserving for both ends and the reset value keeps the chip from changing width as the value
    // moves between them.
    for (double v : {params_.min, params_.max, resetValue()}) {
        value_ = v;
        chip_->reserve(displayText());
    }
    value_ = resetValue();
    connect(chip_, &QAbstractButton::clicked, this, [this] {
        if (chip_->active()) resetToDefault();
    });
    // Sends the value on without storing it: value_ and the chip wait for setValue.
    connect(track_, &QAbstractSlider::valueChanged, this, [this](int step) { emit changed(valueAt(step)); });
    doubleClick_ = new DoubleClickReset(track_, [this] { resetToDefault(); });
    // Repeats the label on purpose, since this also sets the chip's tooltip and the track's
    // accessible name.
    setLabel(params_.label);
    setValue(value_);
}

void AdjustmentSlider::setLabel(const QString& label) {
    params_.label = label;
    label_->setText(label);
    chip_->setToolTip(currentStrings().pick(QStringLiteral("Reset %1"), QStringLiteral("%1 herstellen")).arg(label));
    track_->setAccessibleName(label);
}

// Stores the value as given and clamps only the thumb. With a range of -100 to 100 in 200
// divisions, 150 puts the thumb at step 200 while the chip still reads "+150". An empty range puts
// the thumb at step 0.
void AdjustmentSlider::setValue(double value) {
    value_ = value;
    const double span = params_.max - params_.min;
    const double t = span > 0 ? (std::clamp(value, params_.min, params_.max) - params_.min) / span : 0;
    {
        // Shown, never written back: an imported value outside the range
        // stays in the settings while the thumb stands at the end.
        const QSignalBlocker quiet(track_);
        track_->setValue(int(std::lround(t * params_.divisions)));
    }
    refresh();
}

// Without an explicit reset value, a range that starts below zero resets to 0 and another one to
// its minimum.
double AdjustmentSlider::resetValue() const { return params_.resetValue.value_or(params_.min < 0 ? 0.0 : params_.min); }

double AdjustmentSlider::valueAt(int step) const {
    // min·n + span·step is exact for the panel's ranges, so the one division
    // gives the nearest double to each step (0.05, not 0.0499…).
    const int n = std::max(1, params_.divisions);
    // With -100 to 100 in 200 divisions, step 150 gives (-20000 + 30000) / 200 = 50.
    return (params_.min * n + (params_.max - params_.min) * std::clamp(step, 0, n)) / n;
}

QString AdjustmentSlider::displayText() const { return params_.format ? params_.format(value_) : signedText(value_); }

QString AdjustmentSlider::spokenText() const {
    // Without a formatter the plus sign is left out of the spoken text: the chip shows "+25", the
    // speech says 25.
    return params_.label + QLatin1Char(' ') + (params_.format ? params_.format(value_) : wholeText(value_));
}

void AdjustmentSlider::refresh() {
    const QString text = displayText();
    if (chip_->text() != text) chip_->setText(text);
    // An exact comparison will do, because a reset sends this same resetValue() and setValue
    // stores it unrounded.
    chip_->setActive(value_ != resetValue());
}

// Only asks for the reset; nothing moves until the receiver calls setValue.
void AdjustmentSlider::resetToDefault() { emit changed(resetValue()); }
