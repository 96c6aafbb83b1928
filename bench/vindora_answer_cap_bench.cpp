// A server that answers a sign-in or a gallery list with 10 GB, streamed
// over loopback and never held by the server: how long the call takes to
// fail, how much the resident memory grows meanwhile (sampled every 2 ms by
// a thread of its own), and how much the server got to send before the
// client closed the connection. With and without a Content-Length.
#include "vindora/vindora_api.h"

#include "fake_vindora_service.h"
#include "resident_memory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kiravo::testing::FakeAnswer;
using kiravo::testing::FakeVindoraService;

constexpr qint64 kSent = qint64(10) << 30;

// The highest resident size while it lives.
class PeakResident {
public:
    PeakResident() : peak_(residentBytes()), sampler_([this] {
          while (!stop_) {
              peak_ = std::max(peak_.load(), residentBytes());
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
      }) {}
    ~PeakResident() {
        stop_ = true;
        sampler_.join();
    }
    qint64 peak() const { return peak_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<qint64> peak_;
    std::thread sampler_;
};

QCoro::Task<> signIn(VindoraApi* api) {
    auto task = api->login(QStringLiteral("a@b.c"), QStringLiteral("pw"), QStringLiteral("Kiravo"));
    co_await std::move(task);
}

QCoro::Task<> galleryList(VindoraApi* api) {
    auto task = api->galleries();
    co_await std::move(task);
}

void BM_TenGigabyteAnswer(benchmark::State& state) {
    const bool list = state.range(0) != 0;
    const bool declared = state.range(1) != 0;
    FakeVindoraService service;
    service.on(list ? "GET" : "POST", list ? QStringLiteral("/v1/galleries") : QStringLiteral("/v1/auth/token"),
               FakeAnswer::flood(200, R"({"token": ")", kSent, declared));
    VindoraApi api(service.baseUrl());
    api.setToken(QStringLiteral("t"));
    qint64 growth = 0, peak = 0;
    double failedAfter = 0;
    QString failure;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        PeakResident resident;
        QElapsedTimer clock;
        clock.start();
        bool done = false;
        QEventLoop loop;
        auto run = [&]() -> QCoro::Task<> {
            try {
                auto call = list ? galleryList(&api) : signIn(&api);
                co_await std::move(call);
            } catch (const VindoraException& e) {
                failure = e.code();
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            done = true;
            loop.quit();
        };
        auto task = run();
        if (!done) loop.exec();
        failedAfter = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(failedAfter / 1000);
        peak = std::max(peak, resident.peak());
        growth = std::max(growth, resident.peak() - before);
    }
    // What the server wrote before it saw the connection end.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    if (failure != QLatin1String("answer_too_large")) state.SkipWithError(qPrintable("failed otherwise: " + failure));
    state.counters["failed_after_ms"] = failedAfter;
    state.counters["rss_peak_MB"] = double(peak) / double(1 << 20);
    state.counters["rss_growth_MB"] = double(growth) / double(1 << 20);
    state.counters["server_sent_MB"] = double(service.streamedBytes()) / double(1 << 20) / double(state.iterations());
}
BENCHMARK(BM_TenGigabyteAnswer)
    ->ArgNames({"gallery_list", "declared"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
