// The tether controller against the real camera library and its simulated
// Canon camera. Skipped while the library cannot be loaded.
#include "../support/real_bridge.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "bridge_client/camera_bridge.h"
#include "state/preferences.h"
#include "state/tether_controller.h"
#include "state/tether_folder_watch.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 20000;

class TetherSimulatedCamera : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = kiravo::testing::loadRealBridge())
            GTEST_SKIP() << "the camera library is not available: " << *why;
        ASSERT_TRUE(root.isValid());
        prefs.setValue("outputDir", root.filePath("out"));
        prefs.setValue("shootName", "Sim");
        controller = std::make_unique<TetherController>(native, prefs, &folders);
        controller->setTempBase(root.filePath("tmp"));
        async::waitFor(controller->init());
    }
    void TearDown() override {
        if (controller) async::waitFor(controller->disconnect());
    }

    void connectSimulatedCanon() { ASSERT_TRUE(kiravo::testing::connectSimulatedCanon(*controller, kWaitMs)); }

    // Takes one photo and waits until it is published (every capture is,
    // with the local format keeping all or local saving off).
    QString captureOne() {
        QSignalSpy published(controller.get(), &TetherController::photoSaved);
        async::waitFor(controller->capture());
        const bool saved = QTest::qWaitFor([&] { return published.count() > 0; }, kWaitMs);
        EXPECT_TRUE(saved) << (controller->log().empty() ? std::string()
                                                          : controller->log().front().message.toStdString());
        return saved ? published.at(0).at(0).toString() : QString();
    }

    QTemporaryDir root;
    MemoryPreferenceStore prefs;
    NativeCameraBridge native;
    SystemFolderWatcher folders;
    std::unique_ptr<TetherController> controller;
};

TEST_F(TetherSimulatedCamera, ConnectChangeAPropertyCaptureAndSave) {
    connectSimulatedCanon();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->properties().empty(); }, kWaitMs));

    // Change the first writable property with more than one option.
    std::optional<std::pair<wire::PropertyKind, int64_t>> change;
    for (const auto& p : controller->properties()) {
        if (!p.writable || !p.options) continue;
        for (const auto& option : *p.options) {
            if (option.value != p.current.value) {
                change = std::make_pair(p.kind, option.value);
                break;
            }
        }
        if (change) break;
    }
    ASSERT_TRUE(change.has_value());
    async::waitFor(controller->setProperty(change->first, change->second));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& p : controller->properties()) {
                if (p.kind == change->first) return p.current.value == change->second;
            }
            return false;
        },
        kWaitMs));

    const QString path = captureOne();  // published on photoSaved
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).absolutePath(), root.filePath("out/Sim"));
    EXPECT_TRUE(controller->photos().contains(path));
    // The camera may save a RAW and a JPEG per shot: the newest is selected.
    EXPECT_EQ(controller->selectedPhoto(), controller->photos().back());
}

TEST_F(TetherSimulatedCamera, WithoutLocalSavingAtMostFiftyStay) {
    async::waitFor(controller->setSaveLocally(false));
    connectSimulatedCanon();
    QStringList taken;
    for (int i = 0; i < 52; ++i) {
        const QString path = captureOne();
        ASSERT_FALSE(path.isEmpty());
        taken.append(path);
    }
    EXPECT_LE(controller->photos().size(), 50);
    EXPECT_FALSE(QFileInfo::exists(taken.front()));
    EXPECT_TRUE(QFileInfo::exists(taken.back()));
    EXPECT_TRUE(taken.back().startsWith(controller->tempDir()));
}

}  // namespace

// The simulated cameras send JPEG only. With RAW chosen, the photographer
// is told of the shot that came without its RAW while the shot is still in
// mind: within 2 s of its JPEG, not when a wait for a RAW runs out.
TEST_F(TetherSimulatedCamera, RawChosenOnAJpegOnlyCameraIsToldSoonAfterTheShot) {
    async::waitFor(controller->setLocalFormat(PhotoFormat::raw));
    connectSimulatedCanon();
    auto told = [&] {
        for (const auto& entry : controller->log())
            if (entry.error && entry.message.startsWith("No RAW file came with")) return true;
        return false;
    };
    async::waitFor(controller->capture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->photos().isEmpty(); }, kWaitMs));
    QElapsedTimer sinceTheJpeg;
    sinceTheJpeg.start();
    ASSERT_TRUE(QTest::qWaitFor(told, 5000)) << "never told";
    EXPECT_LE(sinceTheJpeg.elapsed(), 2000);
    EXPECT_EQ(controller->photos().size(), 1) << "the JPEG is kept";
    EXPECT_TRUE(QFile::exists(controller->photos().front()));
}
