// Gives freed heap pages back to the system while a shoot goes on. The
// thumbnail and tile caches keep pictures of 40 to 150 KB, made on the photo
// workers; once the caches are full, every new photo evicts older ones, and
// glibc keeps the holes they leave in the workers' heaps, which other
// workers' new pictures often do not reuse. Over 2,000 captures that was 17
// to 80 MB freed but resident beside 128 MB of caches, still growing once
// they were full. A trim hands the whole free pages inside those heaps back
// (malloc_trim; under 1 ms, at most 4 ms, beside a 200 MB heap); it runs on
// a worker once the caches have let go of enough since the last one, and
// once they have let go of nothing for half a second (a burst of captures has
// ended). Between trims each capture's small buffers, freed on the workers,
// stay resident: 3.1 MB after 2,000 captures taken one by one with trims
// only every 8 MB, 0.8 MB with the trim after each pause.
#pragma once

#include <QPointer>
#include <QtGlobal>

#include <atomic>
#include <functional>

class QThreadPool;
class QTimer;

namespace heap {

class Trimmer {
public:
    // What a trim does; malloc_trim(0) where glibc is the allocator.
    using Trim = std::function<void()>;
    // Some 45 captures' worth of evicted pictures between trims.
    static constexpr qint64 kTrimAfter = 8ll << 20;
    // A quiet this long after the last release trims what is noted.
    static constexpr int kQuietMs = 500;

    // Trims run on `pool` (the global one when null).
    explicit Trimmer(qint64 after = kTrimAfter, Trim trim = {}, QThreadPool* pool = nullptr,
                     int quietMs = kQuietMs);
    ~Trimmer();
    Trimmer(const Trimmer&) = delete;
    Trimmer& operator=(const Trimmer&) = delete;

    // A cache freed `bytes` (on the UI thread). Once `after` bytes are
    // noted, or `quietMs` after the last release with any noted, a trim
    // starts on the pool unless one still runs; the count starts again
    // from 0.
    void released(qint64 bytes);
    // Trims started so far.
    int trims() const { return started_; }

    // The program's one trimmer.
    static Trimmer& shared();

private:
    // Starts a trim unless one still runs.
    bool start();

    const qint64 after_;
    const Trim trim_;
    QThreadPool* pool_;
    const int quietMs_;
    // Made at the first release, owned by the application, so it goes
    // with the event loop it runs on.
    QPointer<QTimer> quiet_;
    qint64 noted_ = 0;
    int started_ = 0;
    std::atomic<bool> running_{false};
};

// Trimmer::shared().released(bytes).
void released(qint64 bytes);

}  // namespace heap
