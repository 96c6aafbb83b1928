// The window side of PreviewDisplays for tests: two displays to list, a
// stand-in for the window process, and the test's own connection that says
// hello as a window and reads the frames it is sent.
#pragma once

#include "base/async.h"
#include "display/preview_protocol.h"
#include "state/preview_displays.h"

#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace kiravo::testing {

inline constexpr int kPeerWaitMs = 5000;

inline DisplayList twoScreens() {
    return {{"B", std::nullopt, {1920, 1080}, QPointF(1280, 0), 1.0},
            {{"A", QStringLiteral("Laptop"), {1280, 720}, QPointF(0, 0), 1.0},
             {"B", std::nullopt, {1920, 1080}, QPointF(1280, 0), 1.0}}};
}

// A shell that adds its start variable to a log (its first argument), one
// line per child started, then waits to be terminated.
inline constexpr const char* kStandIn = R"(printf '%s\n' "$KIRAVO_PREVIEW" >> "$0"; exec sleep 600)";

// The test's side of one window's connection: reads the frames it gets.
struct Peer {
    explicit Peer(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() {
        return socket.state() == QAbstractSocket::ConnectedState || socket.waitForConnected(kPeerWaitMs);
    }
    void say(const QByteArray& bytes) {
        ASSERT_TRUE(connected());
        socket.write(bytes);
        socket.flush();
    }
    void hello(const QString& token, const QString& key) {
        say(previewHelloLine(PreviewWindowArgs{key, QRectF(), 0, token}));
    }
    // Waits for the next frame; none after the time-out.
    std::optional<PreviewContent> next(int timeoutMs = kPeerWaitMs) {
        (void)QTest::qWaitFor(
            [&] {
                if (socket.bytesAvailable() > 0)
                    for (auto& c : reader.add(socket.readAll())) frames.push_back(std::move(c));
                return frames.size() > taken || socket.state() != QAbstractSocket::ConnectedState;
            },
            timeoutMs);
        if (frames.size() <= taken) return std::nullopt;
        return frames[taken++];
    }
    bool dropped() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kPeerWaitMs);
    }

    QTcpSocket socket;
    PreviewMessageReader reader;
    std::vector<PreviewContent> frames;
    size_t taken = 0;
};

// Opens display B of twoScreens() and connects the test to it as its window.
inline std::unique_ptr<Peer> connectAsWindow(PreviewDisplays& displays, const PreviewDisplay& b) {
    async::waitFor(displays.setEnabled(b, true));
    auto peer = std::make_unique<Peer>(*displays.port());
    peer->hello(displays.token(), b.key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return displays.isConnected(b.key); }, kPeerWaitMs));
    return peer;
}

}  // namespace kiravo::testing
