// NativeCameraBridge against the stand-in library: a refused connect call
// reaches the connection, so the controller can leave "connecting".
#include "../support/stand_in_bridge.h"

#include "bridge_client/camera_bridge.h"

#include "kiravo_bridge.h"

#include "base/async.h"
#include <QTest>
#include <gtest/gtest.h>

namespace {

QByteArray errorReply(const QByteArray& text) {
    QByteArray b;
    b.append(char(KIRAVO_BRIDGE_ACTION_ERROR));
    const auto n = uint32_t(text.size());
    for (int i = 0; i < 4; ++i) b.append(char(n >> (8 * i)));
    return b + text;
}

TEST(NativeCameraBridge, ARefusedConnectCallIsReportedToTheConnection) {
    const kiravo::testing::StandInBridge fake;
    ASSERT_TRUE(fake.loaded()) << fake.error().toStdString();
    fake.setHash(bridge::interfaceIdentity());

    auto init = bridge::init();
    // The call must have arrived before its port can be asked for, and the answer must be posted
    // before the wait below, which needs it to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.count() == 1; }, 5000));
    fake.post(fake.callPort(0), QByteArray(1, char(KIRAVO_BRIDGE_ACTION_SUCCESS)));
    async::waitFor(std::move(init));

    NativeCameraBridge native;
    auto connection = native.connectCamera("usb:dead:beef:1", "/shoot", "{seq}", 0);
    std::optional<QString> refused;
    int events = 0;
    // Events and stream ends share one counter, so the zero checked below rules out both.
    connection->listen([&](const wire::CameraEvent&) { ++events; }, [&](const QString&) { ++events; },
                       [&](const QString& error) { refused = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.count() == 2; }, 5000));
    EXPECT_EQ(fake.callId(1), 2);  // connect_camera
    fake.post(fake.callPort(1), errorReply("no camera with id usb:dead:beef:1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.has_value(); }, 5000));
    EXPECT_EQ(*refused, "BridgeError(no camera with id usb:dead:beef:1)");
    EXPECT_EQ(events, 0);
    connection->cancel();
}

}  // namespace
