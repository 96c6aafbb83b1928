// The exposure and shutter controls: property tiles in a strip or a grid, the
// picker sheet of a property's values, the exposure sheet, the round shutter
// button and the icon-over-label bar buttons. They act only through the tether
// controller's setProperty, capture and toggleLiveView.
#pragma once

#include "bridge_client/wire.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/progress_ring.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <vector>

class BottomSheet;
class MaterialIcon;
class TetherController;

// The controller's properties without the battery, in the camera's order.
std::vector<wire::CameraPropertyInfo> exposureProperties(const TetherController& tether);

// Whether a tile of this property opens the picker: writable, two values at least.
bool canPick(const wire::CameraPropertyInfo& property);

// One exposure setting and its value; a click, or Enter, opens the picker
// when it can. In a sheet the arrow keys go to the tile beside it.
class PropertyTile : public QPushButton {
    Q_OBJECT
public:
    // width: fixed width; none: as wide as the content needs, at least 80.
    PropertyTile(const wire::CameraPropertyInfo& property, TetherController& tether,
                 std::optional<int> width = std::nullopt, QWidget* parent = nullptr);
    const wire::CameraPropertyInfo& cameraProperty() const { return property_; }
    bool tappable() const { return canPick(property_); }
    // Shows another value (or state) of the same property.
    void setCameraProperty(const wire::CameraPropertyInfo& property);
    QString labelText() const;
    QString valueText() const;
    bool showsUnfoldIcon() const;
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _show();
    wire::CameraPropertyInfo property_;
    TetherController& tether_;
    std::optional<int> width_;
    ElidedLabel* label_;
    MaterialIcon* unfold_;
    ElidedLabel* value_;
};

// The tiles in one horizontal scrolling row, 64 high; nothing without tiles.
class PropertyStrip : public QScrollArea {
    Q_OBJECT
public:
    explicit PropertyStrip(TetherController& tether, QWidget* parent = nullptr);
    std::vector<PropertyTile*> tiles() const;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void _refresh();
    TetherController& tether_;
    std::vector<wire::CameraPropertyInfo> shown_;
    QWidget* row_;
};

// The tiles in two to four columns of equal width, for the width it gets.
class PropertyGrid : public FlowBox {
    Q_OBJECT
public:
    explicit PropertyGrid(TetherController& tether, QWidget* parent = nullptr);
    std::vector<PropertyTile*> tiles() const;
    static int columnsFor(int width);
    static int tileWidthFor(int width);

protected:
    int itemWidth(int width) const override;

private:
    void _refresh();
    TetherController& tether_;
    std::vector<wire::CameraPropertyInfo> shown_;
};

// One value in the property picker. The arrow keys move the focus to the
// value beside it, Enter and Space pick it.
class OptionButton : public QPushButton {
    Q_OBJECT
public:
    OptionButton(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
    bool selected() const { return property("selected").toBool(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The picker of a property's values; the sheet shows the property as it was
// when opened. Returns the sheet, which deletes itself when it closes.
BottomSheet* showPropertyPicker(QWidget* host, TetherController& tether, const wire::CameraPropertyInfo& property);
// The grid in a sheet, or a hint while the camera reports no property at all.
BottomSheet* showExposureSheet(QWidget* host, TetherController& tether);

// The round capture button of the narrow layouts.
class ShutterButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor primary READ primary WRITE setPrimary)
    Q_PROPERTY(QColor onPrimary READ onPrimary WRITE setOnPrimary)
    Q_PROPERTY(QColor idleRing READ idleRing WRITE setIdleRing)
    Q_PROPERTY(QColor idleDisc READ idleDisc WRITE setIdleDisc)
    Q_PROPERTY(QColor idleIcon READ idleIcon WRITE setIdleIcon)
public:
    ShutterButton(TetherController& tether, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }
    bool busy() const;
    ProgressRing* ring() const { return ring_; }

    QColor primary() const { return primary_; }
    void setPrimary(const QColor& c) { primary_ = c; ring_->setColor(c); update(); }
    QColor onPrimary() const { return onPrimary_; }
    void setOnPrimary(const QColor& c) { onPrimary_ = c; update(); }
    QColor idleRing() const { return idleRing_; }
    void setIdleRing(const QColor& c) { idleRing_ = c; update(); }
    QColor idleDisc() const { return idleDisc_; }
    void setIdleDisc(const QColor& c) { idleDisc_ = c; update(); }
    QColor idleIcon() const { return idleIcon_; }
    void setIdleIcon(const QColor& c) { idleIcon_ = c; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _refresh();
    TetherController& tether_;
    int size_;
    ProgressRing* ring_;
    QColor primary_{0x4B, 0x49, 0xAC}, onPrimary_{Qt::white}, idleRing_{0xDD, 0xE1, 0xE9}, idleDisc_{0xE2, 0xE5, 0xEB},
        idleIcon_{0x6B, 0x72, 0x80};
};

// An icon over its label; disabled without an action, primary when active.
// The label takes a second line where the button is too narrow for it
// ("Stop live view" beside the portrait shutter), rather than being cut.
class BarButton : public QPushButton {
    Q_OBJECT
public:
    BarButton(const QString& icon, const QString& label, std::function<void()> onTap, bool active = false,
              int minHeight = 64, QWidget* parent = nullptr);
    void setContent(const QString& icon, const QString& label, std::function<void()> onTap, bool active);
    QString iconName() const;
    QString label() const;
    bool active() const { return property("active").toBool(); }
    // As wide as the label on one line and tall enough for the icon over it;
    // never below the minimum. Narrower, the label wraps and the height grows.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    ElidedLabel* labelWidget() const { return label_; }

private:
    MaterialIcon* icon_;
    ElidedLabel* label_;
    std::function<void()> onTap_;
};

// The live-view bar button: enabled while connected to a camera with live view.
class LiveViewBarButton : public BarButton {
    Q_OBJECT
public:
    LiveViewBarButton(TetherController& tether, int minHeight = 64, QWidget* parent = nullptr);

private:
    void _refresh();
    TetherController& tether_;
};
