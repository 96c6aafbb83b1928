#include "ui/develop/curve_editor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <limits>

std::optional<QColor> curveChannelColor(CurveChannel channel) {
    switch (channel) {
        case CurveChannel::red: return QColor(0xE5, 0x48, 0x4D);
        case CurveChannel::green: return QColor(0x30, 0xA4, 0x6C);
        case CurveChannel::blue: return QColor(0x3E, 0x63, 0xDD);
        case CurveChannel::rgb: break;
    }
    return std::nullopt;
}

std::span<const double> curveChannelBins(const Histogram& histogram, CurveChannel channel) {
    switch (channel) {
        case CurveChannel::red: return histogram.red();
        case CurveChannel::green: return histogram.green();
        case CurveChannel::blue: return histogram.blue();
        case CurveChannel::rgb: break;
    }
    return histogram.luma();
}

namespace {

// The x an inner point may take between its neighbours at `prev` and `next`:
// `wanted` held at least ToneCurve::minGap from both, where "at least" is
// `ToneCurve::normalize`'s own test (a difference of doubles compared with
// the gap). prev + gap can round to a value whose difference from prev falls
// an ulp short (about one time in six), which would drop the point on the
// next normalize; such a bound is nudged inwards. In a normalised list the
// point's own x passes both tests, so the range holds it and is never empty;
// neighbours closer than that (a list that was not normalised) leave the
// point at `current`, and std::clamp never sees an empty range.
double innerX(double prev, double next, double wanted, double current) {
    constexpr double gap = ToneCurve::minGap;
    constexpr double up = std::numeric_limits<double>::infinity();
    double low = prev + gap;
    while (low - prev < gap) low = std::nextafter(low, up);
    double high = next - gap;
    while (next - high < gap) high = std::nextafter(high, -up);
    if (!(low <= high)) return current;
    return std::clamp(wanted, low, high);
}

}  // namespace

void CurveEditorState::setPoints(const CurvePoints& points) {
    if (!dragIndex_) points_ = points;
}

CurvePoint CurveEditorState::toCurve(QPointF position, double side) {
    return {std::clamp(position.x() / side, 0.0, 1.0), std::clamp(1 - position.y() / side, 0.0, 1.0)};
}

QPointF CurveEditorState::toScreen(CurvePoint point, double side) {
    return {point.x * side, (1 - point.y) * side};
}

std::optional<std::size_t> CurveEditorState::nearest(const CurvePoints& points, QPointF position, double side) {
    double best = grabRadius;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF d = toScreen(points[i], side) - position;
        const double distance = std::hypot(d.x(), d.y());
        if (distance <= best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

std::optional<CurvePoints> CurveEditorState::start(QPointF position, double side) {
    dragIndex_.reset();
    if (!(side > 0)) return std::nullopt;
    if (auto hit = nearest(points_, position, side)) {
        dragIndex_ = hit;
        return std::nullopt;
    }
    if (points_.size() >= ToneCurve::maxPoints) return std::nullopt;
    const CurvePoint c = toCurve(position, side);
    auto after = std::find_if(points_.begin(), points_.end(), [&](const CurvePoint& p) { return p.x > c.x; });
    if (after == points_.end() || after == points_.begin()) return std::nullopt;
    // The same differences normalize takes for the new point and for the one
    // after it.
    if (c.x - std::prev(after)->x < ToneCurve::minGap || after->x - c.x < ToneCurve::minGap) return std::nullopt;
    const auto index = std::size_t(after - points_.begin());
    points_.insert(after, c);
    dragIndex_ = index;
    return points_;
}

std::optional<CurvePoints> CurveEditorState::move(QPointF position, double side) {
    if (!dragIndex_ || *dragIndex_ >= points_.size() || !(side > 0)) return std::nullopt;
    const std::size_t i = *dragIndex_;
    const CurvePoint p = toCurve(position, side);
    double x = 0;
    if (i == 0)
        x = 0;
    else if (i + 1 == points_.size())
        x = 1;
    else
        x = innerX(points_[i - 1].x, points_[i + 1].x, p.x, points_[i].x);
    points_[i] = {x, p.y};
    return points_;
}

std::optional<CurvePoints> CurveEditorState::remove(QPointF position, double side) {
    if (!(side > 0)) return std::nullopt;
    const auto i = nearest(points_, position, side);
    if (!i || *i == 0 || *i + 1 == points_.size()) return std::nullopt;
    points_.erase(points_.begin() + std::ptrdiff_t(*i));
    dragIndex_.reset();
    return points_;
}

CurveEditor::CurveEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("curveEditor"));
    setMouseTracking(true);  // for the cross-hair over the square only
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    state_.setPoints(points_);
}

