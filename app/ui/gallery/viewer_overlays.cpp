/*
 * Paints the badge, the round buttons and the compare button in their own paint events, so the
 * picture shows through around and behind their shapes. State lives in plain members that painting
 * reads afresh, and a setter only stores the value and asks for a repaint. The compare button
 * folds Qt's pressed and released signals, and being hidden, into one held state that picks its
 * colours and is signalled to listeners.
 */
#include "ui/gallery/viewer_overlays.h"

#include "kit/fonts.h"
#include "kit/labels.h"
#include "kit/progress_ring.h"

#include <QHBoxLayout>
#include <QPainter>

ViewerBadge::ViewerBadge(QWidget* parent) : QFrame(parent), row_(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("viewerBadge"));
    row_->setContentsMargins(12, 6, 12, 6);
    row_->setSpacing(8);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ViewerBadge::setColor(std::optional<QColor> color) {
    color_ = color;
    update();
}

ElidedLabel* ViewerBadge::addText(const QString& text) {
    auto* label = new ElidedLabel(text, this);
    label->setObjectName(QStringLiteral("badgeText"));
    // Badge texts name photos ("IMG_0042.jpg   3 / 12", "Uploading
    // IMG_0042.jpg  40%"): cut in the middle, the ends tell them apart.
    label->setElideMode(Qt::ElideMiddle);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row_->addWidget(label, 1);
    return label;
}

void ViewerBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-pixel rim is centred on this outline; half a pixel inwards it fills whole pixels and
    // is not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A low badge gets fully round ends: 30 pixels high, the outline is 29 and the radius 14.5.
    // From 41 pixels on it stays at 20.
    const double radius = std::min(20.0, r.height() / 2);
    if (color_) {
        p.setPen(Qt::NoPen);
        p.setBrush(*color_);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 31), 1));
        p.setBrush(QColor(0, 0, 0, 153));
    }
    p.drawRoundedRect(r, radius, radius);
}

OverlayButton::OverlayButton(const QString& icon, double opacity, QWidget* parent)
    : QToolButton(parent), opacity_(opacity) {
    setText(icon);
    setFixedSize(48, 48);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void OverlayButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // At opacity 0.5 the alpha is 127 at rest and 178 when pressed. The hover branch has no bound
    // of its own, so 0.95 would give 267, which the next line cuts to 255.
    const int alpha = int(255 * (isDown() ? std::min(1.0, opacity_ + 0.2) : underMouse() ? opacity_ + 0.1 : opacity_));
    p.setBrush(QColor(0, 0, 0, std::min(255, alpha)));
    p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    QFont glyph(iconFontFamily());
    glyph.setPixelSize(24);
    p.setFont(glyph);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

CompareButton::CompareButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(48, 48);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::pressed, this, [this] { setHeld(true); });
    // Released over the button or away from it alike.
    connect(this, &QAbstractButton::released, this, [this] { setHeld(false); });
}

void CompareButton::setHeld(bool held) {
    // Listeners hear of real changes only: a release followed by hiding reports the end once.
    if (held == held_) return;
    held_ = held;
    update();
    emit heldChanged(held);
}

void CompareButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    // Taking the button up this way emits no released signal, so the held state is ended
    // explicitly below.
    setDown(false);
    setHeld(false);
}

void CompareButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 31), 1));
    p.setBrush(held_ ? QColor(Qt::white) : QColor(0, 0, 0, 153));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    QFont glyph(iconFontFamily());
    glyph.setPixelSize(22);
    p.setFont(glyph);
    p.setPen(held_ ? Qt::black : Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("compare"));
}

ProgressRing* whiteRing(int diameter, QWidget* parent) {
    auto* ring = new ProgressRing(diameter, 2, parent);
    ring->setColor(Qt::white);
    return ring;
}
