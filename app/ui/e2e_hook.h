// Test-only hooks, inert unless their environment variables are set.
//
// KIRAVO_E2E_STATE names a file into which the app writes, a few times a
// second, what its windows show: every visible widget that carries a text, a
// name or a tooltip, with its place on the screen. An end-to-end driver reads
// it to find what to click; the clicks and keys themselves come from outside,
// through the window system, like a user's. The hook never acts on the app.
//
// KIRAVO_FIRST_FRAME makes the process print the wall-clock time at which its
// first window has been painted and flushed, as "first-frame <ns since the
// epoch>" on standard output, and quit. Start-up measurements use it.
#pragma once

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace e2e {

void startIfAsked();

// Header-only so that the bare window of the start-up comparison uses the
// very same measurement without linking the app.
inline void reportFirstFrameIfAsked(QWidget& window) {
    if (!qEnvironmentVariableIsSet("KIRAVO_FIRST_FRAME")) return;
    struct Probe : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            // The backing store is flushed right after the paint event that
            // it follows, so the next turn of the event loop sees it shown.
            if (event->type() == QEvent::Paint && !done) {
                done = true;
                QTimer::singleShot(0, [] {
                    auto now = std::chrono::system_clock::now().time_since_epoch();
                    std::printf("first-frame %lld\n",
                                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                    std::fflush(stdout);
                    QApplication::exit(0);
                });
            }
            return false;
        }
        bool done = false;
    };
    window.installEventFilter(new Probe);
}

}  // namespace e2e
