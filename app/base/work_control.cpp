#include "base/work_control.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <vector>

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
