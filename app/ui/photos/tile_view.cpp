#include "ui/photos/tile_view.h"

#include "ui/photos/tile_pictures.h"

#include "kit/fonts.h"
#include "state/photo_format.h"

#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// A slim bar with a transparent track that disappears when there is
// nothing to scroll, on either theme.
const char* kSlimScrollBar = R"(
QScrollBar { background: transparent; margin: 0; }
QScrollBar:vertical { width: 8px; }
QScrollBar:horizontal { height: 8px; }
QScrollBar::handle { background: rgba(128, 128, 128, 120); border-radius: 3px; margin: 1px; }
QScrollBar::handle:hover { background: rgba(128, 128, 128, 190); }
QScrollBar::handle:disabled { background: transparent; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

void paintPlaceholder(QPainter& painter, const QRectF& box, const QString& path, const QColor& muted) {
    painter.setPen(muted);
    QFont icon(iconFontFamily());
    icon.setPixelSize(24);
    painter.setFont(icon);
    const QString name = photoFileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? name.mid(dot + 1).toUpper() : QString();
    const double below = ext.isEmpty() ? 0 : 16;
    const QRectF mark(box.center().x() - 12, box.center().y() - (24 + below) / 2, 24, 24);
    painter.drawText(mark, Qt::AlignCenter, QStringLiteral("image_not_supported"));
    if (!ext.isEmpty()) {
        QFont label = QApplication::font();
        label.setPixelSize(11);
        painter.setFont(label);
        painter.drawText(QRectF(box.left(), mark.bottom() + 2, box.width(), 14), Qt::AlignHCenter | Qt::AlignTop, ext);
    }
}

}  // namespace

