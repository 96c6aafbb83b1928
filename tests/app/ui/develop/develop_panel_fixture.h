// A develop panel on a develop controller without preferences, in a window
// tall enough that every group shows without scrolling, offscreen. Mouse
// events are sent with their own time stamps, the way the double-click reset
// reads them.
#pragma once

#include "base/async.h"
#include "develop/luts.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/develop/adjustment_slider.h"
#include "ui/develop/develop_adjustments.h"
#include "ui/develop/develop_kit.h"
#include "ui/develop/develop_panel.h"
#include "ui/presets/preset_bar.h"

#include "../../support/qt_print.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

namespace kiravo::testing {

// A press, move or release of the left button at a point of `widget`, sent
// through the event filters like the window system's.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF local, quint64 timestampMs) {
    const QPointF scene = local + QPointF(widget->mapTo(widget->window(), QPoint(0, 0)));
    const QPointF global = local + QPointF(widget->mapToGlobal(QPoint(0, 0)));
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, scene, global, button, buttons, Qt::NoModifier);
    event.setTimestamp(timestampMs);
    QApplication::sendEvent(widget, &event);
}

// The wheel turned over the middle of `widget` by `angle` eighths of a
// degree (120 a notch, upwards positive); gives whether it was taken.
inline bool sendWheel(QWidget* widget, int angle) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    return wheel.isAccepted();
}

// One step of a slider the way a user takes it: the track focused, the
// wheel turned by a notch up (more) or down.
inline void stepSlider(SliderTrack* track, bool up) {
    QApplication::setActiveWindow(track->window());
    track->setFocus(Qt::TabFocusReason);
    sendWheel(track, up ? 120 : -120);
}

inline void sendClick(QWidget* widget, QPointF local, quint64 timestampMs) {
    sendMouse(widget, QEvent::MouseButtonPress, local, timestampMs);
    sendMouse(widget, QEvent::MouseButtonRelease, local, timestampMs);
}

class DevelopPanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        applyTheme(buildTheme(Brightness::light));
        DevelopPanelState::instance().resetForTesting();
        LutStore::resetForTesting();
        setDevelopProgramProbe([] { return true; });
    }
    void TearDown() override {
        host.reset();
        QCoreApplication::processEvents();
        setDevelopProgramProbe({});
        setLutFileChooser({});
        LutStore::resetForTesting();
        DevelopPanelState::instance().resetForTesting();
    }

    DevelopControls& showPanel(QSize size = {380, 2600}) {
        host = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host.get());
        panel = new DevelopControls(develop, photo, host.get());
        column->addWidget(panel);
        column->addStretch(1);
        host->resize(size);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        QCoreApplication::processEvents();
        return *panel;
    }
    void open(DevelopGroup group) {
        if (!DevelopPanelState::instance().isOpen(group)) DevelopPanelState::instance().toggle(group);
        QCoreApplication::processEvents();
    }
    AdjustmentSlider* slider(const char* key) const { return panel->slider(QString::fromLatin1(key)); }

    DevelopController develop;
    SelectedPhotoNotifier photo;
    std::unique_ptr<QWidget> host;
    DevelopControls* panel = nullptr;
};

}  // namespace kiravo::testing
