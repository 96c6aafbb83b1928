// Load .cube… as the develop panel runs it, timed on the UI thread: the
// longest stretch in which the thread did not come back to its event loop
// (a 2 ms probe timer), from the chosen file to the LUT in the look. Each
// cube is loaded two ways in the same run:
// - "ui_thread": the file read and parsed on the UI thread, as Load .cube…
//   did before it had a worker (safe_file::read, LutStore::add, the update);
// - "worker": loadLut, the panel's action, through the toolkit's own file
//   dialog (the path put in its name field and Return pressed, as a person
//   answers it): from the click to the LUT in the look, the dialog's
//   opening and closing included; the progress window shows after its
//   usual 400 ms.
// The cubes are 65 points (4.3 million values, 6.8 MiB) and 256 points
// (50 million values, 240 MiB with two decimals), made here. Each load
// writes into a fresh store folder, as a first load does. After the LUT is
// in the look, the display's own load follows as a photo view runs it (the
// table from the store, its atlas on the store's worker, the table let go
// on the UI thread): "until drawn" is the time to its atlas, and the
// longest block counts it too. The peak is the process's resident memory
// at its highest during the load and the display's, above what it held
// before (VmHWM, started anew for each load); the target is within twice
// the table (a 256-point table is 192 MiB).
//
// And the peak memory of refusing a file that is one 200 MB line (sparse,
// no disk used) through loadLut: the read stops after the first 64 KiB, so
// the peak stays near the process's own size (the target is 300 MB).
//
// Runs on an X server, so that the dialog and the progress window are real
// windows: the one in DISPLAY with QT_QPA_PLATFORM=xcb, else an Xvfb of its
// own. The panel is alone in its window; bench/ui_freeze.py times the same
// load in the whole program under a window manager. Usage:
// lut_load_bench [benchmark options]; the summary table and the load
// average follow the benchmark's own output. lut_load_bench --write-cube N
// PATH writes only the N-point cube to PATH.
#include "resident_memory.h"
#include "load_average.h"
#include "real_dialogs.h"
#include "ui_block_probe.h"

#include "base/async.h"
#include "base/safe_file.h"
#include "develop/luts.h"
#include "kit/messages.h"
#include "kit/theme.h"
#include "presets/readers/preset_limits.h"
#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/develop/develop_panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/resource.h>

namespace {

QTemporaryDir* scratch = nullptr;

// "0.12 0.34 0.56\n": 15 bytes a line, so a 256-point cube is 240 MiB and
// fits under the picked-file cap of 256 MiB.
QString writeCube(int n, QString path = {}) {
    if (path.isEmpty()) path = scratch->filePath(QStringLiteral("look%1.cube").arg(n));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return path;
    file.write("TITLE \"Bench look " + QByteArray::number(n) + "\"\nLUT_3D_SIZE " + QByteArray::number(n) + "\n");
    const auto put = [](char* out, double v) {
        const int k = int(std::lround(std::clamp(v, 0.0, 0.99) * 100));
        out[0] = '0';
        out[1] = '.';
        out[2] = char('0' + k / 10);
        out[3] = char('0' + k % 10);
    };
    QByteArray slice(qsizetype(n) * n * 15, Qt::Uninitialized);
    const double step = 1.0 / (n - 1);
    for (int b = 0; b < n; ++b) {
        char* out = slice.data();
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                const double x = r * step, y = g * step, z = b * step;
                put(out, 0.04 + 0.8 * x + 0.1 * y + 0.02 * z);
                out[4] = ' ';
                put(out + 5, 0.03 + 0.1 * x + 0.75 * y + 0.1 * z);
                out[9] = ' ';
                put(out + 10, 0.05 + 0.05 * x + 0.1 * y + 0.8 * z);
                out[14] = '\n';
                out += 15;
            }
        }
        file.write(slice);
    }
    return path;
}

struct Panel {
    DevelopController develop;
    SelectedPhotoNotifier photo;
    QWidget window;
    DevelopControls* controls;

    Panel() {
        auto* column = new QVBoxLayout(&window);
        controls = new DevelopControls(develop, photo, &window);
        column->addWidget(controls);
        window.resize(380, 900);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was not shown\n");
    }
};

Panel* panel = nullptr;
int stores = 0;

// A fresh store folder and cache: the load reads, parses and writes.
void freshStore() {
    LutStore::resetForTesting();
    async::waitFor(LutStore::init(scratch->filePath(QStringLiteral("data%1").arg(++stores))));
    panel->develop.reset();
    QCoreApplication::processEvents();
}

// What Load .cube… did on the UI thread before it had a worker.
void loadOnUiThread(const QString& path) {
    const safe_file::Read file = safe_file::read(path, PresetLimits::pickedFileBytes);
    if (!file.ok()) return;
    const auto [id, table] = LutStore::add(QByteArrayView(file.bytes), QStringLiteral("look"));
    panel->develop.update(panel->develop.settings().withLut(id).withLutName(table.title()));
}

struct Row {
    double longestMs = 0, totalMs = 0, drawnMs = 0, peakAboveMb = 0;
};

// The display's load of the look's LUT, as a photo view asks for it.
QCoro::Task<bool> drawLut(QString id) {
    std::optional<LookTable> table = co_await LutStore::load(id);
    if (!table) co_return false;
    const QByteArray pixels = co_await LutStore::texturePixels(std::move(*table));
    co_return pixels.size() == LookTable::textureExtent * LookTable::textureExtent * 4;
}
std::map<std::string, Row> rows;

