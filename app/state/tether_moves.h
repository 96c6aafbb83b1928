// The tether controller's file moves (captures held with saving off, kept
// away from a full shoot folder, left by a run that ended, moved in the
// gallery), run off the UI thread: one thread of their own takes one job
// after the other, in the order they were started, so that a later move of
// the same file sees the earlier one done. What each move did is handed to
// the UI thread as it happens.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CaptureMoves : public QObject {
    Q_OBJECT
public:
    // One file a job moved (to is set) or could not move (error says why).
    struct Outcome {
        QString from;
        std::optional<QString> to;
        QString error;
    };
    // Runs on the moves' thread. `tell` hands an outcome to the UI thread,
    // `starting` says that `count` files are about to move into `folder`;
    // `stopped` turns true when the owner goes, and a job then ends after
    // the file it is at.
    struct Context {
        std::function<void(Outcome)> tell;
        std::function<void(int count, QString folder)> starting;
        const std::atomic_bool& stopped;
    };
    using Job = std::function<void(Context&)>;
    // Called on this object's thread, in the order the job told them, then
    // `done` once the job has ended. None is called once this object is gone.
    struct Handlers {
        std::function<void(const Outcome&)> each;
        std::function<void(int count, const QString& folder)> starting;
        std::function<void()> done;
    };

    explicit CaptureMoves(QObject* parent = nullptr);
    // Ends the job under way after its current file and waits for it.
    ~CaptureMoves() override;

    // Runs `job` after the jobs started before it; gives its number.
    quint64 run(Job job, Handlers handlers);
    // The same, and ends once the job's `done` has been called, or once
    // this object is gone: whoever awaits it checks that its owner is
    // still there.
    QCoro::Task<> runAndWait(Job job, Handlers handlers);
    // Finished once no job is left (at once when none is), or once this
    // object is gone.
    QFuture<void> whenSettled();
    // A seam for tests: called on the moves' thread each time a job has
    // said what it starts to move, before it moves any of it, so that a
    // test can hold a move under way.
    void setGateForTests(std::function<void()> gate) { gate_ = std::make_shared<std::function<void()>>(std::move(gate)); }
    // Jobs started whose `done` has not been called yet.
    int pending() const { return pending_; }
    // Blocks until every job started has ended, then hands over what they
    // told and calls their `done`, here and now: for the end of the run,
    // which must not leave a move half told.
    void finish();

signals:
    // No job is left: every `done` has been called.
    void settled();

private:
    QThreadPool pool_;
    std::shared_ptr<std::atomic_bool> stopped_ = std::make_shared<std::atomic_bool>(false);
    int pending_ = 0;
    quint64 lastJob_ = 0;
    std::shared_ptr<std::function<void()>> gate_;
    std::vector<std::shared_ptr<QPromise<void>>> settledWaiters_;
};
