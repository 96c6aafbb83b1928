// Runs a task on the event loop for at most a given time, and hands back how
// it ended: its value, or the exception it threw. A task still running at
// the limit is a test failure (it stays suspended; the process ends soon).
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace kiravo::testing {

template <class T>
struct Ended {
    bool finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;

    // The exception of the given type the task threw; fails the test when it
    // threw nothing or something else.
    template <class E>
    std::optional<E> failure() const {
        EXPECT_TRUE(finished) << "the task did not end in time";
        if (!error) {
            ADD_FAILURE() << "the task did not fail";
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the task failed otherwise: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the task failed with an unknown exception";
        }
        return std::nullopt;
    }

    // Whether it finished without an exception; reports one when there was.
    bool succeeded() const {
        if (!finished) {
            ADD_FAILURE() << "the task did not end in time";
            return false;
        }
        if (!error) return true;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the task failed: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the task failed with an unknown exception";
        }
        return false;
    }
};

template <class T>
Ended<T> runWithin(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto ended = std::make_shared<Ended<T>>();
    auto loop = std::make_shared<QEventLoop>();
    [](QCoro::Task<T> t, std::shared_ptr<Ended<T>> e, std::shared_ptr<QEventLoop> l) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                e->value = true;
            } else {
                e->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            e->error = std::current_exception();
        }
        e->finished = true;
        l->quit();
    }(std::move(task), ended, loop);
    if (!ended->finished) {
        QTimer limitTimer;
        limitTimer.setSingleShot(true);
        QObject::connect(&limitTimer, &QTimer::timeout, loop.get(), &QEventLoop::quit);
        limitTimer.start(limit);
        loop->exec();
    }
    return *ended;
}

// Runs the event loop until the task is done, for at most `ms` milliseconds;
// true when it finished (an exception it threw is reported as a failure).
inline bool finishesWithin(QCoro::Task<> task, int ms) {
    auto ended = runWithin(std::move(task), std::chrono::milliseconds(ms));
    return ended.finished && ended.succeeded();
}

// Spins the event loop until `done` holds or the limit passes; whether it held.
template <class Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QEventLoop loop;
    QTimer poll, limitTimer;
    poll.setInterval(5);
    limitTimer.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (done()) return true;
    poll.start();
    limitTimer.start(limit);
    loop.exec();
    return done();
}

}  // namespace kiravo::testing
