// A tether controller on a scripted bridge, with its folders in a fresh
// temporary directory: output in out/, this run's temporary folder in tmp/.
#pragma once

#include "scripted_camera_bridge.h"

#include "base/async.h"
#include "l10n/app_localizations.h"
#include "state/preferences.h"
#include "state/tether_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace kiravo::testing {

class TetherFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        prefs.setValue("outputDir", out());
        prefs.setValue("shootName", "Shoot");
    }
    void TearDown() override { setCurrentStrings(lookupAppLocalizations(QLocale("en"))); }

    QString out() const { return root.filePath("out"); }
    QString shoot() const { return root.filePath("out/Shoot"); }
    QString tmpBase() const { return root.filePath("tmp"); }

    // A start of the program: init, and what follows once the window's
    // first frame is up (file moves, awaited here).
    TetherController& make() {
        start();
        controller->returnKeptCaptures();
        async::waitFor(controller->settleMoves());
        return *controller;
    }
    // init alone, as before the first frame.
    TetherController& start() {
        controller = std::make_unique<TetherController>(bridge, prefs, &watcher);
        controller->setTempBase(tmpBase());
        async::waitFor(controller->init());
        return *controller;
    }
    // Ends once the moves started so far are done and followed.
    void settle() { async::waitFor(controller->settleMoves()); }

    // Writes a file of `size` bytes and gives its path.
    static QString writeFile(const QString& path, qint64 size = 3) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        return path;
    }

    static wire::CameraEvent event(wire::CameraEventKind kind) {
        wire::CameraEvent e;
        e.kind = kind;
        return e;
    }
    static wire::CameraEvent connectedEvent(bool liveView = true) {
        auto e = event(wire::CameraEventKind::connected);
        e.camera = wire::ConnectedCamera{"Canon", "EOS R5", "123", "canon", liveView};
        return e;
    }
    static wire::CameraEvent savedEvent(const QString& path, quint64 size = 3) {
        auto e = event(wire::CameraEventKind::saved);
        e.photo = wire::SavedPhotoInfo{path, QFileInfo(path).fileName(), size};
        return e;
    }

    // Lists one camera, connects to it and delivers the connected event.
    ScriptedConnection& connectCamera() {
        bridge.cameras = {{"usb:04a9:32f4:1", "Canon EOS R5", "canon", false}};
        async::waitFor(controller->refreshDevices());
        async::waitFor(controller->connect());
        auto& connection = bridge.lastConnection();
        connection.send(connectedEvent());
        return connection;
    }

    QStringList logTexts() const {
        QStringList texts;
        for (const auto& entry : controller->log()) texts.append(entry.message);
        return texts;
    }

    static void drainEvents() { QCoreApplication::processEvents(); }

    QTemporaryDir root;
    MemoryPreferenceStore prefs;
    ScriptedCameraBridge bridge;
    FakeFolderWatcher watcher;
    std::unique_ptr<TetherController> controller;
};

}  // namespace kiravo::testing

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
