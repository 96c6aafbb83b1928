// The quit's end of the camera session against the real camera library and
// its simulated Canon: the session thread has ended when endRun returns, and
// what is still held for an upload is kept. Skipped while the library cannot
// be loaded.
#include "state/run_end.h"

#include "../support/real_bridge.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "bridge_client/camera_bridge.h"
#include "state/preferences.h"
#include "state/tether_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 20000;

// The threads of this process named as the camera library names its
// session thread.
int cameraThreads() {
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kiravo-camera") ++count;
    }
    return count;
}

class EndRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = kiravo::testing::loadRealBridge())
            GTEST_SKIP() << "the camera library is not available: " << *why;
        ASSERT_TRUE(root.isValid());
        prefs.setValue("outputDir", root.filePath("out"));
        prefs.setValue("shootName", "Quit");
        controller = std::make_unique<TetherController>(native, prefs);
        controller->setTempBase(root.filePath("tmp"));
        async::waitFor(controller->init());
        ASSERT_EQ(cameraThreads(), 0) << "a camera thread of an earlier test runs on";
    }
    void TearDown() override {
        if (controller) async::waitFor(controller->disconnect());
    }

    void connectSimulatedCanon() { ASSERT_TRUE(kiravo::testing::connectSimulatedCanon(*controller, kWaitMs)); }

    QTemporaryDir root;
    MemoryPreferenceStore prefs;
    NativeCameraBridge native;
    std::unique_ptr<TetherController> controller;
};

TEST_F(EndRun, EndsTheSessionWithLiveViewOnAndItsThreadBeforeItReturns) {
    connectSimulatedCanon();
    async::waitFor(controller->toggleLiveView());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->frame().has_value(); }, kWaitMs));
    ASSERT_EQ(cameraThreads(), 1);

    EXPECT_TRUE(endRun(*controller, 60s));
    EXPECT_EQ(cameraThreads(), 0) << "the session thread runs on after the quit";
    EXPECT_EQ(controller->status(), ConnectionStatus::disconnected);
    // The library holds no session any more.
    try {
        async::waitFor(bridge::capture());
        ADD_FAILURE() << "a capture was taken after the quit";
    } catch (const BridgeError& e) {
        EXPECT_TRUE(e.message().startsWith("no camera connected")) << e.message().toStdString();
    }
}

TEST_F(EndRun, KeepsACaptureStillHeldForItsUpload) {
    async::waitFor(controller->setSaveLocally(false));
    // An upload that never finishes: the capture stays held for it.
    controller->setUploadHook([](const QString&) { return true; });
    connectSimulatedCanon();
    QSignalSpy published(controller.get(), &TetherController::photoSaved);
    async::waitFor(controller->capture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return published.count() > 0; }, kWaitMs));
    const QString held = published.at(0).at(0).toString();
    ASSERT_TRUE(held.startsWith(controller->tempDir())) << held.toStdString();

    EXPECT_TRUE(endRun(*controller, 60s));
    EXPECT_EQ(cameraThreads(), 0);
    EXPECT_FALSE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(QDir(controller->notUploadedDir()).filePath(QFileInfo(held).fileName())))
        << controller->notUploadedDir().toStdString();
}

}  // namespace
