/*
 * Finds the longest stretch of wall time between two timer ticks, with the calling thread's CPU
 * time over that same stretch; start() sets the baselines, each tick compares itself with the one
 * before, and report() prints the result in milliseconds.
 */
#include "kit/ui_blocks.h"

#include <cstdio>

#include <time.h>

namespace {

qint64 _threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool UiBlockWatch::asked() { return qEnvironmentVariableIsSet("KIRAVO_UI_BLOCKS"); }

UiBlockWatch::UiBlockWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 cpu = _threadCpuNs();
        if (now - last_ > longest_) {
            longest_ = now - last_;
            longestCpu_ = cpu - lastCpu_;
        }
        last_ = now;
        lastCpu_ = cpu;
    });
}

void UiBlockWatch::start() {
    clock_.start();
    last_ = 0;
    lastCpu_ = _threadCpuNs();
    longest_ = 0;
    longestCpu_ = 0;
    timer_.start();
}

void UiBlockWatch::report() {
    if (!clock_.isValid()) return;
    const qint64 now = clock_.nsecsElapsed();
    // The stretch since the last tick counts too: a block that runs straight into this call has
    // had no tick to record it.
    if (now - last_ > longest_) {
        longest_ = now - last_;
        longestCpu_ = _threadCpuNs() - lastCpu_;
    }
    timer_.stop();
    std::printf("ui-longest-block %.1f %.1f\nui-watched %.1f\n", double(longest_) / 1e6, double(longestCpu_) / 1e6,
                double(now) / 1e6);
    std::fflush(stdout);
}