void BM_LoadCube(benchmark::State& state, int points, bool worker) {
    const QString path = writeCube(points);
    kiravo::bench::UiBlockProbe probe;
    Row row;
    for (auto _ : state) {
        state.PauseTiming();
        freshStore();
        state.ResumeTiming();
        resetPeakResident();
        const qint64 before = residentBytes();
        probe.start();
        QTest::qWait(10);  // a first tick, so the gap measured is the load's
        QElapsedTimer clock;
        clock.start();
        if (worker) {
            setLutFileChooser({});  // the toolkit's dialog
            kiravo::bench::FileDialogAnswer answer(path);
            async::waitFor(loadLut(panel->controls, panel->develop));
            if (!answer.answered()) state.SkipWithError("no file dialog showed");
        } else {
            // From the event loop, as the click's slot ran it.
            bool done = false;
            QTimer::singleShot(0, [&] {
                loadOnUiThread(path);
                done = true;
            });
            QTest::qWaitFor([&] { return done; }, 120000);
        }
        QTest::qWait(20);  // what the look's change queues runs too
        row.totalMs = double(clock.nsecsElapsed()) / 1e6;
        const QString id = panel->develop.settings().lut();
        if (id.isEmpty() || !async::waitFor(drawLut(id))) state.SkipWithError("the LUT was not applied");
        QTest::qWait(20);
        row.drawnMs = double(clock.nsecsElapsed()) / 1e6;
        probe.stop();
        row.longestMs = probe.longestMs();
        row.peakAboveMb = double(peakResidentBytes() - before) / (1 << 20);
    }
    state.counters["longest_block_ms"] = row.longestMs;
    state.counters["until_applied_ms"] = row.totalMs;
    state.counters["until_drawn_ms"] = row.drawnMs;
    state.counters["peak_above_MB"] = row.peakAboveMb;
    rows[std::to_string(points) + (worker ? " worker" : " ui_thread")] = row;
    setLutFileChooser({});
}

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double oneLinePeak = 0, oneLineBefore = 0;
bool oneLineRefused = false;

// First of all, while the process's peak is still its own size.
void BM_RefuseOneLine200MB(benchmark::State& state) {
    const QString path = scratch->filePath(QStringLiteral("line.cube"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(200ll << 20)) {
            state.SkipWithError("cannot make the file");
            return;
        }
    }
    for (auto _ : state) {
        freshStore();
        oneLineBefore = peakRssMb();
        setLutFileChooser([path](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return path; });
        async::waitFor(loadLut(panel->controls, panel->develop));
        SnackBar* snack = SnackBar::current(&panel->window);
        oneLineRefused = snack && snack->message().contains(QStringLiteral("too long"));  // "Line too long", "line 1 is too long"
        delete snack;
        oneLinePeak = peakRssMb();
    }
    state.counters["peak_rss_before_MB"] = oneLineBefore;
    state.counters["peak_rss_MB"] = oneLinePeak;
    state.counters["refused"] = oneLineRefused;
    setLutFileChooser({});
}

BENCHMARK(BM_RefuseOneLine200MB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadCube, 65_ui_thread, 65, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadCube, 65_worker, 65, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadCube, 256_ui_thread, 256, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LoadCube, 256_worker, 256, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // --write-cube N PATH: only the cube, for bench/ui_freeze.py.
    if (argc == 4 && std::string(argv[1]) == "--write-cube") {
        QCoreApplication core(argc, argv);
        const QString path = QString::fromLocal8Bit(argv[3]);
        writeCube(std::atoi(argv[2]), path);
        return QFile(path).size() > 0 ? 0 : 1;
    }
    const bool ownServer = kiravo::bench::needsOwnXServer();
    const auto server = kiravo::bench::ownXServerIfNeeded();
    if (ownServer && !server) return 1;
    QApplication app(argc, argv);
    applyTheme(buildTheme(Brightness::light));
    setDevelopProgramProbe([] { return true; });
    QTemporaryDir dir;
    scratch = &dir;
    Panel p;
    panel = &p;
    const QString before = kiravo::bench::loadAverage();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nLoad .cube…, the UI thread's longest block (ms), the time until the LUT is in the look and "
                "until its atlas is drawn (ms), and the peak memory above before (MB):\n");
    std::printf("  %-8s %-10s %10s %10s %10s %10s %10s\n", "cube", "way", "longest", "applied", "drawn", "peak+",
                "table");
    for (const int n : {65, 256}) {
        for (const char* way : {"ui_thread", "worker"}) {
            const auto r = rows.find(std::to_string(n) + " " + way);
            if (r == rows.end()) continue;
            const double tableMb = double(n) * n * n * 3 * sizeof(float) / (1 << 20);
            std::printf("  %-8s %-10s %10.1f %10.1f %10.1f %10.1f %10.1f\n", (std::to_string(n) + "-pt").c_str(), way,
                        r->second.longestMs, r->second.totalMs, r->second.drawnMs, r->second.peakAboveMb, tableMb);
        }
    }
    if (oneLinePeak > 0)
        std::printf("One-line 200 MB file: %s, peak RSS %.0f MB (%.0f MB before the load)\n",
                    oneLineRefused ? "refused" : "NOT refused", oneLinePeak, oneLineBefore);
    std::printf("load average before: %s; after: %s\n", qPrintable(before), qPrintable(kiravo::bench::loadAverage()));
    return 0;
}
