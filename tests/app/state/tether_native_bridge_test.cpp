// NativeCameraBridge against the stand-in library: a refused connect call
// reaches the connection, so the controller can leave "connecting".
#include "bridge_client/camera_bridge.h"

#include "kiravo_bridge.h"

#include "state/async.h"
#include <QTest>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

QByteArray errorReply(const QByteArray& text) {
    QByteArray b;
    b.append(char(KIRAVO_BRIDGE_ACTION_ERROR));
    const auto n = uint32_t(text.size());
    for (int i = 0; i < 4; ++i) b.append(char(n >> (8 * i)));
    return b + text;
}

TEST(NativeCameraBridge, ARefusedConnectCallIsReportedToTheConnection) {
    qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_FAKE_BRIDGE_DIR);
    void* fake = dlopen(KIRAVO_FAKE_BRIDGE_DIR "/libkiravo_bridge.so", RTLD_NOW);
    ASSERT_TRUE(fake) << dlerror();
    auto setHash = reinterpret_cast<void (*)(int32_t)>(dlsym(fake, "fake_set_hash"));
    auto count = reinterpret_cast<int (*)()>(dlsym(fake, "fake_call_count"));
    auto callId = reinterpret_cast<int32_t (*)(int)>(dlsym(fake, "fake_call_id"));
    auto callPort = reinterpret_cast<int64_t (*)(int)>(dlsym(fake, "fake_call_port"));
    auto post = reinterpret_cast<bool (*)(int64_t, const uint8_t*, int32_t)>(dlsym(fake, "fake_post"));
    ASSERT_TRUE(setHash && count && callId && callPort && post);
    setHash(bridge::interfaceIdentity());

    auto init = bridge::init();
    ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 1; }, 5000));
    const char done = char(KIRAVO_BRIDGE_ACTION_SUCCESS);
    post(callPort(0), reinterpret_cast<const uint8_t*>(&done), 1);
    async::waitFor(std::move(init));

    NativeCameraBridge native;
    auto connection = native.connectCamera("usb:dead:beef:1", "/shoot", "{seq}");
    std::optional<QString> refused;
    int events = 0;
    connection->listen([&](const wire::CameraEvent&) { ++events; }, [&](const QString&) { ++events; },
                       [&](const QString& error) { refused = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 2; }, 5000));
    EXPECT_EQ(callId(1), 2);  // connect_camera
    const QByteArray reply = errorReply("no camera with id usb:dead:beef:1");
    post(callPort(1), reinterpret_cast<const uint8_t*>(reply.constData()), int32_t(reply.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.has_value(); }, 5000));
    EXPECT_EQ(*refused, "BridgeError(no camera with id usb:dead:beef:1)");
    EXPECT_EQ(events, 0);
    connection->cancel();
}

}  // namespace
