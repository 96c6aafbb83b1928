// Waiting on a signal with a limit, for coroutines.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <utility>

namespace async {

// `co_await async::signalOrTimeout(object, &Class::signal, limit)` resumes
// once `object` emits the signal, or after `limit`; it yields whether the
// signal came. Unlike QCoro's signal awaiter it takes no copy of the
// signal's arguments, so it also waits on signals that end in Qt's private
// tag argument (QProcess::stateChanged, QObject::objectNameChanged), whose
// copy the undefined-behaviour checker reports. Resumes from the event loop
// of the waiting thread once the emission is over, so that the emitter has
// finished what it does around the signal (QProcess sets its error after
// the state's signal).
template <class Object, class Signal>
class SignalOrTimeout {
public:
    SignalOrTimeout(Object* object, Signal signal, std::chrono::milliseconds limit)
        : object_(object), signal_(signal), limit_(limit) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        // On the heap and deleted later: the coroutine may end, and this
        // awaiter with it, before the timer's event is over.
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        const auto finish = [this, timer, waiting](bool came) {
            QObject::disconnect(connection_);
            timer->disconnect();
            timer->stop();
            timer->deleteLater();
            came_ = came;
            QTimer::singleShot(0, [waiting] { waiting.resume(); });
        };
        connection_ = QObject::connect(object_, signal_, timer, [finish] { finish(true); });
        QObject::connect(timer, &QTimer::timeout, timer, [finish] { finish(false); });
        timer->start(limit_);
    }
    bool await_resume() const noexcept { return came_; }

private:
    Object* object_;
    Signal signal_;
    std::chrono::milliseconds limit_;
    QMetaObject::Connection connection_;
    bool came_ = false;
};

template <class Object, class Signal>
SignalOrTimeout<Object, Signal> signalOrTimeout(Object* object, Signal signal, std::chrono::milliseconds limit) {
    return {object, signal, limit};
}

// `co_await async::signalOrDestroyed(object, &Class::signal)` resumes once
// `object` emits the signal or is destroyed, and yields whether the signal
// came. QCoro's signal awaiter never resumes for an object deleted while it
// waits, so the waiting frames (and all they hold) would stay for the rest of
// the run. Resumes from the event loop, as signalOrTimeout does: never inside
// the object's destructor. A null object resumes at once.
template <class Object, class Signal>
class SignalOrDestroyed {
public:
    SignalOrDestroyed(Object* object, Signal signal) : object_(object), signal_(signal) {}
    bool await_ready() const noexcept { return object_ == nullptr; }
    void await_suspend(std::coroutine_handle<> waiting) {
        // The connections' context; deleted just before the resumption.
        auto* relay = new QObject;
        const auto finish = [this, relay, waiting](bool came) {
            // The signal and then the destruction may both come first.
            if (std::exchange(finished_, true)) return;
            QObject::disconnect(signalled_);
            QObject::disconnect(destroyed_);
            came_ = came;
            QTimer::singleShot(0, [relay, waiting] {
                delete relay;
                waiting.resume();
            });
        };
        signalled_ = QObject::connect(object_, signal_, relay, [finish] { finish(true); });
        destroyed_ = QObject::connect(object_, &QObject::destroyed, relay, [finish] { finish(false); });
    }
    bool await_resume() const noexcept { return came_; }

private:
    Object* object_;
    Signal signal_;
    QMetaObject::Connection signalled_;
    QMetaObject::Connection destroyed_;
    bool finished_ = false;
    bool came_ = false;
};

template <class Object, class Signal>
SignalOrDestroyed<Object, Signal> signalOrDestroyed(Object* object, Signal signal) {
    return {object, signal};
}

}  // namespace async
