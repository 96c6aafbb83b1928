// The connection controls: the list of cameras with the connect button, the
// rescan button, the status chip with its pulsing dot, and the camera sheet.
// They read the tether controller and change nothing but through its
// operations; each one refreshes itself when the controller says changed().
#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ActionButton;
class BottomSheet;
class ElidedLabel;
class MaterialIcon;
class QLabel;
class QVBoxLayout;
class QVariantAnimation;
class ShootNameField;
class TetherController;

// One camera of the list; a tile without a tap action is disabled.
class DeviceTile : public QPushButton {
    Q_OBJECT
public:
    explicit DeviceTile(QWidget* parent = nullptr);
    void setContent(const QString& title, const QString& icon, const std::optional<QString>& subtitle, bool selected,
                    std::function<void()> onTap);
    QString title() const;
    std::optional<QString> subtitle() const;
    QString iconName() const;
    bool selected() const { return selected_; }

private:
    ElidedLabel* title_;
    QLabel* subtitle_;
    MaterialIcon* icon_;
    MaterialIcon* check_;
    bool selected_ = false;
    std::function<void()> onTap_;
};

// Looks for cameras again; enabled only while disconnected.
class RescanButton : public QPushButton {
    Q_OBJECT
public:
    explicit RescanButton(TetherController& tether, QWidget* parent = nullptr);

private:
    void _refresh();
    TetherController& tether_;
};

class CameraConnectionCard : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool showShootName = false;  // the shoot-name field above the button
        bool withTitle = false;      // a title row "Camera" with the rescan button
    };
    // onConnected: called once after a connection made from this card succeeded.
    CameraConnectionCard(TetherController& tether, Options options, std::function<void()> onConnected = {},
                         QWidget* parent = nullptr);
    void setOnConnected(std::function<void()> onConnected) { onConnected_ = std::move(onConnected); }

    // The pieces, for the screens' tests.
    const std::vector<DeviceTile*>& tiles() const { return tiles_; }
    ActionButton* mainButton() const { return button_; }
    QWidget* hint() const;
    QWidget* warning() const;
    ShootNameField* shootNameField() const { return shootName_; }
    ElidedLabel* cameraLine() const { return cameraLine_; }

private:
    void _refresh();
    void _connect();

    TetherController& tether_;
    Options options_;
    std::function<void()> onConnected_;
    QLabel* hint_;
    QVBoxLayout* tileColumn_;
    std::vector<DeviceTile*> tiles_;
    ShootNameField* shootName_ = nullptr;
    QWidget* warning_ = nullptr;
    QLabel* warningText_ = nullptr;
    ActionButton* button_;
    QWidget* cameraRow_;
    ElidedLabel* cameraLine_;
};

// The coloured dot of the connection chip; pulses (opacity 1.0 to 0.35 and
// back, 900 ms each way) while asked to.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setState(const QColor& color, bool pulse);
    QColor color() const { return color_; }
    bool pulsing() const;
    double opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _sync();
    QColor color_;
    bool pulse_ = false;
    QVariantAnimation* anim_;
};

// The status pill: dot, camera icon, status text, battery and an expand icon.
// A tap calls onTap, or opens the camera sheet when none is given.
class ConnectionChip : public QPushButton {
    Q_OBJECT
    // The dot's colours, set by the theme's style sheet.
    Q_PROPERTY(QColor idleColor READ idleColor WRITE setIdleColor)
    Q_PROPERTY(QColor connectingColor READ connectingColor WRITE setConnectingColor)
    Q_PROPERTY(QColor connectedColor READ connectedColor WRITE setConnectedColor)
public:
    ConnectionChip(TetherController& tether, std::function<void()> onTap = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QColor idleColor() const { return idleColor_; }
    void setIdleColor(const QColor& c) { idleColor_ = c; _refresh(); }
    QColor connectingColor() const { return connectingColor_; }
    void setConnectingColor(const QColor& c) { connectingColor_ = c; _refresh(); }
    QColor connectedColor() const { return connectedColor_; }
    void setConnectedColor(const QColor& c) { connectedColor_ = c; _refresh(); }

    StatusDot* dot() const { return dot_; }
    ElidedLabel* statusText() const { return text_; }
    QWidget* battery() const { return battery_; }
    QLabel* batteryLabel() const { return batteryLabel_; }

private:
    void _refresh();
    TetherController& tether_;
    std::function<void()> onTap_;
    StatusDot* dot_;
    ElidedLabel* text_;
    QWidget* battery_;
    QLabel* batteryLabel_;
    QColor idleColor_{0xB0, 0xB7, 0xC3}, connectingColor_{0xFF, 0xC1, 0x00}, connectedColor_{0x57, 0xB6, 0x57};
};

// Opens the camera sheet over host's window: the card with its title and
// the shoot-name field; a connection made from it closes this sheet (and
// only this one). Returns the sheet, which deletes itself when it closes.
BottomSheet* showCameraSheet(QWidget* host, TetherController& tether);
