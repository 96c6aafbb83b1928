// The item view behind the gallery grid and the filmstrip: equal tiles in a
// grid that scrolls down, or in one row that scrolls sideways, over a
// PhotoListModel. Only the tiles in sight are painted, by a TilePainter, so
// thousands of photos cost what is on screen. Tiles have fractional sizes;
// their rectangles are exact.
//
// The view keeps no selection of its own (the controllers do); it reports
// taps with their modifier keys and long presses, tracks the tile under the
// pointer, and eases tile states over a short time for its painter.
#pragma once

#include "ui/photos/photo_list_model.h"
#include "ui/photos/thumbnail_cache.h"

#include <QAbstractItemView>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QMarginsF>
#include <QSizeF>
#include <QTimer>

class QPainterPath;
class TileView;

class TilePainter {
public:
    virtual ~TilePainter() = default;
    // Paints one tile; `rect` is in the painter's (content) coordinates.
    virtual void paintTile(QPainter& painter, const QRectF& rect, int row, const QString& path) = 0;
    // A tile in sight that a paint leaves as it was. A painter that asks a
    // cache for what it draws asks here too, so that every paint asks for
    // every tile in sight, in reading order, as a paint of them all did.
    virtual void skipTile(int row, const QString& path) {}
    // How far a painter draws around its tiles (a glow), in logical pixels.
    virtual double overhang() const { return 12; }
};

// A thumbnail cropped to fill `box` and turned clockwise by `turns` quarter
// turns: copied into the box, or painted into `shape` (the box with rounded
// corners, smooth edges) when one is given. While it is pending the box or
// shape is black; when it cannot be had, an image icon over the file's
// extension in `muted` shows on black. True when the thumbnail was drawn
// as it is, its picture for the box still being made (TilePictures::ready
// tells when it is in).
bool paintCover(QPainter& painter, const QRectF& box, const QPainterPath* shape,
                const ThumbnailCache::Thumbnail& thumbnail, int turns, const QString& path, const QColor& muted);
// Rounds the corners of what was painted into `box` by painting what lies
// outside them (top corners `top`, bottom ones `bottom` in radius) in the
// colour behind: cheaper than a rounded clip for a grid of photos.
void paintCorners(QPainter& painter, const QRectF& box, double top, double bottom, const QColor& behind);

class TileView : public QAbstractItemView {
    Q_OBJECT
public:
    struct Layout {
        int columns = 1;  // tiles per row; 0: a single row that scrolls sideways
        QSizeF tile;
        double gap = 8;
        QMarginsF padding;
        bool operator==(const Layout&) const = default;
    };

    explicit TileView(QWidget* parent = nullptr);

    void setPhotoModel(PhotoListModel* model);
    PhotoListModel* photoModel() const { return model_; }
    void setTilePainter(TilePainter* painter) { painter_ = painter; }
    void setTileLayout(const Layout& layout);
    const Layout& tileLayout() const { return layout_; }
    // The plain colour the tiles stand on. Given, the view paints it itself
    // and is opaque: a scroll moves the pixels already painted and paints
    // only what comes into sight, instead of the whole view and what lies
    // behind it. None (the default): the view is transparent.
    void setBackground(const QColor& colour);

    // Repaints the tile of `path` when it is in sight (a thumbnail of it
    // came in), leaving the others as they are.
    void updatePath(const QString& path);

    // Content coordinates (before scrolling) and viewport coordinates.
    QRectF tileRect(int row) const;
    QRectF shownRect(int row) const;
    QSizeF contentSize() const;
    // Rows whose tiles meet the viewport, first and last; none: last < first.
    std::pair<int, int> shownRows() const;
    int rowAt(const QPoint& viewportPoint) const;
    const QString& hoveredPath() const { return hovered_; }

    // How far a tile has eased towards `on`, 0..1, over `ms` milliseconds
    // from the moment the painter first asked with another state. Tiles
    // first seen in a state start there.
    double eased(const QString& path, bool on, int ms);

    // QAbstractItemView
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    // A click released on the tile it went down on, before a long press.
    void tapped(int row, Qt::KeyboardModifiers modifiers, QPointF inTile);
    void longPressed(int row);

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void setHovered(const QString& path);
    // Repaints one tile with what its painter draws around it.
    void updateRow(int row);
    double overhang() const { return painter_ ? painter_->overhang() : 0; }
    bool horizontal() const { return layout_.columns <= 0; }

    struct Transition {
        bool on = false;
        double from = 0;
        qint64 start = 0;
        int ms = 0;
        double at(qint64 now) const;
    };

    PhotoListModel* model_ = nullptr;
    TilePainter* painter_ = nullptr;
    Layout layout_;
    QColor background_;
    QString hovered_;
    int pressedRow_ = -1;
    QPointF pressedAt_;
    QTimer longPress_;
    QHash<QString, Transition> transitions_;
    QHash<QString, Transition> painted_;  // the transitions of the tiles in the last paint
    QElapsedTimer clock_;
    QTimer animation_;
};
