#include "base/heap_trim.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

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

Trimmer::Trimmer(qint64 after, Trim trim, QThreadPool* pool, int quietMs)
    : after_(after), trim_(trim ? std::move(trim) : Trim(trimHeap)), pool_(pool), quietMs_(quietMs) {}

Trimmer::~Trimmer() { delete quiet_.data(); }

void Trimmer::released(qint64 bytes) {
    if (bytes <= 0) return;
    noted_ += bytes;
    if (noted_ >= after_) start();
    if (noted_ == 0 || !QCoreApplication::instance()) return;
    if (!quiet_) {
        quiet_ = new QTimer(QCoreApplication::instance());
        quiet_->setSingleShot(true);
        quiet_->setInterval(quietMs_);
        QObject::connect(quiet_, &QTimer::timeout, quiet_, [this] {
            // One still running began before the last release: wait again.
            if (noted_ > 0 && !start()) quiet_->start();
        });
    }
    quiet_->start();
}

bool Trimmer::start() {
    if (running_.exchange(true)) return false;
    noted_ = 0;
    ++started_;
    QThreadPool* pool = pool_ ? pool_ : QThreadPool::globalInstance();
    // The trimmer outlives the pool's work: the shared one lives to the
    // end of the program, a test's waits for its pool.
    pool->start([this] {
        trim_();
        running_.store(false);
    });
    return true;
}

Trimmer& Trimmer::shared() {
    static Trimmer trimmer;
    return trimmer;
}

void released(qint64 bytes) { Trimmer::shared().released(bytes); }

}  // namespace heap
