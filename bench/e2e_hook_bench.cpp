// The end-to-end snapshot hook's cost to the program it observes: the UI
// thread's longest block over two seconds of a busy screen (a label that
// changes every 20 ms, a list of 12,000 rows open beside 300 labelled
// widgets, offscreen), with the hook off, on with the file in the temporary
// folder, and on with a disk that takes 500 ms for each snapshot written
// (a busy disk once took 456 ms for one rename). Also the snapshots taken
// and the longest of them on the UI thread. Target: the three longest
// blocks alike, none over 50 ms. For comparison, the same slow disk with
// each snapshot written on the UI thread every 150 ms, as the hook once did.
//
// Usage: e2e_hook_bench [benchmark options]; a table of the three follows
// the benchmark's own output.
#include "load_average.h"
#include "ui_block_probe.h"

#include "ui/shell/e2e_hook.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

enum class Hook { Off, On, SlowDisk, SlowDiskOnUiThread };

struct Row {
    double longestMs = 0;
    int snapshots = 0;
    double snapshotMs = 0;
};
std::map<Hook, Row> rows;

// A window like a busy screen of the program's: many labelled widgets, a
// long list in sight, one label that keeps changing.
struct Scene {
    QWidget window;
    QLabel* ticking = nullptr;
    QStringListModel model;

    Scene() {
        QStringList names;
        names.reserve(12000);
        for (int i = 0; i < 12000; ++i) names << QStringLiteral("Look %1").arg(i, 5, 10, QChar(u'0'));
        model.setStringList(names);
        auto* row = new QHBoxLayout(&window);
        auto* list = new QListView(&window);
        list->setObjectName(QStringLiteral("presetList"));
        list->setModel(&model);
        list->setUniformItemSizes(true);
        row->addWidget(list);
        auto* panel = new QWidget(&window);
        auto* grid = new QGridLayout(panel);
        for (int i = 0; i < 300; ++i) {
            QWidget* w = i % 3 == 0 ? static_cast<QWidget*>(new QPushButton(QStringLiteral("Button %1").arg(i), panel))
                                    : new QLabel(QStringLiteral("Label %1").arg(i), panel);
            w->setObjectName(QStringLiteral("item%1").arg(i));
            grid->addWidget(w, i / 10, i % 10);
        }
        ticking = new QLabel(panel);
        ticking->setObjectName(QStringLiteral("ticking"));
        grid->addWidget(ticking, 31, 0);
        row->addWidget(panel);
        window.resize(1280, 800);
        window.show();
        list->scrollTo(model.index(6000, 0));
    }
};

void BM_UiBlock(benchmark::State& state, Hook hook) {
    QTemporaryDir dir;
    Scene scene;
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("state.json"));
        auto slowWrite = [](const QString& to, const QByteArray& data) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return e2e::writeSnapshot(to, data);
        };
        std::unique_ptr<e2e::SnapshotHook> snapshots;
        QTimer onUiThread;
        int writtenOnUiThread = 0;
        QObject::connect(&onUiThread, &QTimer::timeout, [&] {
            ++writtenOnUiThread;
            slowWrite(path, e2e::snapshot());
        });
        if (hook == Hook::SlowDiskOnUiThread) onUiThread.start(150);
        if (hook == Hook::On || hook == Hook::SlowDisk) {
            e2e::SnapshotWriter::Write write;
            if (hook == Hook::SlowDisk) write = slowWrite;
            snapshots = std::make_unique<e2e::SnapshotHook>(path, nullptr, std::move(write));
        }
        kiravo::bench::UiBlockProbe probe(std::chrono::milliseconds(2));
        QTimer tick;
        int n = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] { scene.ticking->setText(QString::number(++n)); });
        tick.start(20);
        probe.start();
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        probe.stop();
        tick.stop();
        onUiThread.stop();
        Row& row = rows[hook];
        row.longestMs = std::max(row.longestMs, probe.longestMs());
        if (snapshots) {
            row.snapshots += snapshots->taken();
            row.snapshotMs = std::max(row.snapshotMs, snapshots->longestMs());
        }
        row.snapshots += writtenOnUiThread;
        state.counters["longest_block_ms"] = row.longestMs;
        state.counters["snapshots"] = row.snapshots;
        state.counters["longest_snapshot_ms"] = row.snapshotMs;
    }
}

void BM_HookOff(benchmark::State& state) { BM_UiBlock(state, Hook::Off); }
void BM_HookOn(benchmark::State& state) { BM_UiBlock(state, Hook::On); }
void BM_HookOnSlowDisk(benchmark::State& state) { BM_UiBlock(state, Hook::SlowDisk); }
void BM_SlowDiskWrittenOnUiThread(benchmark::State& state) { BM_UiBlock(state, Hook::SlowDiskOnUiThread); }

BENCHMARK(BM_HookOff)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HookOn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HookOnSlowDisk)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SlowDiskWrittenOnUiThread)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString before = kiravo::bench::loadAverage();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nThe UI thread's longest block (ms) over 2 s of a busy screen:\n");
    std::printf("  %-42s %10s %10s %14s\n", "hook", "longest", "snapshots", "snapshot ms");
    const std::pair<Hook, const char*> names[] = {
        {Hook::Off, "off"},
        {Hook::On, "on"},
        {Hook::SlowDisk, "on, 500 ms a write"},
        {Hook::SlowDiskOnUiThread, "written on the UI thread, 500 ms a write"}};
    for (const auto& [hook, name] : names) {
        const auto it = rows.find(hook);
        if (it == rows.end()) continue;
        std::printf("  %-42s %10.1f %10d %14.1f\n", name, it->second.longestMs, it->second.snapshots,
                    it->second.snapshotMs);
    }
    std::printf("load average before: %s; after: %s\n", qPrintable(before), qPrintable(kiravo::bench::loadAverage()));
    return 0;
}
