// The camera screens on a tether controller with a scripted bridge, inside a
// shown window, with a Canon-like camera to connect.
#pragma once

#include "tether_fixture.h"

#include "kit/overlays.h"
#include "kit/theme.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace kiravo::testing {

// One property: `labels` in the camera's order, raw values 10, 20, 30...
inline wire::CameraPropertyInfo cameraProperty(wire::PropertyKind kind, const QStringList& labels, int current,
                                               bool writable = true) {
    auto options = std::make_shared<std::vector<wire::PropertyOption>>();
    for (int i = 0; i < labels.size(); ++i) options->push_back({int64_t(10 * (i + 1)), labels[i]});
    wire::CameraPropertyInfo p;
    p.kind = kind;
    p.name = wire::toString(kind);
    p.current = (*options)[size_t(current)];
    p.options = options;
    p.writable = writable;
    return p;
}

// What a Canon body in manual mode reports: f/5.6, 1/125, ISO 400, 0, Auto, M, battery full.
inline std::vector<wire::CameraPropertyInfo> canonProperties() {
    using K = wire::PropertyKind;
    return {
        cameraProperty(K::aperture, {"f/4", "f/4.5", "f/5", "f/5.6", "f/6.3", "f/7.1", "f/8"}, 3),
        cameraProperty(K::shutterSpeed, {"1/30", "1/60", "1/125", "1/250", "1/500"}, 2),
        cameraProperty(K::iso, {"Auto", "100", "200", "400", "800", "1600"}, 3),
        cameraProperty(K::exposureCompensation, {"-1", "-0.7", "-0.3", "0", "+0.3", "+0.7", "+1"}, 3),
        cameraProperty(K::whiteBalance, {"Auto", "Daylight", "Cloudy", "Shade", "Tungsten", "Fluorescent"}, 0),
        cameraProperty(K::exposureMode, {"M"}, 0, false),
        cameraProperty(K::battery, {"Full"}, 0, false),
    };
}

class CameraScreenFixture : public TetherFixture {
public:
    void SetUp() override {
        TetherFixture::SetUp();
        applyTheme(buildTheme(Brightness::light));
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        TetherFixture::TearDown();
    }

    static void dutch() { setCurrentStrings(lookupAppLocalizations(QLocale("nl"))); }

    ScriptedConnection& connectCanon(bool liveView = true);
    static void sendProperties(ScriptedConnection& connection, std::vector<wire::CameraPropertyInfo> properties) {
        auto e = event(wire::CameraEventKind::properties);
        e.properties = std::make_shared<std::vector<wire::CameraPropertyInfo>>(std::move(properties));
        connection.send(e);
    }

    // The sheet shown over the window, after pending deletions ran.
    BottomSheet* sheet() {
        QApplication::processEvents();
        return BottomSheet::current(window.get());
    }

    std::unique_ptr<QWidget> window;
};

// Lists a Canon body and a simulated camera, connects the body and delivers
// its properties.
inline ScriptedConnection& connectCanonBody(TetherFixture& f, bool liveView = true) {
    f.bridge.cameras = {{"usb:04a9:32f4:1", "Canon EOS R6", "Canon", false},
                        {"sim:canon", "Simulated Canon EOS", "Canon", true}};
    async::waitFor(f.controller->refreshDevices());
    async::waitFor(f.controller->connect());
    auto& connection = f.bridge.lastConnection();
    auto connected = TetherFixture::event(wire::CameraEventKind::connected);
    connected.camera = wire::ConnectedCamera{"Canon", "Canon EOS R6", "0123", "Canon", liveView};
    connection.send(connected);
    CameraScreenFixture::sendProperties(connection, canonProperties());
    return connection;
}

inline ScriptedConnection& CameraScreenFixture::connectCanon(bool liveView) { return connectCanonBody(*this, liveView); }

}  // namespace kiravo::testing
