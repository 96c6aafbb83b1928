// One step of a slider drag (DevelopController::update with a new look) with
// the real preferences file, timed on the UI thread: the longest stretch in
// which a 1 ms timer there did not fire, from the change until the file
// holds it. The file holds no presets, 1,000 or 12,000 of them (a large
// library: several megabytes that QSettings writes again at every change).
// Each size is measured two ways in the same run:
// - "ui_thread": the change, then the file written on the UI thread, as every
//   change was before the store had a writer thread (its flush());
// - "writer": the change, then the event loop runs until the store's writer
//   thread has written it, as the app does.
// Target: no block over 16 ms (a frame while dragging). And saving a preset
// in a run that read the library at its start; target: no block over 50 ms.
//
// Usage: preference_write_bench [benchmark options]; the summary table and
// the load average follow the benchmark's own output.
#include "load_average.h"
#include "ui_block_probe.h"

#include "base/async.h"
#include "state/develop.h"
#include "state/preferences.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

std::vector<DevelopPreset> manyPresets(int count) {
    std::vector<DevelopPreset> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const double t = i / double(std::max(1, count));
        const DevelopSettings look = DevelopSettings{}
                                         .withExposure(-1 + 2 * t)
                                         .withContrast(40 * t - 20)
                                         .withCurve(ToneCurve::normalize({{0, 0.02 * t}, {0.5, 0.45 + 0.1 * t}, {1, 1}}))
                                         .withMixerSaturation({10 * t, 0, 0, -10 * t, 0, 5 * t, 0, 0})
                                         .withVignette(-20 * t);
        out.emplace_back(QStringLiteral("Look %1").arg(i, 5, 10, QChar(u'0')), look,
                         QStringLiteral("Collection %1").arg(i % 10));
    }
    return out;
}

// A preferences folder of its own, with a develop controller on the store
// and `presets` user presets in the file.
struct Library {
    QTemporaryDir dir;
    std::unique_ptr<SettingsPreferenceStore> store;
    std::unique_ptr<DevelopController> develop;
    qint64 fileBytes = 0;

    explicit Library(int presets) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QDir().mkpath(QFileInfo(QSettings().fileName()).absolutePath());
        store = std::make_unique<SettingsPreferenceStore>();
        develop = std::make_unique<DevelopController>(store.get());
        async::waitFor(develop->init());
        if (presets > 0) develop->addAll(manyPresets(presets));
        store->flush();
        fileBytes = QFileInfo(store->fileName()).size();
    }

    // As the next run starts: the list read back from the file, and a
    // second for what the controller makes of it on a worker.
    void restart() {
        develop.reset();
        store.reset();
        store = std::make_unique<SettingsPreferenceStore>();
        develop = std::make_unique<DevelopController>(store.get());
        async::waitFor(develop->init());
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
};

struct Row {
    double longestMs = 0;
    qint64 fileBytes = 0;
};
std::map<std::string, Row> rows;

// One change, and the UI thread's longest block until the file holds it:
// written by the writer thread (the event loop runs meanwhile), or on the
// UI thread with the store's flush().
double timedChange(Library& library, const std::function<void()>& change, bool writer) {
    kiravo::bench::UiBlockProbe probe(std::chrono::milliseconds(1));
    probe.start();
    // A first tick, so the gap measured is the change's.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    change();
    if (writer) {
        // Until the writer thread has written it and the store has seen the
        // end; the probe's timer wakes the loop meanwhile.
        QElapsedTimer limit;
        limit.start();
        do QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        while (library.store->writesPending() && limit.elapsed() < 5000);
    } else {
        library.store->flush();
    }
    probe.stop();
    return library.store->writesPending() ? -1 : probe.longestMs();
}

void BM_SliderStep(benchmark::State& state, bool writer) {
    const int presets = int(state.range(0));
    Library library(presets);
    double longest = 0;
    int step = 0;
    for (auto _ : state) {
        const double block = timedChange(
            library, [&] { library.develop->update(DevelopSettings().withExposure(0.01 * (++step % 200))); }, writer);
        if (block < 0) state.SkipWithError("the change was not written within 5 s");
        longest = std::max(longest, block);
    }
    state.counters["longest_block_ms"] = longest;
    state.counters["file_MB"] = double(library.fileBytes) / (1 << 20);
    rows[std::to_string(presets) + (writer ? " writer" : " ui_thread")] = Row{longest, library.fileBytes};
}

// Saving the look as a new preset in a run that read the presets at its
// start: the controller writes the whole list (its JSON text made on the UI
// thread), the writer thread the file.
void BM_SavePreset(benchmark::State& state) {
    Library library(int(state.range(0)));
    library.restart();
    double longest = 0;
    int n = 0;
    for (auto _ : state) {
        const double block =
            timedChange(library, [&] { library.develop->saveAs(QStringLiteral("Saved %1").arg(++n)); }, true);
        if (block < 0) state.SkipWithError("the change was not written within 5 s");
        longest = std::max(longest, block);
    }
    state.counters["longest_block_ms"] = longest;
}

void BM_SliderStepUiThread(benchmark::State& state) { BM_SliderStep(state, false); }
void BM_SliderStepWriter(benchmark::State& state) { BM_SliderStep(state, true); }

BENCHMARK(BM_SliderStepUiThread)->Arg(0)->Arg(1000)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SliderStepWriter)->Arg(0)->Arg(1000)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SavePreset)->Arg(1000)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString before = kiravo::bench::loadAverage();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nOne slider step, the UI thread's longest block (ms) until the file holds it:\n");
    std::printf("  %-8s %10s %12s %10s\n", "presets", "file MB", "ui_thread", "writer");
    for (const int n : {0, 1000, 12000}) {
        const auto a = rows.find(std::to_string(n) + " ui_thread");
        const auto b = rows.find(std::to_string(n) + " writer");
        if (a == rows.end() || b == rows.end()) continue;
        std::printf("  %-8d %10.2f %12.1f %10.1f\n", n, double(a->second.fileBytes) / (1 << 20), a->second.longestMs,
                    b->second.longestMs);
    }
    std::printf("load average before: %s; after: %s\n", qPrintable(before), qPrintable(kiravo::bench::loadAverage()));
    return 0;
}
