// Waiting for a task with a deadline: a test whose task never finishes (a
// dialog answer lost on the way) fails instead of hanging.
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace kiravo::testing {

// Runs the event loop until the task is done, for at most `ms` milliseconds;
// true when it finished.
inline bool finishesWithin(QCoro::Task<> task, int ms) {
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    auto runner = [](QCoro::Task<> t, std::shared_ptr<bool> d, QPointer<QEventLoop> l) -> QCoro::Task<> {
        co_await std::move(t);
        *d = true;
        if (l) l->quit();
    }(std::move(task), done, guard);
    if (!*done) {
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *done;
}

}  // namespace kiravo::testing
