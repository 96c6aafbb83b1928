// The preset browser with 1,000 user presets (in 9 groups and ungrouped,
// all sections open, with curves and colour mixes of their own, so every
// look needs its own lookup image)
// on a real-sized photo, in a 1280 x 800 window on its own Xvfb with Mesa's
// software GL:
// - open: from the click on the preset field (a real mouse click through
//   Qt's event delivery) to the popover's list painted with its first rows,
//   with 1,000 and with 12,000 presets (a large library: the target is
//   100 ms), and the UI thread's longest block while it opens, at the
//   first opening and at any;
// - thumbnails: from the click to every visible row's thumbnail drawn, on a
//   24-megapixel JPEG made here and on a Canon CR3 of the test data (its
//   embedded preview through the camera library), caches emptied each time;
// - scroll: one page further down the list and painted (thumbnails of the
//   new rows not awaited), the step a scroll makes per frame;
// - hover: the pointer moving to the next row, i.e. the preview set and the
//   list rebuilt from the controller.
//
// Usage: preset_browser_bench [benchmark options]. KIRAVO_BRIDGE_LIB_DIR
// overrides where the camera library is loaded from.
#include "many_presets.h"
#include "photo_scene.h"
#include "ui_block_probe.h"
#include "../tests/app/support/xvfb_server.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "develop/develop_shader.h"
#include "kit/theme.h"
#include "state/develop.h"
#include "state/tether_controller.h"
#include "ui/photos/photo_source.h"
#include "ui/presets/preset_browser.h"
#include "ui/presets/preset_field.h"
#include "ui/presets/preset_thumbnails.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

constexpr int presetCount = 1000;
constexpr int largeLibrary = 12000;

QString makeJpeg(const QString& dir) {
    const QString path = dir + QStringLiteral("/IMG_0001.JPG");
    if (!kiravo::bench::writePhotoJpeg(path, 6000, 4000)) std::fprintf(stderr, "cannot write the test photo\n");
    return path;
}

using kiravo::bench::manyPresets;

struct Scene {
    DevelopController develop;
    SelectedPhotoNotifier photo;
    QWidget window;
    QPushButton* anchor;
    PresetField* field;
    QString jpeg;
    std::optional<QString> raw;

    explicit Scene(int count) {
        develop.addAll(manyPresets(count));
        // A tenth of them favourites, as a heavy user marks them.
        const std::vector<DevelopPreset> users = develop.userPresets();
        std::vector<DevelopPreset> marked;
        for (size_t i = 0; i < users.size(); i += 10) marked.push_back(users[i]);
        develop.setFavorite(marked, true);
        // Five of them recently used, the last one the current look.
        for (size_t i = 0; i < 5; ++i) develop.apply(users[i * users.size() / 5]);
        // Every group open, as a user who browses them all leaves them: a
        // list of more than a thousand rows.
        for (const QString& group : develop.groups()) sectionOpenFlags().insert(PresetSectionKey::group(group), true);
        window.resize(1280, 800);
        anchor = new QPushButton(QStringLiteral("Preset"), &window);
        anchor->setGeometry(900, 12, 300, 44);
        field = new PresetField(develop, photo, &window);
        field->setGeometry(560, 12, 300, 44);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was not shown\n");
    }
};

Scene* scene = nullptr;
QTemporaryDir* folder = nullptr;

// Waits until the viewport has been painted after `since`.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

bool waitPainted(QWidget* viewport, PaintWatch& watch, int before) {
    viewport->update();
    return QTest::qWaitFor([&] { return watch.paints > before; }, 10000);
}

void close(PresetBrowser* browser) {
    QPointer<PresetBrowser> guard = browser;
    dismissPresetBrowser(browser);
    if (!QTest::qWaitFor([&] { return !guard; }, 5000)) std::fprintf(stderr, "the browser did not close\n");
}

Scene* largeScene = nullptr;

