// One 200 MB photo uploaded to the fake Vindora service on loopback: the
// throughput, and how much the resident memory grows while the file streams
// (the file is never held whole). The service reads and drops the body.
#include "vindora/vindora_api.h"

#include "fake_vindora_service.h"
#include "resident_memory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using kiravo::testing::FakeAnswer;
using kiravo::testing::FakeVindoraService;

// Each iteration uploads the same file through one VindoraApi, waits in a local event loop until
// the coroutine ends, and keeps the largest memory growth of the iterations.
void BM_Upload200MB(benchmark::State& state) {
    const qint64 size = qint64(200) << 20;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.cr3"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
            state.SkipWithError("cannot make the file");
            return;
        }
    }
    FakeVindoraService service;
    service.on("POST", QStringLiteral("/v1/galleries/g1/photos"), FakeAnswer::json(200, R"({"files": []})"));
    VindoraApi api(service.baseUrl());
    qint64 growth = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        qint64 peak = before;
        bool done = false, failed = false;
        QEventLoop loop;
        // The coroutine reads its captures through this closure, so run must stay alive until the
        // upload has finished; a temporary lambda would leave it with dangling references.
        auto run = [&]() -> QCoro::Task<> {
            // An exception has to end here: if it left the coroutine, done would stay false and
            // loop.quit() would not be called, so exec() would wait for ever.
            try {
                co_await api.upload(QStringLiteral("g1"), path, [&](double) { peak = std::max(peak, residentBytes()); });
            } catch (...) {
                failed = true;
            }
            done = true;
            loop.quit();
        };
        auto task = run();
        // An upload that ends before run() returns has already called quit(), which has no effect
        // on a loop that is not running yet; exec() would then not return.
        if (!done) loop.exec();
        if (failed) state.SkipWithError("the upload failed");
        growth = std::max(growth, peak - before);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["rss_growth_MB"] = double(growth) / double(1 << 20);
}
// Real time is used because the thread spends much of the upload waiting, which CPU time would not
// count.
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The event loop in the benchmark needs an application object, so it is created before any
    // benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
