#include "state/tether_moves.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDebug>
#include <QEvent>

#include <exception>
#include <utility>

CaptureMoves::CaptureMoves(QObject* parent) : QObject(parent) {
    // One at a time: moves of one file must happen in the order asked.
    pool_.setMaxThreadCount(1);
}

CaptureMoves::~CaptureMoves() {
    *stopped_ = true;
    pool_.waitForDone();
}

quint64 CaptureMoves::run(Job job, Handlers handlers) {
    ++pending_;
    const quint64 id = ++lastJob_;
    auto stopped = stopped_;
    auto on = std::make_shared<Handlers>(std::move(handlers));
    pool_.start([this, stopped, on, gate = gate_, job = std::move(job)] {
        // Posted to this object: dropped with it, and delivered in the order
        // posted, so `done` comes after the last outcome.
        auto post = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
        Context context{[&post, on](Outcome outcome) {
                            post([on, outcome = std::move(outcome)] {
                                if (on->each) on->each(outcome);
                            });
                        },
                        [&post, on, &gate](int count, QString folder) {
                            post([on, count, folder = std::move(folder)] {
                                if (on->starting) on->starting(count, folder);
                            });
                            if (gate && *gate) (*gate)();
                        },
                        *stopped};
        try {
            job(context);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("A file move failed: %1").arg(QString::fromUtf8(e.what()));
        }
        post([this, on] {
            if (on->done) on->done();
            if (--pending_ > 0) return;
            for (const auto& waiter : std::exchange(settledWaiters_, {})) waiter->finish();
            emit settled();
        });
    });
    return id;
}

namespace {

QCoro::Task<> _awaited(QFuture<void> future) { co_await future; }

}  // namespace

// Awaits a future, not a signal: the waiting coroutine resumes from an
// event of its own, never inside the emission that ended the job.
QCoro::Task<> CaptureMoves::runAndWait(Job job, Handlers handlers) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    handlers.done = [done = std::move(handlers.done), promise] {
        if (done) done();
        promise->finish();
    };
    QFuture<void> future = promise->future();
    run(std::move(job), std::move(handlers));
    return _awaited(std::move(future));
}

QFuture<void> CaptureMoves::whenSettled() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (pending_ == 0)
        promise->finish();
    else
        settledWaiters_.push_back(std::move(promise));
    return future;
}

void CaptureMoves::finish() {
    // A job's `done` may start another one.
    while (pending_ > 0) {
        pool_.waitForDone();
        // What the jobs told is waiting in this thread's queue.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}
