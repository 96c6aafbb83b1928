// The gallery grid over a shoot of 5,000 captures in a temporary folder:
// opening it (the first paint, and the first screenful of thumbnails), then
// scrolling from the top to the bottom one mouse-wheel notch at a time, with
// the time of every step on the UI thread (the wheel event, the layout and
// the paint of the tiles in sight), and the resident memory as the scroll
// goes. The captures are the simulated camera's own 1800 x 1200 JPEGs, a
// few hundred distinct ones under the 5,000 names. Target: no step over
// 16 ms once the thumbnails on screen are cached; memory that grows with
// what is on screen, not with the number of captures; the thumbnail cache's
// peak within its budget.
//
// Two passes: "cached" waits at every position until the thumbnails in
// sight have come in and then times the next step; "flung" steps on at once,
// as a fast scroll does, while thumbnails are still being decoded.
//
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: gallery_bench [captures] [width height]
//        gallery_bench --write-shoot DIR [captures]
#include "../tests/app/support/scripted_camera_bridge.h"
#include "resident_memory.h"
#include "transport/sim_camera.h"
#include "transport/sim_image.h"

#include "base/async.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/tether_controller.h"
#include "ui/gallery/gallery.h"
#include "ui/photos/thumbnail_cache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using kiravo::testing::FakeFolderWatcher;
using kiravo::testing::ScriptedCameraBridge;

// Distinct captures as the simulated camera makes them (1800 x 1200, its
// own scene and JPEG encoder at its own quality), each with its own
// exposure, white balance, disc positions and caption, so every decode costs
// what a capture costs and no two files are the same. The shoot links its
// 5,000 names to these in turn.
constexpr int kDistinctCaptures = 250;

QList<QByteArray> sampleJpegs(int count) {
    namespace sim = kiravo::transport::sim;
    QList<QByteArray> samples;
    for (int k = 0; k < count; ++k) {
        sim::Scene scene;
        scene.gain = 0.6f + 0.8f * float(k % 11) / 10.0f;
        scene.white_balance = {0.85f + 0.03f * float(k % 7), 1.0f, 1.15f - 0.03f * float(k % 5)};
        scene.offset = float(k) / float(count);
        sim::RgbImage image = sim::draw_scene(sim::kCaptureWidth, sim::kCaptureHeight, scene);
        sim::draw_caption(image, "IMG " + std::to_string(k + 1));
        auto jpeg = sim::encode_jpeg(image, sim::kCaptureQuality);
        if (!jpeg.ok()) return {};
        samples.append(QByteArray(reinterpret_cast<const char*>(jpeg->data()), qsizetype(jpeg->size())));
    }
    return samples;
}

// The most the thumbnail cache counted, read after every step and wait.
qint64 g_thumbnailPeak = 0;
void notePeak() { g_thumbnailPeak = std::max(g_thumbnailPeak, ThumbnailCache::instance().bytes()); }

struct Steps {
    std::vector<double> ms;
    void print(const char* pass) const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        auto at = [&](double q) { return s.empty() ? 0.0 : s[std::min(s.size() - 1, size_t(q * double(s.size())))]; };
        const auto over = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 16; });
        std::printf("%s: %zu steps, median %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms, %lld over 16 ms\n", pass,
                    ms.size(), at(0.5), at(0.95), at(0.99), s.empty() ? 0.0 : s.back(), static_cast<long long>(over));
    }
};

// Everything in sight has its thumbnail (or its failure).
bool settled(GalleryView& view, int width) {
    const auto [first, last] = view.grid()->shownRows();
    for (int row = first; row <= last; ++row)
        if (ThumbnailCache::instance().get(view.visibleList()[row], width).status == ThumbnailCache::Status::pending)
            return false;
    return true;
}

