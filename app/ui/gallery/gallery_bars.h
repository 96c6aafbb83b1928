// The bars above the gallery grid: the filter bar (search, format, tile
// size, order, select all) while no shown photo is selected, and the
// selection bar (count, select all, move, delete) while one is. Both sit in
// one rounded bar container. They read the gallery controller and change it
// only through its setters.
#pragma once

#include <QColor>
#include <QFrame>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class GalleryController;
class QAction;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;
class MaterialIcon;
class SegmentedButton;
class TetherController;

// The rounded container of both bars (corner radius 12, at least 48 high),
// filled with a colour that changes over 200 ms.
class GalleryBar : public QFrame {
    Q_OBJECT
public:
    explicit GalleryBar(QWidget* parent = nullptr);
    // The content is owned by the bar; the previous one is deleted.
    void setContent(QWidget* content, std::optional<QColor> fill);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_;
    QColor fill_{Qt::transparent};
    QVariantAnimation* fade_;
};

class GalleryFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit GalleryFilterBar(GalleryController& gallery, QWidget* parent = nullptr);
    // Shows the controller's state; `visible` is the grid's list.
    void refresh(const QStringList& visible);

    QLineEdit* search() const { return search_; }
    QAction* clearSearch() const { return clear_; }
    SegmentedButton* formats() const { return formats_; }
    QSlider* tileSlider() const { return slider_; }
    QToolButton* order() const { return order_; }
    QMenu* orderMenu() const { return orderMenu_; }
    QToolButton* selectAll() const { return selectAll_; }
    // One row from 720 wide, the search field above the rest below.
    bool oneRow() const { return oneRow_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool oneRow);

    GalleryController& gallery_;
    QStringList visible_;
    QWidget* searchBox_;
    QLineEdit* search_;
    QAction* clear_;
    SegmentedButton* formats_;
    QWidget* sizeControl_;
    MaterialIcon* sizeIcon_;
    QSlider* slider_;
    QToolButton* order_;
    QMenu* orderMenu_;
    QAction* newest_;
    QAction* oldest_;
    QToolButton* selectAll_;
    QVBoxLayout* lines_;
    QHBoxLayout* top_;
    QHBoxLayout* bottom_;
    bool oneRow_ = false;
    bool arranged_ = false;
};

class GallerySelectionBar : public QWidget {
    Q_OBJECT
public:
    GallerySelectionBar(TetherController& tether, GalleryController& gallery, QWidget* parent = nullptr);
    void refresh(const QStringList& visible, const QStringList& selectedVisible);

    ElidedLabel* count() const { return count_; }
    QToolButton* clear() const { return clear_; }
    QToolButton* selectAll() const { return selectAll_; }
    QPushButton* move() const { return move_; }
    QPushButton* remove() const { return delete_; }
    // Icon buttons below 480 wide, text buttons from there.
    bool compact() const { return compact_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setCompact(bool compact);
    void askDelete();
    void askMove();

    TetherController& tether_;
    GalleryController& gallery_;
    QStringList visible_;
    QStringList selected_;
    QToolButton* clear_;
    ElidedLabel* count_;
    QToolButton* selectAll_;
    QPushButton* move_;
    QPushButton* delete_;
    bool compact_ = false;
};
