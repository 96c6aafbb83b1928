// Between work read on a worker thread and the screen that started it: the
// screen cancels, the work tells how far it got. Both sides may call every
// member from their own thread.
#pragma once

#include <QString>

#include <algorithm>
#include <atomic>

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