// One wheel notch down, the way the toolkit delivers it, and everything the
// event loop then does for it (the layout, the paint of what is in sight).
double step(GalleryView& view) {
    QWidget* viewport = view.grid()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QElapsedTimer clock;
    clock.start();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

void scroll(GalleryView& view, const char* pass, bool waitForThumbnails, int decodeWidth) {
    QScrollBar* bar = view.grid()->verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    Steps steps;
    const int total = int(view.visibleList().size());
    int nextReport = 1000;
    while (bar->value() < bar->maximum()) {
        if (waitForThumbnails) {
            QElapsedTimer limit;
            limit.start();
            while (!settled(view, decodeWidth) && limit.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        notePeak();
        const double ms = step(view);
        notePeak();
        steps.ms.push_back(ms);
        const int passed = int(double(bar->value()) / std::max(1, bar->maximum()) * total);
        if (ms > 16 || steps.ms.size() % 100 == 0)
            std::printf("  %s step %4zu at photo %4d: %6.2f ms\n", pass, steps.ms.size(), passed, ms);
        if (passed >= nextReport) {
            std::printf("  %s past %d photos: resident %.0f MB, thumbnails %.0f MB (%d held), %d decoded so far\n", pass,
                        nextReport, residentMegabytes(), ThumbnailCache::instance().bytes() / 1048576.0,
                        ThumbnailCache::instance().size(), ThumbnailCache::instance().decodesStarted());
            nextReport += 1000;
        }
    }
    steps.print(pass);
}

// Writes `count` captures named as the app names them into `shoot`: the
// first few hundred distinct, the rest hard links to them in turn. Returns
// their paths, none when a write failed.
QStringList writeShoot(const QString& shoot, int count, qint64* distinct, qint64* averageBytes) {
    QDir().mkpath(shoot);
    const QList<QByteArray> samples = sampleJpegs(std::min(count, kDistinctCaptures));
    if (samples.isEmpty()) return {};
    QStringList paths;
    qint64 sampleBytes = 0;
    for (int i = 0; i < count; ++i) {
        const QString path = shoot + QStringLiteral("/20260101-Bench-%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0'));
        if (i < samples.size()) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(samples[i]) != samples[i].size()) return {};
            sampleBytes += samples[i].size();
        } else if (::link(QFile::encodeName(paths[i % samples.size()]).constData(), QFile::encodeName(path).constData()) !=
                   0) {
            std::perror("link");
            return {};
        }
        paths.append(path);
    }
    *distinct = samples.size();
    *averageBytes = sampleBytes / samples.size();
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --write-shoot DIR [captures]: only writes the shoot (memory_bench.py
    // opens it in the real program).
    if (argc > 2 && qstrcmp(argv[1], "--write-shoot") == 0) {
        qint64 distinct = 0;
        qint64 averageBytes = 0;
        const int n = argc > 3 ? std::max(1, atoi(argv[3])) : 5000;
        return writeShoot(QString::fromLocal8Bit(argv[2]), n, &distinct, &averageBytes).isEmpty() ? 1 : 0;
    }
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    const QSize size = argc > 3 ? QSize(atoi(argv[2]), atoi(argv[3])) : QSize(1200, 800);

    QTemporaryDir root;
    if (!root.isValid()) return 1;
    const QString shoot = root.filePath(QStringLiteral("out/Bench"));
    qint64 distinct = 0;
    qint64 averageBytes = 0;
    const QStringList paths = writeShoot(shoot, count, &distinct, &averageBytes);
    if (paths.isEmpty()) return 1;
    std::printf("%d captures (%lld distinct %ux%u JPEGs of %lld KB on average) in %s; resident %.0f MB before the gallery\n",
                count, static_cast<long long>(distinct), kiravo::transport::sim::kCaptureWidth,
                kiravo::transport::sim::kCaptureHeight, static_cast<long long>(averageBytes / 1024), qPrintable(shoot),
                residentMegabytes());

    MemoryPreferenceStore prefs;
    prefs.setValue(QStringLiteral("outputDir"), root.filePath(QStringLiteral("out")));
    prefs.setValue(QStringLiteral("shootName"), QStringLiteral("Bench"));
    ScriptedCameraBridge bridge;
    FakeFolderWatcher watcher;
    TetherController tether(bridge, prefs, &watcher);
    tether.setTempBase(root.filePath(QStringLiteral("tmp")));
    async::waitFor(tether.init());
    bridge.folders[shoot] = paths;
    async::waitFor(tether.reloadPhotos());
    DevelopController develop(&prefs);
    GalleryController gallery(&prefs);
    async::waitFor(gallery.init());

    // Opening: the view made, laid out and painted once; then the first
    // screenful of thumbnails.
    QElapsedTimer clock;
    clock.start();
    gallery.toggleOpen();
    GalleryView view(tether, gallery, develop);
    view.resize(size);
    view.show();
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    view.grid()->viewport()->repaint();
    const double opened = clock.nsecsElapsed() / 1e6;
    const int width = GalleryView::decodeWidth(gallery.tileSize() * view.devicePixelRatioF());
    while (!settled(view, width) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double screenful = clock.nsecsElapsed() / 1e6;
    const auto [first, last] = view.grid()->shownRows();
    std::printf("open: %d photos, %d columns, first paint %.1f ms, first screenful of %d thumbnails %.1f ms; resident %.0f MB\n",
                count, view.grid()->tileLayout().columns, opened, last - first + 1, screenful, residentMegabytes());

    scroll(view, "cached", true, width);
    ThumbnailCache::instance().waitForIdle();
    std::printf("after the cached pass: resident %.0f MB, thumbnails %.0f MB (%d held, budget %lld MB), %d decoded\n",
                residentMegabytes(), ThumbnailCache::instance().bytes() / 1048576.0, ThumbnailCache::instance().size(),
                static_cast<long long>(ThumbnailCache::instance().budget() >> 20),
                ThumbnailCache::instance().decodesStarted());
    const int before = ThumbnailCache::instance().decodesStarted();
    scroll(view, "flung", false, width);
    ThumbnailCache::instance().waitForIdle();
    notePeak();
    std::printf("after the flung pass: resident %.0f MB, %d decoded in that pass\n", residentMegabytes(),
                ThumbnailCache::instance().decodesStarted() - before);
    std::printf("thumbnail cache: peak %.1f MB against a budget of %.1f MB\n", g_thumbnailPeak / 1048576.0,
                ThumbnailCache::instance().budget() / 1048576.0);
    return 0;
}
