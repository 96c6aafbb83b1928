// Waiting for a task from outside any coroutine, for a limited time.
#pragma once

#include "base/async.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>

namespace async {

// Runs the event loop until `task` has ended or `bound` has passed: true when
// it ended (an exception it ended with is logged as by fireAndForget), false
// when the bound came first. The task then goes on where it waits, for
// whatever event loop runs next.
inline bool waitAtMost(QCoro::Task<> task, std::chrono::milliseconds bound) {
    struct Wait {
        bool ended = false;
        QEventLoop* loop = nullptr;
    };
    auto wait = std::make_shared<Wait>();
    fireAndForget(
        [](QCoro::Task<> t, std::shared_ptr<Wait> w) -> QCoro::Task<> {
            // Also when the task throws: the frame unwinds through here.
            struct Ended {
                Wait& w;
                ~Ended() {
                    w.ended = true;
                    if (w.loop) w.loop->quit();
                }
            } ended{*w};
            co_await std::move(t);
        }(std::move(task), wait),
        "a bounded wait");
    if (wait->ended) return true;
    QEventLoop loop;
    wait->loop = &loop;
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec();
    wait->loop = nullptr;
    return wait->ended;
}

}  // namespace async
