// Test-only hooks, inert unless their environment variables are set, and
// built only into builds with the tests (the CMake option KIRAVO_E2E_HOOK).
//
// KIRAVO_E2E_STATE names a file into which the app writes what its windows
// show: every visible widget that carries a text, a name or a tooltip, with
// its place on the screen. An end-to-end driver reads it to find what to
// click; the clicks and keys themselves come from outside, through the
// window system, like a user's. The hook never acts on the app. What a
// password field holds is never written, and the file is readable by its
// owner alone.
//
// The hook must not change what it observes: the snapshot is made on the UI
// thread only when something shown may have changed (a few milliseconds,
// the rows of a list only as far as they are in sight), and written on a
// thread of its own, so that a slow disk never holds up the program.

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace e2e {

void startIfAsked();

// One snapshot of the visible windows, as the file holds it, with `pointer`
// as where the mouse pointer was last seen. On the UI thread.
QByteArray snapshot(std::optional<QPoint> pointer = std::nullopt);
// Writes `data` to `path`, replacing the file before in a single step. The
// file is created with mode 0600. Gives false when it could not be written.
bool writeSnapshot(const QString& path, const QByteArray& data);
// Both of the above at once, on the calling thread.
bool writeState(const QString& path);

// Writes the snapshots posted to it on a thread of its own, newest first:
// one posted while an earlier one is still being written replaces any that
// waits, so a slow disk costs snapshots, never the poster's time.
class SnapshotWriter {
public:
    using Write = std::function<bool(const QString& path, const QByteArray& data)>;
    // `write` stands in for writeSnapshot (for a test's slow disk).
    explicit SnapshotWriter(QString path, Write write = {});
    // Writes what is still waiting, then ends the thread.
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    void post(QByteArray data);
    // Until nothing waits and nothing is being written.
    void waitUntilWritten();

private:
    void run();

    const QString path_;
    const Write write_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<QByteArray> pending_;
    bool writing_ = false;
    bool ending_ = false;
    std::thread thread_;  // last: starts once the rest is made
};

// Watches the application's events and, after one that may change what is
// shown, takes a snapshot (soon after the first, then at most every
// kInterval) and posts it to its writer when it differs from the last one.
// Once a second it looks again whatever happened (the caches' figures
// change without an event). The snapshot also holds where the program last
// saw the mouse pointer, on the screen: a driver that moves the pointer and
// waits for that place knows that what the snapshot shows comes after every
// event the window system had for the program before the move (a window's
// move or resize by the window manager included), so that a click there
// lands on what the snapshot says lies there.
class SnapshotHook : public QObject {
public:
    static constexpr std::chrono::milliseconds kSettle{10};
    static constexpr std::chrono::milliseconds kInterval{100};
    static constexpr std::chrono::milliseconds kHeartbeat{1000};

    explicit SnapshotHook(const QString& path, QObject* parent = nullptr,
                          SnapshotWriter::Write write = {});
    ~SnapshotHook() override;

    SnapshotWriter& writer() { return writer_; }
    // Snapshots taken so far, and the longest one's time on the UI thread.
    int taken() const { return taken_; }
    double longestMs() const { return longestMs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed();
    void take();

    SnapshotWriter writer_;
    QTimer due_;
    QTimer heartbeat_;
    QElapsedTimer sinceTaken_;
    std::optional<QPoint> pointer_;
    QByteArray last_;
    int taken_ = 0;
    double longestMs_ = 0;
};

}  // namespace e2e
