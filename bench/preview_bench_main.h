// What the benchmarks with a preview window share: the simulated Canon
// tethered in a folder of its own, a window opened and closed through the
// real PreviewDisplays, and the program's start with the real camera library.
//
// The platform is the caller's (offscreen when QT_QPA_PLATFORM is not set
// and there is no DISPLAY); run under Xvfb to draw on an X screen.
#pragma once

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "bridge_client/camera_bridge.h"
#include "state/develop.h"
#include "state/preferences.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <csignal>
#include <iostream>

// The windows report what they show to `statePath` (KIRAVO_PREVIEW_STATE).
struct SimulatedTether {
    QTemporaryDir root;
    QString statePath = root.filePath(QStringLiteral("state.json"));
    MemoryPreferenceStore prefs;
    NativeCameraBridge native;
    TetherController tether{native, prefs};

    // False when the camera did not connect within 20 s.
    bool connect() {
        qputenv("KIRAVO_PREVIEW_STATE", statePath.toLocal8Bit());
        prefs.setValue("outputDir", root.filePath(QStringLiteral("out")));
        prefs.setValue("shootName", "Bench");
        tether.setTempBase(root.filePath(QStringLiteral("tmp")));
        async::waitFor(tether.init());
        tether.selectDevice(QStringLiteral("sim:canon"));
        async::waitFor(tether.connect());
        return QTest::qWaitFor([&] { return tether.status() == ConnectionStatus::connected; }, 20000);
    }
};

// The real PreviewDisplays, with the program's own window switched on for
// the last display; `displays` tells when it has connected.
struct OpenedPreview {
    DevelopController develop;
    PreviewDisplays displays;
    PreviewDisplay display;

    explicit OpenedPreview(SimulatedTether& sim)
        : develop(&sim.prefs), displays(sim.tether, develop, &sim.prefs) {
        displays.setProgram(QStringLiteral(KIRAVO_APP_PATH));
        async::waitFor(displays.init());
        display = displays.displays().back();
        async::waitFor(displays.setEnabled(display, true));
    }
};

// Closes the window on `display` and waits (up to 5 s) for its process to
// end, which it does by itself once its connection is gone.
inline void closePreviewWindow(PreviewDisplays& displays, const PreviewDisplay& display) {
    const qint64 pid = displays.processId(display.key).value_or(0);
    async::waitFor(displays.setEnabled(display, false));
    (void)QTest::qWaitFor([&] { return pid == 0 || ::kill(pid_t(pid), 0) != 0; }, 5000);
}

// The benchmarks' main: the application, the camera library of this build
// (KIRAVO_BRIDGE_DIR unless KIRAVO_BRIDGE_LIB_DIR says otherwise), the runs.
inline int runPreviewBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KIRAVO_BRIDGE_LIB_DIR")) qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_BRIDGE_DIR);
    QApplication app(argc, argv);
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        std::cerr << "the camera library did not load: " << e.what() << "\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
