// The app's asynchronous style: controllers are QCoro coroutines that
// co_await bridge calls, network replies and timers step by step.
#pragma once

#include <QCoroTask>
#include <QDebug>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace async {

// Runs a task from outside any coroutine (start-up, tests) until it is done,
// handing back its result or rethrowing its exception.
template <class T>
T waitFor(QCoro::Task<T> task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& f) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                f = std::current_exception();
            }
        }(std::move(task), failure));
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& f, std::optional<T>& r) -> QCoro::Task<> {
            try {
                r.emplace(co_await std::move(t));
            } catch (...) {
                f = std::current_exception();
            }
        }(std::move(task), failure, result));
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// Starts a task nobody waits for. An exception that escapes it is logged as
// one debug line, never fatal.
template <class T>
void fireAndForget(QCoro::Task<T> task, const char* what = "background task") {
    [](QCoro::Task<T> t, const char* w) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << QString::fromUtf8(w) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        } catch (...) {
            qDebug().noquote() << QString::fromUtf8(w) + QStringLiteral(" failed");
        }
    }(std::move(task), what);
}

}  // namespace async