bool paintCover(QPainter& painter, const QRectF& box, const QPainterPath* shape,
                const ThumbnailCache::Thumbnail& thumbnail, int turns, const QString& path, const QColor& muted) {
    const bool ready = thumbnail.status == ThumbnailCache::Status::ready && !thumbnail.image.isNull();
    if (!ready) {
        if (shape)
            painter.fillPath(*shape, Qt::black);
        else
            painter.fillRect(box, Qt::black);
        if (thumbnail.status != ThumbnailCache::Status::pending) paintPlaceholder(painter, box, path, muted);
        return false;
    }
    // On the device-pixel grid, so the picture is copied, not resampled.
    // Both edges are rounded to whole device pixels, so the picture never
    // reaches past the box (where no corner or border would cover it).
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform toDevice = painter.deviceTransform();
    const QPointF origin = toDevice.map(box.topLeft()), end = toDevice.map(box.bottomRight());
    const QPointF snapped(std::round(origin.x()), std::round(origin.y()));
    const QPointF corner = box.topLeft() + (snapped - origin) / ratio;
    const QSize pixels(std::max(1, int(std::round(end.x()) - snapped.x())),
                       std::max(1, int(std::round(end.y()) - snapped.y())));
    const int quarter = ((turns % 4) + 4) % 4;
    const QPixmap picture = TilePictures::instance().get(thumbnail.image, pixels, quarter);
    if (picture.isNull()) {
        // Until its picture is made on a worker: the thumbnail sampled, not
        // averaged, so this paint stays quick; the picture comes a moment
        // later.
        painter.save();
        if (shape) painter.setClipPath(*shape, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QSizeF size = QSizeF(pixels) / ratio;
        const QSizeF shown = quarter % 2 ? size.transposed() : size;
        painter.translate(corner.x() + size.width() / 2, corner.y() + size.height() / 2);
        painter.rotate(90.0 * quarter);
        painter.drawImage(QRectF(QPointF(-shown.width() / 2, -shown.height() / 2), shown), thumbnail.image,
                          TilePictures::coverSource(thumbnail.image.size(), shown));
        painter.restore();
        return true;
    }
    if (!shape) {
        painter.drawPixmap(QRectF(corner, QSizeF(pixels) / ratio), picture, QRectF(picture.rect()));
        return false;
    }
    QBrush brush(picture);
    // Texture pixels to logical units, then to the snapped corner.
    brush.setTransform(QTransform::fromScale(1 / ratio, 1 / ratio) * QTransform::fromTranslate(corner.x(), corner.y()));
    painter.fillPath(*shape, brush);
    return false;
}

void paintCorners(QPainter& painter, const QRectF& box, double top, double bottom, const QColor& behind) {
    // What lies outside the corners, made once per size at the origin and
    // moved to each box: a grid's tiles share one size, and cutting the
    // corners from the rectangle cost several times filling what is left.
    struct Key {
        double width, height, top, bottom;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept { return qHashMulti(0, k.width, k.height, k.top, k.bottom); }
    };
    static std::unordered_map<Key, QPainterPath, KeyHash> made;  // UI thread only, as painting is
    const Key key{box.width(), box.height(), top, bottom};
    auto it = made.find(key);
    if (it == made.end()) {
        // An easing tile asks for a new size on every frame.
        if (made.size() > 32) made.clear();
        const QRectF at(QPointF(0, 0), box.size());
        QPainterPath outside;
        outside.addRect(at);
        QPainterPath inside;
        inside.moveTo(at.left(), at.top() + top);
        if (top > 0) inside.arcTo(QRectF(at.left(), at.top(), 2 * top, 2 * top), 180, -90);
        inside.lineTo(at.right() - top, at.top());
        if (top > 0) inside.arcTo(QRectF(at.right() - 2 * top, at.top(), 2 * top, 2 * top), 90, -90);
        inside.lineTo(at.right(), at.bottom() - bottom);
        if (bottom > 0)
            inside.arcTo(QRectF(at.right() - 2 * bottom, at.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
        inside.lineTo(at.left() + bottom, at.bottom());
        if (bottom > 0) inside.arcTo(QRectF(at.left(), at.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
        inside.closeSubpath();
        it = made.emplace(key, outside.subtracted(inside)).first;
    }
    painter.translate(box.topLeft());
    painter.fillPath(it->second, behind);
    painter.translate(-box.topLeft());
}

double TileView::Transition::at(qint64 now) const {
    const double t = ms <= 0 ? 1 : std::clamp(double(now - start) / ms, 0.0, 1.0);
    const double target = on ? 1 : 0;
    // Ease out: quick at first, settling gently.
    const double k = 1 - (1 - t) * (1 - t);
    return from + (target - from) * k;
}

TileView::TileView(QWidget* parent) : QAbstractItemView(parent) {
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerPixel);
    // The arrow keys belong to the home page's shortcuts.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractItemView { background: transparent; border: none; }"));
    verticalScrollBar()->setStyleSheet(QString::fromLatin1(kSlimScrollBar));
    horizontalScrollBar()->setStyleSheet(QString::fromLatin1(kSlimScrollBar));
    longPress_.setSingleShot(true);
    longPress_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&longPress_, &QTimer::timeout, this, [this] {
        const int row = pressedRow_;
        pressedRow_ = -1;
        if (row >= 0) emit longPressed(row);
    });
    clock_.start();
    animation_.setInterval(16);
    connect(&animation_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

void TileView::setPhotoModel(PhotoListModel* model) {
    model_ = model;
    setModel(model);
}

void TileView::setBackground(const QColor& colour) {
    if (colour == background_) return;
    background_ = colour;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, background_.isValid());
    viewport()->update();
}

void TileView::updateRow(int row) {
    const double m = overhang();
    viewport()->update(shownRect(row).adjusted(-m, -m, m, m).toAlignedRect());
}

void TileView::updatePath(const QString& path) {
    if (!model_) return;
    const auto [first, last] = shownRows();
    for (int row = first; row <= last; ++row)
        if (model_->path(row) == path) updateRow(row);
}

void TileView::setTileLayout(const Layout& layout) {
    if (layout == layout_) return;
    layout_ = layout;
    updateGeometries();
    viewport()->update();
}

QRectF TileView::tileRect(int row) const {
    const double w = layout_.tile.width(), h = layout_.tile.height(), g = layout_.gap;
    if (horizontal()) return {layout_.padding.left() + row * (w + g), layout_.padding.top(), w, h};
    const int cols = std::max(1, layout_.columns);
    return {layout_.padding.left() + (row % cols) * (w + g), layout_.padding.top() + (row / cols) * (h + g), w, h};
}

QRectF TileView::shownRect(int row) const { return tileRect(row).translated(-horizontalOffset(), -verticalOffset()); }

QSizeF TileView::contentSize() const {
    const int n = model_ ? model_->rowCount() : 0;
    const double w = layout_.tile.width(), h = layout_.tile.height(), g = layout_.gap;
    const QMarginsF& pad = layout_.padding;
    if (horizontal()) {
        const double width = n == 0 ? 0 : n * w + (n - 1) * g;
        return {pad.left() + width + pad.right(), pad.top() + h + pad.bottom()};
    }
    const int cols = std::max(1, layout_.columns);
    const int rows = (n + cols - 1) / cols;
    const double height = rows == 0 ? 0 : rows * h + (rows - 1) * g;
    return {double(viewport()->width()), pad.top() + height + pad.bottom()};
}

std::pair<int, int> TileView::shownRows() const {
    const int n = model_ ? model_->rowCount() : 0;
    if (n == 0 || layout_.tile.isEmpty()) return {0, -1};
    const double g = layout_.gap;
    if (horizontal()) {
        const double step = layout_.tile.width() + g;
        const double from = horizontalOffset() - layout_.padding.left();
        const int first = std::max(0, int(std::floor(from / step)));
        const int last = std::min(n - 1, int(std::floor((from + viewport()->width()) / step)));
        return {first, last};
    }
    const int cols = std::max(1, layout_.columns);
    const double step = layout_.tile.height() + g;
    const double from = verticalOffset() - layout_.padding.top();
    const int firstLine = std::max(0, int(std::floor(from / step)));
    const int lastLine = int(std::floor((from + viewport()->height()) / step));
    return {firstLine * cols, std::min(n - 1, (lastLine + 1) * cols - 1)};
}

int TileView::rowAt(const QPoint& viewportPoint) const {
    const auto [first, last] = shownRows();
    for (int row = first; row <= last; ++row)
        if (shownRect(row).contains(viewportPoint)) return row;
    return -1;
}

QRect TileView::visualRect(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    return shownRect(index.row()).toAlignedRect();
}

void TileView::scrollTo(const QModelIndex& index, ScrollHint) {
    if (!index.isValid()) return;
    const QRectF r = shownRect(index.row());
    if (horizontal()) {
        if (r.left() < 0) horizontalScrollBar()->setValue(int(std::floor(r.left() + horizontalOffset())));
        else if (r.right() > viewport()->width())
            horizontalScrollBar()->setValue(int(std::ceil(r.right() + horizontalOffset() - viewport()->width())));
    } else {
        if (r.top() < 0) verticalScrollBar()->setValue(int(std::floor(r.top() + verticalOffset())));
        else if (r.bottom() > viewport()->height())
            verticalScrollBar()->setValue(int(std::ceil(r.bottom() + verticalOffset() - viewport()->height())));
    }
}

QModelIndex TileView::indexAt(const QPoint& point) const {
    const int row = rowAt(point);
    return row >= 0 && model_ ? model_->index(row) : QModelIndex();
}

int TileView::horizontalOffset() const { return horizontalScrollBar()->value(); }
int TileView::verticalOffset() const { return verticalScrollBar()->value(); }

void TileView::updateGeometries() {
    const QSizeF content = contentSize();
    const QSize shown = viewport()->size();
    QScrollBar* bar = horizontal() ? horizontalScrollBar() : verticalScrollBar();
    QScrollBar* other = horizontal() ? verticalScrollBar() : horizontalScrollBar();
    const double extent = horizontal() ? content.width() : content.height();
    const int page = horizontal() ? shown.width() : shown.height();
    bar->setRange(0, std::max(0, int(std::ceil(extent)) - page));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(std::max(1, int((horizontal() ? layout_.tile.width() : layout_.tile.height()) / 3)));
    other->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void TileView::scrollContentsBy(int dx, int dy) {
    // The scroll area's own repaints the whole view on every step. Moved,
    // only what comes into sight is painted where the view is opaque (Qt
    // repaints all of a transparent one, with what lies behind it).
    viewport()->scroll(dx, dy);
}

void TileView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

void TileView::reset() {
    QAbstractItemView::reset();
    updateGeometries();
    viewport()->update();
}

double TileView::eased(const QString& path, bool on, int ms) {
    const qint64 now = clock_.elapsed();
    auto it = transitions_.find(path);
    if (it == transitions_.end()) {
        it = transitions_.insert(path, Transition{on, on ? 1.0 : 0.0, now, 0});
    } else if (it->on != on) {
        *it = Transition{on, it->at(now), now, ms};
    }
    painted_.insert(path, *it);
    const double value = it->at(now);
    if (value != (on ? 1.0 : 0.0) && !animation_.isActive()) animation_.start();
    return value;
}

void TileView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    if (background_.isValid())
        for (const QRect& part : event->region()) painter.fillRect(part, background_);
    if (!painter_ || !model_) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-horizontalOffset(), -verticalOffset());
    painted_.clear();
    const QRectF dirty = QRectF(event->rect()).translated(horizontalOffset(), verticalOffset());
    // The parts asked for, not their bounding box: tiles repainted one by
    // one as their thumbnails come in leave those between them alone.
    const QRegion region = event->region().translated(horizontalOffset(), verticalOffset());
    const auto [first, last] = shownRows();
    const double m = overhang();
    for (int row = first; row <= last; ++row) {
        const QRectF r = tileRect(row);
        if (!region.intersects(r.adjusted(-m, -m, m, m).toAlignedRect())) {
            painter_->skipTile(row, model_->path(row));
            continue;
        }
        painter.save();
        painter_->paintTile(painter, r, row, model_->path(row));
        painter.restore();
    }
    // Transitions of tiles out of sight are forgotten: a tile that comes
    // back shows its state at once. A paint of part of the view (a strip
    // scrolled into sight, a tile whose thumbnail came in) keeps those of
    // the tiles it left alone, until they are more than a few screens'.
    if (dirty.contains(QRectF(QPointF(horizontalOffset(), verticalOffset()), QSizeF(viewport()->size())))) {
        transitions_ = painted_;
    } else if (transitions_.size() > 4 * (last - first + 1) + 64) {
        QHash<QString, Transition> inSight;
        for (int row = first; row <= last; ++row)
            if (auto it = transitions_.constFind(model_->path(row)); it != transitions_.cend())
                inSight.insert(it.key(), *it);
        transitions_ = std::move(inSight);
    }
    // The animation runs on while any tile in sight eases, painted now or
    // not.
    const qint64 now = clock_.elapsed();
    bool moving = false;
    for (auto it = transitions_.cbegin(); it != transitions_.cend() && !moving; ++it)
        moving = it->at(now) != (it->on ? 1.0 : 0.0);
    if (!moving) animation_.stop();
}

void TileView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

void TileView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedRow_ = rowAt(event->position().toPoint());
    pressedAt_ = event->position();
    if (pressedRow_ >= 0) longPress_.start();
}

void TileView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second click of a quick pair is a tap of its own.
    mousePressEvent(event);
}

void TileView::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    setHovered(row >= 0 ? model_->path(row) : QString());
    if (pressedRow_ >= 0 &&
        (event->position() - pressedAt_).manhattanLength() > QApplication::startDragDistance()) {
        longPress_.stop();
        if (row != pressedRow_) pressedRow_ = -1;
    }
}

