/*
 * Paints either a turning arc or a fixed share of a circle. The animation only asks for repaints,
 * and painting reads its current value; setValue() and the show and hide events together keep it
 * from running while the ring is hidden or has a share to show.
 */
#include "kit/progress_ring.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

ProgressRing::ProgressRing(int diameter, double strokeWidth, QWidget* parent)
    : QWidget(parent), stroke_(strokeWidth), color_(palette().color(QPalette::Highlight)),
      spin_(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // it never catches taps
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ProgressRing::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ProgressRing::setValue(std::optional<double> value) {
    value_ = value;
    // Starting a running animation does nothing, so repeated calls without a value do not make the
    // spin jump back.
    if (spinning() && isVisible())
        spin_->start();
    else
        spin_->stop();
    update();
}

void ProgressRing::showEvent(QShowEvent* event) {
    if (spinning()) spin_->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    spin_->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, stroke_);
    pen.setCapStyle(Qt::RoundCap);
    // Half the pen lies outside its path: a stroke of 4 is inset by 2.5, which keeps it and its
    // smoothed edge inside the widget.
    const double inset = stroke_ / 2 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    if (spinning()) {
        p.setPen(pen);
        const double start = spin_->currentValue().toDouble();
        // Qt counts sixteenths of a degree anticlockwise from three o'clock, so the negated start
        // turns the arc clockwise.
        p.drawArc(r, int(-start * 16), int(270 * 16));
        return;
    }
    QColor track = color_;
    track.setAlpha(61);
    p.setPen(QPen(track, stroke_));
    p.drawEllipse(r);
    p.setPen(pen);
    // From twelve o'clock, clockwise: 0.25 spans -1440 and ends at three o'clock. value_ is set
    // here, as spinning() covers the case without one.
    p.drawArc(r, 90 * 16, -int(std::clamp(*value_, 0.0, 1.0) * 360 * 16));
}
