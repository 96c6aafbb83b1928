#include "base/heap_trim.h"

#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace heap {

namespace {

void trimHeap() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace

Trimmer::Trimmer(qint64 after, Trim trim, QThreadPool* pool)
    : after_(after), trim_(trim ? std::move(trim) : Trim(trimHeap)), pool_(pool) {}

void Trimmer::released(qint64 bytes) {
    if (bytes <= 0) return;
    noted_ += bytes;
    if (noted_ < after_ || running_.exchange(true)) return;
    noted_ = 0;
    ++started_;
    QThreadPool* pool = pool_ ? pool_ : QThreadPool::globalInstance();
    // The trimmer outlives the pool's work: the shared one lives to the
    // end of the program, a test's waits for its pool.
    pool->start([this] {
        trim_();
        running_.store(false);
    });
}

Trimmer& Trimmer::shared() {
    static Trimmer trimmer;
    return trimmer;
}

void released(qint64 bytes) { Trimmer::shared().released(bytes); }

}  // namespace heap
