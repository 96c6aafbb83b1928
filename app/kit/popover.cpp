/*
 * Fades a card in beside its anchor, on a layer that covers the window. One animated opacity
 * drives both the card's effect and the shadow and surface painted behind it. Dismissal frees the
 * covered widgets and emits closed() first; the layer itself is closed, and so deleted, only when
 * the fade-out ends.
 */
#include "kit/popover.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {
constexpr int edge = 8;   // kept free at the window's sides
constexpr int gap = 4;    // between anchor and card
constexpr int fadeMs = 150;
}  // namespace

// For an overlay of 1000 by 700 and a 200 by 40 anchor at (600, 100), 548 are free below and 88
// above: the card goes to (400, 144), 400 wide and 548 high, ending 8 above the bottom.
QRect popoverGeometry(QSize overlay, const QRect& anchor) {
    const int width = std::min(std::max(anchor.width(), 400), overlay.width() - 2 * edge);
    // QRect's bottom() is the last row inside; the edge below it is one further.
    const int anchorBottom = anchor.top() + anchor.height();
    const int below = overlay.height() - anchorBottom - gap - edge;
    const int above = anchor.top() - gap - edge;
    const bool goesBelow = below >= 360 || below >= above;
    const int height = std::max(0, std::min(goesBelow ? below : above, 560));
    const int right = anchor.left() + anchor.width();
    // An anchor near the left edge would push the card out: with its right edge at 100, x would be
    // -300 and becomes 8.
    const int x = std::clamp(right - width, edge, std::max(edge, overlay.width() - edge - width));
    const int y = goesBelow ? anchorBottom + gap : anchor.top() - gap - height;
    return {x, y, std::max(0, width), height};
}

Popover* Popover::open(QWidget* context, QWidget* content) {
    QWidget* window = context->window();
    const QRect anchor(context->mapTo(window, QPoint(0, 0)), context->size());
    return new Popover(window, anchor, content);
}

Popover::Popover(QWidget* window, const QRect& anchor, QWidget* content)
    : WindowOverlay(window), anchor_(anchor), card_(new QFrame(this)), content_(content),
      fade_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("popoverBarrier"));
    setPanel(card_);
    card_->setObjectName(QStringLiteral("popoverCard"));
    card_->setStyleSheet(QStringLiteral("QFrame#popoverCard { border-radius: 12px; }"));
    card_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 0, 0, 0);
    content_->setParent(card_);
    column->addWidget(content_);
    fade_->setDuration(fadeMs);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toDouble();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card_->graphicsEffect())) effect->setOpacity(opacity_);
        update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        // The effect renders the card offscreen; it goes once the fade is
        // over, so scrolling a long list is not slowed by it.
        card_->setGraphicsEffect(nullptr);
        // The fade-in ends here as well; closing_ tells the two apart.
        if (closing_) close();
    });
    place();
    show();
    raise();
    hold();
    fade(1);
}

// Starts from the opacity reached so far: dismissed at 0.4 during the fade-in, the card goes from
// 0.4 to 0 without a jump. Stopping the animation part way emits no finished(), so the cut-off
// fade does not remove the new effect.
void Popover::fade(double to) {
    auto* effect = new QGraphicsOpacityEffect(card_);
    effect->setOpacity(opacity_);
    card_->setGraphicsEffect(effect);
    fade_->stop();
    fade_->setStartValue(opacity_);
    fade_->setEndValue(to);
    fade_->start();
}

void Popover::dismiss() {
    // The layer stays visible during the fade-out, so this flag, not visibility, keeps closed()
    // from being emitted twice.
    if (closing_) return;
    closing_ = true;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    letGo();
    clearFocus();
    emit closed();
    fade(0);
}

void Popover::place() {
    WindowOverlay::place();
    // The anchor is fixed at opening, so the card moves only when the window's size changes.
    // placedFor_ starts as an invalid size, which lets the first call through.
    if (placedFor_ == host()->size()) return;
    placedFor_ = host()->size();
    card_->setGeometry(popoverGeometry(host()->size(), anchor_));
}

void Popover::paintEvent(QPaintEvent*) {
    // Elevation: a soft shadow under the card, and the card's surface.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = card_->geometry();
    for (int i = 1; i <= 8; ++i) {
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), 12 + i, 12 + i);
        // The eight shapes overlap, from alpha 24 at i = 1 to 3 at i = 8 when fully opaque, so the
        // shadow is darkest next to the card; the offset of 2 shifts it down.
        p.fillPath(path, QColor(0, 0, 0, int((9 - i) * 3 * opacity_)));
    }
    QPainterPath surface;
    surface.addRoundedRect(card, 12, 12);
    QColor base = palette().color(QPalette::Base);
    // The surface is painted on the layer, outside the card's effect, so it needs the opacity
    // applied separately.
    base.setAlphaF(opacity_);
    p.fillPath(surface, base);
}
