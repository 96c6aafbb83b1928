// PLACEHOLDERS for the camera controls and the local saving options, which
// are being written in camera_widgets and save_options. Each stands where the
// real control goes and is replaced by it once those land; they keep only
// what the shell's own tests and the end-to-end run need.
#pragma once

#include "state/tether_controller.h"

#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace placeholder {

// The properties shown as exposure controls: all but the battery.
std::vector<wire::CameraPropertyInfo> exposureProperties(const TetherController& tether);

// A bar button: icon above a label, highlighted or not.
class BarButton : public QToolButton {
    Q_OBJECT
public:
    BarButton(const QString& icon, const QString& label, int minHeight, QWidget* parent = nullptr);
    void setHighlighted(bool on);
};

QWidget* connectionChip(TetherController& tether, std::function<void()> onTap, QWidget* parent);
QWidget* connectionCard(TetherController& tether, QWidget* parent);
QWidget* rescanButton(TetherController& tether, QWidget* parent);
QWidget* propertyGrid(TetherController& tether, QWidget* parent);
QWidget* propertyStrip(TetherController& tether, QWidget* parent);
QWidget* shutterButton(TetherController& tether, int size, QWidget* parent);
QWidget* liveViewBarButton(TetherController& tether, int minHeight, QWidget* parent);
QWidget* shootNameField(TetherController& tether, QWidget* parent);
QWidget* localSaveOptions(TetherController& tether, bool showFolder, QWidget* parent);
void showCameraSheet(QWidget* context, TetherController& tether);
void showExposureSheet(QWidget* context, TetherController& tether);

}  // namespace placeholder

namespace placeholder {
// The path with the home folder abbreviated to "~" (a plain prefix test).
QString displayPath(const QString& path);
}  // namespace placeholder
