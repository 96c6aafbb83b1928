// Export presets… as the preset bar runs it, with 12,000 presets (looks of
// their own, nine groups, a LUT in every hundredth), through the toolkit's
// own file dialog (the path put in its name field and Return pressed, as a
// person answers it): from the call to the snack bar that says where the
// file went, the dialog's opening and closing included. For each run:
// - the UI thread's longest block: the longest gap between two ticks of a
//   2 ms timer on it (the progress window shows after its usual 400 ms);
// - the peak resident memory above what the process held before the export
//   (VmHWM, started anew at each run);
// - the time until the snack bar, and the size of the file written.
//
// Runs on an X server, so that the dialog and the progress window are real
// windows: the one in DISPLAY with QT_QPA_PLATFORM=xcb, else an Xvfb of its
// own. bench/ui_freeze.py times the same export in the whole program under
// a window manager. Usage: preset_export_bench [benchmark options]; the
// summary and the load average follow the benchmark's own output.
#include "load_average.h"
#include "many_presets.h"
#include "real_dialogs.h"
#include "resident_memory.h"
#include "ui_block_probe.h"

#include "base/async.h"
#include "develop/luts.h"
#include "kit/messages.h"
#include "kit/theme.h"
#include "ui/presets/preset_transfer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kLibrary = 12000;

QTemporaryDir* scratch = nullptr;
QWidget* window = nullptr;

// The library, a hundredth of it with a stored 17-point LUT of its own
// id (the same text for all: the file holds it once).
std::vector<DevelopPreset> library() {
    QByteArray cube = "TITLE \"Bench film\"\nLUT_3D_SIZE 17\n";
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r)
                cube += QByteArray::number(r / 16.0 * 0.9, 'f', 4) + ' ' + QByteArray::number(g / 16.0, 'f', 4) + ' ' +
                        QByteArray::number(b / 16.0 * 0.95 + 0.05, 'f', 4) + '\n';
    const QString lut = LutStore::add(QByteArrayView(cube)).first;
    std::vector<DevelopPreset> presets = kiravo::bench::manyPresets(kLibrary);
    for (size_t i = 0; i < presets.size(); i += 100)
        presets[i] = DevelopPreset(presets[i].name(), presets[i].settings().withLut(lut).withLutName("Bench film"),
                                   presets[i].group());
    return presets;
}

struct Row {
    double longestMs = 0, untilToldMs = 0, peakAboveMb = 0, fileMb = 0;
    bool told = false;
};
Row row;

void BM_ExportPresets(benchmark::State& state) {
    const std::vector<DevelopPreset> presets = library();
    const QString path = scratch->filePath(QStringLiteral("Kiravo presets.json"));
    setPresetFileChooser({});  // the toolkit's dialog
    kiravo::bench::UiBlockProbe probe;
    for (auto _ : state) {
        QFile::remove(path);
        delete SnackBar::current(window);
        resetPeakResident();
        const qint64 before = residentBytes();
        probe.start();
        QTest::qWait(10);  // a first tick, so the gap measured is the export's
        QElapsedTimer clock;
        clock.start();
        kiravo::bench::FileDialogAnswer answer(path);
        async::waitFor(exportPresets(window, presets));
        if (!answer.answered()) state.SkipWithError("no file dialog showed");
        row.untilToldMs = double(clock.nsecsElapsed()) / 1e6;
        QTest::qWait(20);  // what the export leaves queued runs too
        probe.stop();
        row.longestMs = probe.longestMs();
        row.peakAboveMb = double(peakResidentBytes() - before) / (1 << 20);
        row.fileMb = double(QFile(path).size()) / (1 << 20);
        const SnackBar* snack = SnackBar::current(window);
        // The count with its thousands grouped, or as older builds wrote it.
        row.told = snack && (snack->message().startsWith(QStringLiteral("12,000 presets exported to")) ||
                             snack->message().startsWith(QStringLiteral("12000 presets exported to")));
        if (!row.told) state.SkipWithError("the export did not say it was done");
    }
    state.counters["longest_block_ms"] = row.longestMs;
    state.counters["until_told_ms"] = row.untilToldMs;
    state.counters["peak_above_MB"] = row.peakAboveMb;
    state.counters["file_MB"] = row.fileMb;
    setPresetFileChooser({});
}

BENCHMARK(BM_ExportPresets)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char** argv) {
    const bool ownServer = kiravo::bench::needsOwnXServer();
    const auto server = kiravo::bench::ownXServerIfNeeded();
    if (ownServer && !server) return 1;
    QApplication app(argc, argv);
    applyTheme(buildTheme(Brightness::light));
    QTemporaryDir dir;
    scratch = &dir;
    async::waitFor(LutStore::init(dir.filePath(QStringLiteral("data"))));
    QWidget host;
    host.resize(1280, 800);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) std::fprintf(stderr, "the window was not shown\n");
    window = &host;
    const QString before = kiravo::bench::loadAverage();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nExport presets… of %d presets (last run): longest UI block %.1f ms, snack bar after %.1f ms, "
                "peak %.1f MB above before, file %.1f MB%s\n",
                kLibrary, row.longestMs, row.untilToldMs, row.peakAboveMb, row.fileMb, row.told ? "" : " (NOT told)");
    std::printf("load average before: %s; after: %s\n", qPrintable(before), qPrintable(kiravo::bench::loadAverage()));
    return 0;
}
