// Between work read on a worker thread and the screen that started it: the
// screen cancels, the work tells how far it got. Both sides may call every
// member from their own thread.
#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QThreadPool;

class WorkControl {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // For readers that check it themselves (per member, per block).
    const std::atomic<bool>* cancelFlag() const { return &cancelled_; }

    // The share of the work done, 0 to 1.
    double progress() const { return permille_.load(std::memory_order_relaxed) / 1000.0; }
    void setProgress(double share) {
        permille_.store(int(std::clamp(share, 0.0, 1.0) * 1000), std::memory_order_relaxed);
    }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<int> permille_{0};
};

// A worker of one thread named `name`, one task after the other, for the
// run. When the application object goes, a task not yet started is dropped
// and a running one (cancelled as the application quits) is waited for, so
// that none runs while the statics are torn down.
QThreadPool& newSerialWorker(const QString& name);

// Where a job runs: `start` hands it to a thread of its choice (or runs it
// at once).
using WorkStart = std::function<void(std::function<void()> job)>;

// Runs `job` (which gives a T) where `start` puts it: the future holds its
// value, or what it threw, and finishes there. A job dropped unrun leaves
// the future cancelled, without a value.
template <class T, class Job>
QFuture<T> runVia(const WorkStart& start, Job job) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    start([promise, job = std::move(job)]() mutable {
        try {
            promise->addResult(job());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Runs `job` (which gives a T) on `pool`, as runVia does.
template <class T, class Job>
QFuture<T> runOnWorker(QThreadPool& pool, Job job) {
    return runVia<T>([&pool](std::function<void()> run) { pool.start(std::move(run)); }, std::move(job));
}

// Turns `pool`'s expiry off and makes every thread it may have (its
// maximum), which it then keeps; returns at once. A thread made later, by
// the UI thread handing the pool work, waits for the loader's and the
// memory map's locks, which a library being loaded (the GL driver, for
// hundreds of milliseconds) or a large buffer being given back holds
// meanwhile. The toolkit, for one, splits a large fill between the threads
// of its own pool and makes those it lacks during the paint.
void startEveryThread(QThreadPool& pool);

// Runs and destroys `release` (what it holds is what a destructor frees:
// giving a large buffer back to the system holds the thread for tens of
// milliseconds at hundreds of megabytes) on a worker of its own when called
// on the UI thread, else at once. Releases wait there in order; while the
// application quits, and once its object is gone, they run at once again.
void releaseOffUiThread(std::function<void()> release);

// Gives the whole pages inside a buffer that is about to be freed back to
// the system a few megabytes at a time. Freed in one go, hundreds of
// megabytes hold the memory map's lock for as long as the system takes to
// clear them (some 100 ms for 200 MB), and every thread that maps memory
// meanwhile waits, the UI thread with it; between two steps it gets in.
// Those pages read as zeros afterwards; smaller buffers are left alone.
void givePagesBack(void* data, std::size_t bytes);

template <class T>
inline constexpr bool kIsPlainVector = false;
template <class V, class A>
inline constexpr bool kIsPlainVector<std::vector<V, A>> = std::is_trivially_destructible_v<V> && !std::is_same_v<V, bool>;

// A shared value whose last owner, when it lets go on the UI thread, has it
// destroyed on that worker (elsewhere at once). A vector gives its pages
// back in steps first.
template <class T>
std::shared_ptr<const T> sharedReleasedOffUiThread(T value) {
    return std::shared_ptr<const T>(new const T(std::move(value)), [](const T* held) {
        releaseOffUiThread([owned = std::shared_ptr<const T>(held)]() mutable {
            if constexpr (kIsPlainVector<T>)
                givePagesBack(const_cast<typename T::value_type*>(owned->data()),
                              owned->size() * sizeof(typename T::value_type));
            owned.reset();
        });
    });
}
