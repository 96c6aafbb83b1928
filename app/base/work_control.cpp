#include "base/work_control.h"

#include <QCoreApplication>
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