void CurveEditor::setPoints(const CurvePoints& points) {
    state_.setPoints(points);
    if (points == points_) return;
    points_ = points;
    update();
}

void CurveEditor::setMaxSide(int side) {
    maxSide_ = std::max(side, 0);
    updateGeometry();
    update();
}

void CurveEditor::setColor(std::optional<QColor> color) {
    if (color == color_) return;
    color_ = color;
    backdropDirty_ = true;
    update();
}

void CurveEditor::setHistogram(std::span<const double> bins) {
    if (std::equal(bins.begin(), bins.end(), histogram_.begin(), histogram_.end())) return;
    histogram_.assign(bins.begin(), bins.end());
    backdropDirty_ = true;
    update();
}

QRectF CurveEditor::square() const {
    const double side = std::clamp(double(std::min(width(), height()) - 2 * margin), 0.0, double(maxSide_));
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

QSize CurveEditor::sizeHint() const { return {maxSide_ + 2 * margin, maxSide_ + 2 * margin}; }
QSize CurveEditor::minimumSizeHint() const {
    const int side = std::min(maxSide_, 120) + 2 * margin;
    return {side, side};
}
int CurveEditor::heightForWidth(int width) const { return std::clamp(width, 0, maxSide_ + 2 * margin); }

void CurveEditor::edited(const std::optional<CurvePoints>& points) {
    if (points) emit changed(*points);
}

void CurveEditor::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    edited(state_.start(inSquare(event->position()), square().width()));
}

void CurveEditor::mouseMoveEvent(QMouseEvent* event) {
    const Qt::CursorShape shape = square().contains(event->position()) ? Qt::CrossCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape) setCursor(shape);
    if (!(event->buttons() & Qt::LeftButton)) return;
    edited(state_.move(inSquare(event->position()), square().width()));
}

void CurveEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    state_.end();
}

void CurveEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    // Stands for the second press of a double click: removes, starts no drag.
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    state_.end();
    edited(state_.remove(inSquare(event->position()), square().width()));
}

void CurveEditor::paintBackdrop(QPainter& painter, double s) const {
    const QPalette& colours = palette();
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, s, s), 8, 8);
    painter.fillPath(rounded, colours.color(QPalette::AlternateBase));

    if (!histogram_.empty()) {
        painter.save();
        painter.setClipPath(rounded);
        QColor fill = curveColor();
        fill.setAlphaF(0.22f);
        painter.fillPath(histogramShape(histogram_, s), fill);
        painter.restore();
    }

    painter.setPen(QPen(colours.color(QPalette::Mid), 1));
    for (int i = 1; i < 4; ++i) {
        const double at = s * i / 4;
        painter.drawLine(QPointF(at, 0), QPointF(at, s));
        painter.drawLine(QPointF(0, at), QPointF(s, at));
    }
    QColor diagonal = colours.color(QPalette::Dark);
    diagonal.setAlphaF(0.5f);
    painter.setPen(QPen(diagonal, 1));
    painter.drawLine(QPointF(0, s), QPointF(s, 0));
}

void CurveEditor::paintEvent(QPaintEvent*) {
    const QRectF box = square();
    const double s = box.width();
    if (s <= 0) return;
    // Square, histogram, grid and diagonal change far less often than the
    // curve: a spiky histogram outline costs milliseconds to fill, a drag
    // step must not.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(s * ratio)), int(std::ceil(s * ratio)));
    if (backdropDirty_ || backdrop_.size() != pixels || backdrop_.devicePixelRatio() != ratio) {
        backdrop_ = QPixmap(pixels);
        backdrop_.setDevicePixelRatio(ratio);
        backdrop_.fill(Qt::transparent);
        QPainter layer(&backdrop_);
        layer.setRenderHint(QPainter::Antialiasing);
        paintBackdrop(layer, s);
        backdropDirty_ = false;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.drawPixmap(QPointF(0, 0), backdrop_);

    // One spline sampled 129 times: the same values as ToneCurve::evaluate.
    const QColor curve = curveColor();
    const ToneCurve::Spline spline(points_);
    QPolygonF line;
    line.reserve(segments + 1);
    for (int i = 0; i <= segments; ++i) {
        const double x = double(i) / segments;
        line.append(QPointF(x * s, (1 - spline.at(x)) * s));
    }
    painter.setPen(QPen(curve, 2));
    painter.drawPolyline(line);

    painter.setBrush(palette().color(QPalette::Base));
    for (const CurvePoint& p : points_) painter.drawEllipse(CurveEditorState::toScreen(p, s), 6.0, 6.0);
}

QColor CurveEditor::curveColor() const { return color_.value_or(palette().color(QPalette::Highlight)); }

void CurveEditor::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        backdropDirty_ = true;
        update();
    }
    QWidget::changeEvent(event);
}
