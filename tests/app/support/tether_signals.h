// Which of the tether controller's change signals were emitted, by kind, in
// the order they came.
#pragma once

#include "state/tether_controller.h"

#include <QObject>
#include <QStringList>

#include <utility>

namespace kiravo::testing {

class TetherSignals {
public:
    explicit TetherSignals(TetherController& tether) {
        const std::pair<const char*, TetherController::Change> kinds[] = {
            {"devices", &TetherController::devicesChanged},
            {"status", &TetherController::statusChanged},
            {"properties", &TetherController::propertiesChanged},
            {"liveView", &TetherController::liveViewChanged},
            {"liveFrame", &TetherController::liveFrameChanged},
            {"capture", &TetherController::captureChanged},
            {"settings", &TetherController::settingsChanged},
            {"photos", &TetherController::photosChanged},
            {"rotations", &TetherController::rotationsChanged},
            {"selection", &TetherController::selectionChanged},
            {"log", &TetherController::logChanged},
        };
        for (const auto& [name, signal] : kinds)
            QObject::connect(&tether, signal, &context_, [this, kind = QString::fromLatin1(name)] { told_ << kind; });
    }

    // The kinds told since the last take, in order; forgets them.
    QStringList take() { return std::exchange(told_, {}); }
    const QStringList& told() const { return told_; }

private:
    QObject context_;
    QStringList told_;
};

}  // namespace kiravo::testing