// From the click on the preset field to the first rows painted, and the UI
// thread's longest block in that time; the library's size is the argument.
void BM_Open(benchmark::State& state) {
    Scene* at = state.range(0) == largeLibrary ? largeScene : scene;
    at->photo.setValue(scene->jpeg);
    kiravo::bench::UiBlockProbe probe;
    double longest = 0, first = -1;
    for (auto _ : state) {
        // Lets the probe tick once before the click, so the gap it sees is
        // the opening's.
        probe.start();
        QTest::qWait(5);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(at->field, Qt::LeftButton);
        PresetBrowser* browser = at->field->openBrowser();
        if (!browser) {
            state.SkipWithError("the click opened no browser");
            return;
        }
        PaintWatch watch(browser->list()->viewport());
        // The event loop runs until the list has been painted, without
        // qWaitFor's 10 ms naps between its passes: the clock is read as the
        // pass that painted and flushed the frame returns. The probe's 2 ms
        // timer wakes the loop when nothing else does.
        QElapsedTimer limit;
        limit.start();
        while (watch.paints == 0 && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (watch.paints == 0) {
            state.SkipWithError("the list was not painted");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        probe.stop();
        longest = std::max(longest, probe.longestMs());
        if (first < 0) first = probe.longestMs();
        state.counters["rows"] = browser->list()->presetModel()->rowCount();
        close(browser);
    }
    state.counters["longest_block_ms"] = longest;
    // The library's first opening: its rows made the first time.
    state.counters["first_block_ms"] = first;
}

void visibleThumbnails(benchmark::State& state, const QString& path) {
    scene->photo.setValue(path);
    for (auto _ : state) {
        PresetThumbnails::clearCache();
        // Replacing the loader empties the RAW preview cache too.
        PreviewCache::instance().setLoader([](const QString& raw) { return bridge::loadPreview(raw); });
        const int before = PresetThumbnails::rendered();
        QElapsedTimer clock;
        clock.start();
        PresetBrowser* browser = openPresetBrowser(scene->anchor, scene->develop, scene->photo);
        PaintWatch watch(browser->list()->viewport());
        // Done when nothing is pending and the last thumbnail has been painted.
        int paintsAtIdle = -1;
        const bool done = QTest::qWaitFor(
            [&] {
                const bool idle = PresetThumbnails::rendered() > before && browser->thumbnails().pending() == 0;
                if (!idle) paintsAtIdle = -1;
                else if (paintsAtIdle < 0) paintsAtIdle = watch.paints;
                return idle && watch.paints > paintsAtIdle;
            },
            30000);
        if (!done) {
            state.SkipWithError("the thumbnails were not all drawn");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        state.counters["thumbnails"] = PresetThumbnails::rendered() - before;
        close(browser);
    }
}

void BM_VisibleThumbnailsOfJpeg(benchmark::State& state) { visibleThumbnails(state, scene->jpeg); }

void BM_VisibleThumbnailsOfRaw(benchmark::State& state) {
    if (!scene->raw) {
        state.SkipWithError("no CR3 in the test data or no camera library");
        return;
    }
    visibleThumbnails(state, *scene->raw);
}

void BM_ScrollOnePage(benchmark::State& state) {
    scene->photo.setValue(scene->jpeg);
    PresetBrowser* browser = openPresetBrowser(scene->anchor, scene->develop, scene->photo);
    QWidget* viewport = browser->list()->viewport();
    PaintWatch watch(viewport);
    waitPainted(viewport, watch, 0);
    QScrollBar* bar = browser->list()->verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        const int before = watch.paints;
        viewport->repaint();
        benchmark::DoNotOptimize(watch.paints > before);
    }
    state.counters["rows"] = browser->list()->presetModel()->rowCount();
    close(browser);
}

// The library's size is the argument.
void BM_HoverNextRow(benchmark::State& state) {
    Scene* at = state.range(0) == largeLibrary ? largeScene : scene;
    at->photo.setValue(std::nullopt);
    PresetBrowser* browser = openPresetBrowser(at->anchor, at->develop, at->photo);
    const auto presets = at->develop.userPresets();
    size_t i = 0;
    for (auto _ : state) {
        // What the list does when the pointer enters a row.
        at->develop.setPreview(presets[i++ % presets.size()].settings());
    }
    close(browser);
}

BENCHMARK(BM_Open)->Arg(presetCount)->Arg(largeLibrary)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_VisibleThumbnailsOfJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_VisibleThumbnailsOfRaw)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ScrollOnePage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_HoverNextRow)->Arg(presetCount)->Arg(largeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
    auto server = kiravo::testing::XvfbServer::startInUse();
    if (!server) return 1;
    if (qEnvironmentVariableIsEmpty("KIRAVO_BRIDGE_LIB_DIR")) qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_BRIDGE_LIB_DIR);
    qputenv("KIRAVO_LOG", "warn");
    QApplication app(argc, argv);
    applyTheme(buildTheme(Brightness::light));
    async::waitFor(DevelopShader::load());
    std::fprintf(stderr, "develop program %s\n", DevelopShader::isAvailable() ? "in use" : "unavailable (colour matrix)");

    QTemporaryDir dir;
    folder = &dir;
    Scene s(presetCount);
    scene = &s;
    Scene large(largeLibrary);
    largeScene = &large;
    s.jpeg = makeJpeg(dir.path());
    const QString cr3 = QStringLiteral(KIRAVO_TESTDATA_DIR "/raw/exiv2_Canon-R6-pruned.CR3");
    try {
        async::waitFor(bridge::init());
        if (QFile::exists(cr3)) s.raw = cr3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera library: %s\n", e.what());
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
