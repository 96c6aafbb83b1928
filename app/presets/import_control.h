// Between an import read on a worker thread and the screen that started it:
// the screen cancels, the import tells how far it got. Both sides may call
// every member from their own thread.
#pragma once

#include <algorithm>
#include <atomic>

class ImportControl {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // For readers that check it themselves (the bundle reader, per member
    // and per block it decompresses).
    const std::atomic<bool>* cancelFlag() const { return &cancelled_; }

    // The share of the picked files read, 0 to 1.
    double progress() const { return permille_.load(std::memory_order_relaxed) / 1000.0; }
    void setProgress(double share) {
        permille_.store(int(std::clamp(share, 0.0, 1.0) * 1000), std::memory_order_relaxed);
    }

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<int> permille_{0};
};
