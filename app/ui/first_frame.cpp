#include "ui/first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

void FirstFrame::watch(QWidget& window) { window.installEventFilter(this); }

bool FirstFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        watched->removeEventFilter(this);
        // The backing store is flushed right after the paint event it
        // follows, so the next turn of the event loop sees the frame shown.
        QTimer::singleShot(0, this, [this] {
            shown_ = true;
            emit frameShown();
        });
    }
    return false;
}

void reportFirstFrameIfAsked(FirstFrame& first) {
    if (!qEnvironmentVariableIsSet("KIRAVO_FIRST_FRAME")) return;
    QObject::connect(&first, &FirstFrame::frameShown, &first, [] {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("first-frame %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        QApplication::exit(0);
    });
}
