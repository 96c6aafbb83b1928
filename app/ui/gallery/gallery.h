// The gallery screen: the filter bar or the selection bar on top, below it a
// scrolling grid of the shoot folder's photos. It is a view of the tether,
// gallery and develop controllers, following each of them; a tile selects
// (click with Ctrl/Cmd or Shift, long press, check mark) or opens its photo
// in the viewer. The grid is virtual: only tiles in sight are drawn, from
// the shared thumbnail cache.
#pragma once

#include "state/develop.h"
#include "state/gallery.h"
#include "state/tether_controller.h"
#include "ui/photos/tile_view.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class GalleryBar;
class GalleryFilterBar;
class GallerySelectionBar;
class QLabel;
class QStackedWidget;
class MaterialIcon;

class GalleryView : public QWidget {
    Q_OBJECT
public:
    GalleryView(TetherController& tether, GalleryController& gallery, DevelopController& develop,
                QWidget* parent = nullptr);
    ~GalleryView() override;

    TileView* grid() const { return grid_; }
    GalleryBar* bar() const { return bar_; }
    // The one of the two bars shown; the other is none.
    GalleryFilterBar* filterBar() const;
    GallerySelectionBar* selectionBar() const;
    QLabel* emptyText() const { return emptyText_; }
    // The grid's photos, and those of them that are selected, in grid order.
    const QStringList& visibleList() const { return visible_; }
    const QStringList& selectedVisible() const { return selectedVisible_; }
    // A tile's name line as it is drawn at the current tile width.
    QString shownName(const QString& path) const;

    // Columns so that no tile is wider than the tile size, 8 between tiles,
    // tiles 1 / 0.82 times as high as wide.
    static TileView::Layout gridLayout(double width, double tileSize);
    // Decode widths in steps of 128 device pixels, 128..1024.
    static int decodeWidth(double devicePixels);
    // "CR3" for a .cr3 file.
    static QString extensionLabel(const QString& path);

    static constexpr double kGap = 8;
    static constexpr double kAspect = 0.82;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Tiles;
    void refresh();
    void relayout();
    void tap(int row, Qt::KeyboardModifiers modifiers, QPointF inTile);
    void open(const QString& path);

    TetherController& tether_;
    GalleryController& gallery_;
    DevelopController& develop_;
    // What the visible list was worked out from.
    struct Filter {
        QStringList photos;
        QString query;
        PhotoFormat format;
        bool newestFirst;
        bool operator==(const Filter&) const = default;
    };
    std::optional<Filter> filtered_;
    QStringList visible_;
    QStringList selectedVisible_;
    GalleryBar* bar_;
    bool selectionShown_ = false;
    bool barMade_ = false;
    QStackedWidget* area_;
    PhotoListModel* model_;
    TileView* grid_;
    std::unique_ptr<Tiles> tiles_;
    QWidget* empty_;
    MaterialIcon* emptyIcon_;
    QLabel* emptyText_;
};
