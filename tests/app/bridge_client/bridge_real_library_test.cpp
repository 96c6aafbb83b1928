// The bridge client against the library built beside it, with the simulated
// Canon camera: list, connect, events, capture, saved, disconnect.
#include "base/async.h"
#include "bridge_client/bridge_client.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The stream's callbacks fill events while a wait runs the event loop, so each step acts on the
// bridge and then polls that list until the expected kind turns up or the time limit passes.
TEST(BridgeClientOnTheLibrary, SimulatedCanonFromListingToSavedPhoto) {
    qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_REAL_BRIDGE_DIR);
    qputenv("KIRAVO_LOG", "warn");
    async::waitFor(bridge::init());

    auto cameras = async::waitFor(bridge::listCameras(true));
    auto canon = std::find_if(cameras.begin(), cameras.end(), [](auto& c) { return c.id == "sim:canon"; });
    ASSERT_NE(canon, cameras.end());
    EXPECT_EQ(canon->name, "Simulated Canon EOS");
    EXPECT_TRUE(canon->simulated);

    QTemporaryDir shoot;
    auto stream = bridge::connectCamera("sim:canon", shoot.path(), "{name}", 0);
    std::vector<wire::CameraEvent> events;
    bool ended = false;
    // An error and a normal end both set ended, so the flag alone doesn't tell them apart; the
    // check for a final disconnected event does.
    stream->listen([&](const wire::CameraEvent& e) { events.push_back(e); }, [&](const QString&) { ended = true; },
                   [&] { ended = true; });
    auto seen = [&](wire::CameraEventKind kind) {
        return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.kind == kind; });
    };
    // Once properties has been seen, connected must already be in the list, and as its first
    // entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(wire::CameraEventKind::properties); }, 10000));
    ASSERT_TRUE(seen(wire::CameraEventKind::connected));
    EXPECT_EQ(events.front().kind, wire::CameraEventKind::connected);

    async::waitFor(bridge::capture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(wire::CameraEventKind::saved); }, 20000));
    // This iterator points into events, and a later wait may append and reallocate, so use it only
    // before the disconnect below.
    auto saved = std::find_if(events.begin(), events.end(),
                              [](auto& e) { return e.kind == wire::CameraEventKind::saved; });
    ASSERT_TRUE(saved->photo.has_value());
    EXPECT_TRUE(QFileInfo(saved->photo->path).isFile());
    EXPECT_EQ(QFileInfo(saved->photo->path).size(), qint64(saved->photo->size));
    // The photo must lie directly in the shoot folder, not in a subfolder.
    EXPECT_EQ(QFileInfo(saved->photo->path).dir().path(), shoot.path());

    async::waitFor(bridge::disconnectCamera());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    EXPECT_EQ(events.back().kind, wire::CameraEventKind::disconnected);
}

TEST(BridgeClientOnTheLibrary, CaptureWithoutACameraIsABridgeError) {
    // Repeats the set-up so that this test can also run alone.
    qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_REAL_BRIDGE_DIR);
    async::waitFor(bridge::init());
    try {
        async::waitFor(bridge::capture());
        FAIL() << "capture succeeded without a camera";
    } catch (const BridgeError& e) {
        // Only the start of the message is fixed; whatever follows may vary.
        EXPECT_TRUE(e.message().startsWith("no camera connected")) << e.message().toStdString();
    }
}

}  // namespace
