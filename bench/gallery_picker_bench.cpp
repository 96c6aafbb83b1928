// The Vindora gallery picker with 200, 1,000 and 20,000 galleries from the
// fake service on loopback (on a thread of its own), signed in, the list loaded: what a person does
// to find a gallery, one step after the other in a 1280 x 800 window on an
// X server:
// - Change: the picker opens over the window with the list it has;
// - Refresh: its refresh button clicked, the list asked again of the
//   service and shown;
// - one letter typed in Search ("w": a tenth of the names hold a
//   "wedding"): the rows that match shown.
// For each step, the UI thread's longest block (UiBlockProbe: the longest
// gap between two ticks of a 2 ms timer) and the UI thread's own CPU time
// for the step, each from the step until the event loop has been idle for
// 100 ms after it (paints included). Target: no block over 50 ms at any
// length.
//
// Runs on the X server in DISPLAY when QT_QPA_PLATFORM is xcb, else on an
// Xvfb of its own. Usage: gallery_picker_bench [benchmark options]; e.g.
// --benchmark_filter=/1000 for one length. The load average follows the
// benchmark's own output.
#include "load_average.h"
#include "real_dialogs.h"
#include "ui_block_probe.h"

#include "fake_vindora_service.h"
#include "scripted_camera_bridge.h"

#include "base/async.h"
#include "kit/theme.h"
#include "state/preferences.h"
#include "state/tether_controller.h"
#include "state/vindora.h"
#include "state/vindora_token_store.h"
#include "ui/vindora/vindora_galleries.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <time.h>

namespace {

using kiravo::testing::FakeAnswer;
using kiravo::testing::FakeVindoraService;
using kiravo::testing::manyGalleries;

// The secret store in memory.
class MemoryTokenStore : public SecureTokenStore {
public:
    QCoro::Task<std::optional<QString>> read() override {
        std::optional<QString> answer = token_;
        co_return answer;
    }
    QCoro::Task<> write(std::optional<QString> token) override {
        token_ = std::move(token);
        co_return;
    }

private:
    std::optional<QString> token_;
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs the event loop until `done` holds and then for 100 ms without
// `done` turning false; false when it does not hold within the limit.
bool settle(const std::function<bool()>& done, int limitMs = 600000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    QTest::qWait(100);
    return true;
}

// The fake service on a thread of its own, as the real one is another
// machine: writing the answer out is not the UI thread's work.
class ServiceThread {
public:
    ServiceThread() {
        thread_.start();
        anchor_.moveToThread(&thread_);
        onServiceThread([this] { service_ = std::make_unique<FakeVindoraService>(); });
    }
    ~ServiceThread() {
        onServiceThread([this] { service_.reset(); });
        thread_.quit();
        thread_.wait();
    }
    QString baseUrl() const { return service_->baseUrl(); }
    void on(const QByteArray& method, const QString& route, const FakeAnswer& answer) {
        onServiceThread([&] { service_->on(method, route, answer); });
    }

private:
    void onServiceThread(const std::function<void()>& run) {
        QMetaObject::invokeMethod(&anchor_, run, Qt::BlockingQueuedConnection);
    }
    QThread thread_;
    QObject anchor_;
    std::unique_ptr<FakeVindoraService> service_;
};

struct Scene {
    QTemporaryDir root;
    MemoryPreferenceStore prefs;
    kiravo::testing::ScriptedCameraBridge bridge;
    kiravo::testing::FakeFolderWatcher watcher;
    ServiceThread service;
    std::unique_ptr<TetherController> tether;
    std::unique_ptr<VindoraController> vindora;
    QWidget window;

    Scene() {
        prefs.setValue("outputDir", root.filePath("out"));
        prefs.setValue("shootName", "Shoot");
        tether = std::make_unique<TetherController>(bridge, prefs, &watcher);
        tether->setTempBase(root.filePath("tmp"));
        async::waitFor(tether->init());
        service.on("POST", "/v1/auth/token",
                   FakeAnswer::json(200, R"({"token": "tok", "account": {"name": "Ann", "email": "ann@example.com"}})"));
        service.on("DELETE", "/v1/auth/token", FakeAnswer::json(200, "{}"));
        service.on("GET", "/v1/galleries", FakeAnswer::json(200, manyGalleries(1)));
        VindoraSetup setup;
        setup.baseUrl = service.baseUrl();
        setup.tokens = std::make_unique<MemoryTokenStore>();
        vindora = std::make_unique<VindoraController>(*tether, prefs, std::move(setup));
        async::waitFor(vindora->init());
        async::waitFor(vindora->signIn(QStringLiteral("ann@example.com"), QStringLiteral("pass")));
        window.resize(1280, 800);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was not shown\n");
    }

