// How long the UI thread goes without coming back to its event loop: a
// precise timer ticking every couple of milliseconds notes the longest gap
// between two of its ticks. That gap is the longest single block (a file
// read, a parse, a layout, a paint) plus at most one interval; anything the
// thread does in shorter slices between events does not add up. Each block
// kept also says how much of it the thread spent running (its own CPU
// time): a block that ran throughout is work to move or make cheaper, one
// that mostly did not is a wait (a lock, a page, the scheduler).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

#include <time.h>

namespace kiravo::bench {

class UiBlockProbe : public QObject {
public:
    // A gap between two ticks: when it ended, in ms from start(), how long,
    // and how much of it the UI thread ran.
    struct Block {
        double endedMs = 0;
        double ms = 0;
        double cpuMs = 0;
    };

    // Gaps over `noteOverMs` are kept as blocks() (0: none kept).
    explicit UiBlockProbe(std::chrono::milliseconds interval = std::chrono::milliseconds(2), double noteOverMs = 0)
        : noteOver_(qint64(noteOverMs * 1e6)) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            longest_ = std::max(longest_, now - last_);
            if (noteOver_ > 0 && now - last_ > noteOver_)
                blocks_.push_back({now / 1e6, (now - last_) / 1e6, (cpu - lastCpu_) / 1e6});
            last_ = now;
            lastCpu_ = cpu;
        });
    }

    // Starts (again) from now, forgetting what was measured.
    void start() {
        clock_.start();
        last_ = 0;
        lastCpu_ = threadCpuNs();
        longest_ = 0;
        blocks_.clear();
        timer_.start();
    }
    // The longest gap so far, up to now: a block still going on counts.
    double longestMs() const {
        const qint64 open = clock_.isValid() ? clock_.nsecsElapsed() - last_ : 0;
        return double(std::max(longest_, open)) / 1e6;
    }
    void stop() {
        longest_ = std::max(longest_, clock_.nsecsElapsed() - last_);
        timer_.stop();
    }
    const std::vector<Block>& blocks() const { return blocks_; }

private:
    static qint64 threadCpuNs() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 lastCpu_ = 0;
    qint64 longest_ = 0;
    qint64 noteOver_ = 0;
    std::vector<Block> blocks_;
};

}  // namespace kiravo::bench
