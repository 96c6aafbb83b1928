// The strip of thumbnails of every photo in the shoot folder, below the
// viewer. It marks the selected photo (none while live view is on), selects
// a photo on a click, and scrolls by itself to keep the selection in sight
// whenever the number of photos or the selected one changed; other changes
// (a rotation, a new look, a live-view frame) leave the user's scrolling
// alone. Thumbnails come from the shared cache; only those in sight are
// drawn. Its scroll bar lies in the strip's bottom padding, below the
// thumbnails.
#pragma once

#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/photos/tile_view.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QStackedWidget;

class Filmstrip : public QWidget {
    Q_OBJECT
public:
    // `height` in logical pixels: 100 wide, 104 or 76 in the narrow layouts.
    Filmstrip(TetherController& tether, DevelopController& develop, int height, QWidget* parent = nullptr);
    ~Filmstrip() override;

    // The list is made with the first photo; asking for it makes it.
    TileView* list();
    QLabel* emptyText() const { return emptyText_; }
    QPropertyAnimation* scrollAnimation();
    // (height − 16) × 1.45.
    double itemWidth() const { return (height_ - 2 * kPadding) * 1.45; }
    // Where the list scrolls to bring photo `index` to the middle.
    double scrollTarget(qsizetype index) const;

    static constexpr double kPadding = 8;
    static constexpr double kGap = 6;
    static constexpr int kDecodeWidth = 240;

private:
    class Thumbs;
    void makeList();
    void refresh();
    void keepSelectionVisible();
    void scrollToSelection();
    void tap(int row);

    TetherController& tether_;
    DevelopController& develop_;
    int height_;
    QStackedWidget* stack_;
    PhotoListModel* model_;
    TileView* list_ = nullptr;
    std::unique_ptr<Thumbs> thumbs_;
    QWidget* empty_;
    QLabel* emptyText_;
    QPropertyAnimation* scroll_ = nullptr;
    qsizetype lastCount_ = 0;
    std::optional<qsizetype> lastSelected_;
};