    // The service's list of `count`, loaded into the controller.
    bool load(int count) {
        service.on("GET", "/v1/galleries", FakeAnswer::json(200, manyGalleries(count)));
        async::fireAndForget(vindora->refreshGalleries(), "bench galleries");
        return settle([&] { return !vindora->loadingGalleries() && int(vindora->galleries().size()) == count; });
    }
};

Scene* scene = nullptr;

struct Step {
    double longestMs = 0, cpuMs = 0, wallMs = 0;
};

// Runs `act`, then the event loop until `done` and idle: the longest block,
// the UI thread's CPU and the wall time from the act on.
std::optional<Step> measure(kiravo::bench::UiBlockProbe& probe, const std::function<void()>& act,
                            const std::function<bool()>& done) {
    probe.start();
    QTest::qWait(10);  // a first tick, so the gap measured is the step's
    const double cpu = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    act();
    if (!settle(done)) return std::nullopt;
    Step step;
    step.wallMs = double(clock.nsecsElapsed()) / 1e6 - 100;  // without the idle tail
    step.cpuMs = threadCpuMs() - cpu;
    probe.stop();
    step.longestMs = probe.longestMs();
    return step;
}

void BM_ChangeRefreshSearch(benchmark::State& state) {
    const int count = int(state.range(0));
    if (!scene->load(count)) {
        state.SkipWithError("the galleries did not load");
        return;
    }
    kiravo::bench::UiBlockProbe probe;
    Step open, refresh, letter;
    for (auto _ : state) {
        QPointer<QDialog> picker;
        const auto opened = measure(
            probe, [&] { picker = showGalleryPicker(&scene->window, *scene->vindora); },
            [&] { return picker && picker->isVisible(); });
        auto* refreshButton = picker ? picker->findChild<QToolButton*>(QStringLiteral("pickerRefresh")) : nullptr;
        auto* search = picker ? picker->findChild<QLineEdit*>(QStringLiteral("gallerySearch")) : nullptr;
        if (!opened || !refreshButton || !search) {
            state.SkipWithError("the picker did not open");
            return;
        }
        const auto refreshed = measure(
            probe, [&] { QTest::mouseClick(refreshButton, Qt::LeftButton); },
            [&] { return !scene->vindora->loadingGalleries() && refreshButton->isEnabled(); });
        const auto typed = measure(
            probe, [&] { QTest::keyClick(search, Qt::Key_W); }, [&] { return search->text() == u"w"; });
        if (!refreshed || !typed) {
            state.SkipWithError("the refresh or the search did not end");
            return;
        }
        open = *opened;
        refresh = *refreshed;
        letter = *typed;
        state.SetIterationTime((open.wallMs + refresh.wallMs + letter.wallMs) / 1e3);
        picker->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
    }
    state.counters["open_block_ms"] = open.longestMs;
    state.counters["refresh_block_ms"] = refresh.longestMs;
    state.counters["letter_block_ms"] = letter.longestMs;
    state.counters["ui_cpu_ms"] = open.cpuMs + refresh.cpuMs + letter.cpuMs;
    std::printf("%6d galleries: longest block  open %.0f ms, refresh %.0f ms, one letter %.0f ms; UI thread CPU "
                "%.0f + %.0f + %.0f ms; wall %.0f + %.0f + %.0f ms\n",
                count, open.longestMs, refresh.longestMs, letter.longestMs, open.cpuMs, refresh.cpuMs, letter.cpuMs,
                open.wallMs, refresh.wallMs, letter.wallMs);
    std::fflush(stdout);
}

BENCHMARK(BM_ChangeRefreshSearch)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const bool ownServer = kiravo::bench::needsOwnXServer();
    const auto server = kiravo::bench::ownXServerIfNeeded();
    if (ownServer && !server) return 1;
    qputenv("KIRAVO_LOG", "warn");
    QApplication app(argc, argv);
    applyTheme(buildTheme(Brightness::light));
    const QString before = kiravo::bench::loadAverage();
    Scene s;
    scene = &s;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load average before: %s; after: %s\n", qPrintable(before), qPrintable(kiravo::bench::loadAverage()));
    return 0;
}
