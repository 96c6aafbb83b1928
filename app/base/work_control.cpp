#include "base/work_control.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::vector<QThreadPool*>& serialWorkers() {
    static std::vector<QThreadPool*> pools;
    return pools;
}

void drainSerialWorkers() {
    for (QThreadPool* pool : serialWorkers()) {
        pool->clear();
        pool->waitForDone();
    }
}

}  // namespace

QThreadPool& newSerialWorker(const QString& name) {
    auto* pool = new QThreadPool;
    pool->setObjectName(name);
    pool->setMaxThreadCount(1);
    // Its one thread is made now and kept.
    startEveryThread(*pool);
    if (serialWorkers().empty()) qAddPostRoutine(drainSerialWorkers);
    serialWorkers().push_back(pool);
    return *pool;
}

void releaseOffUiThread(std::function<void()> release) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || QCoreApplication::closingDown()) {
        release();
        return;
    }
    static QThreadPool& worker = newSerialWorker(QStringLiteral("kiravo-release"));
    worker.start(std::move(release));
}

void givePagesBack(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kStep = std::uintptr_t(4) << 20;
    if (!data || bytes < 2 * kStep) return;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const auto page = std::uintptr_t(pageSize > 0 ? pageSize : 4096);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    while (begin < end) {
        const std::uintptr_t step = std::min(kStep, end - begin);
        // Failing, the free that follows gives them back all at once.
        if (::madvise(reinterpret_cast<void*>(begin), step, MADV_DONTNEED) != 0) return;
        begin += step;
    }
}

void startEveryThread(QThreadPool& pool) {
    pool.setExpiryTimeout(-1);
    // Each task holds its thread until all have one, so that none of them
    // is served by a thread another one just left. Where the pool is busy
    // with other work they let go after 50 ms, its threads made so far.
    struct Gate {
        std::mutex mutex;
        std::condition_variable all;
        int waiting = 0;
        int count = 0;
    };
    auto gate = std::make_shared<Gate>();
    gate->count = pool.maxThreadCount();
    for (int i = 0; i < gate->count; ++i) {
        pool.start([gate] {
            std::unique_lock lock(gate->mutex);
            if (++gate->waiting == gate->count) gate->all.notify_all();
            gate->all.wait_for(lock, std::chrono::milliseconds(50), [&] { return gate->waiting == gate->count; });
        });
    }
}