void TileView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A long press that fired has cleared the pressed row.
    const int row = pressedRow_;
    pressedRow_ = -1;
    longPress_.stop();
    if (row < 0 || rowAt(event->position().toPoint()) != row) return;
    emit tapped(row, event->modifiers(), event->position() - shownRect(row).topLeft());
}

void TileView::wheelEvent(QWheelEvent* event) {
    // A mouse wheel turns a single row sideways.
    if (horizontal() && event->angleDelta().x() == 0 && event->angleDelta().y() != 0) {
        QScrollBar* bar = horizontalScrollBar();
        const int delta = event->pixelDelta().isNull() ? event->angleDelta().y() / 120 * bar->singleStep() * 3
                                                       : event->pixelDelta().y();
        bar->setValue(bar->value() - delta);
        event->accept();
        return;
    }
    QAbstractItemView::wheelEvent(event);
}

bool TileView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Leave:
    case QEvent::HoverLeave: setHovered({}); break;
    // The model's texts are file names: no tooltips, no "What's this".
    case QEvent::ToolTip:
    case QEvent::WhatsThis: return true;
    default: break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void TileView::setHovered(const QString& path) {
    if (path == hovered_) return;
    // Only the two tiles change (the check mark shows on the one under the
    // pointer).
    updatePath(hovered_);
    hovered_ = path;
    updatePath(hovered_);
}
