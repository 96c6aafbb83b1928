// The gallery grid over a shoot of 5,000 captures in a temporary folder:
// opening it (the first paint, and the first screenful of thumbnails), then
// scrolling from the top to the bottom one mouse-wheel notch at a time, with
// the time of every step on the UI thread (the wheel event, the layout and
// the paint of the tiles in sight), and the resident memory as the scroll
// goes. Target: no step over 16 ms once the thumbnails on screen are cached;
// memory that grows with what is on screen, not with the number of captures.
//
// Two passes: "cached" waits at every position until the thumbnails in
// sight have come in and then times the next step; "flung" steps on at once,
// as a fast scroll does, while thumbnails are still being decoded.
//
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: gallery_bench [captures] [width height]
#include "../tests/app/support/scripted_camera_bridge.h"
#include "resident_memory.h"

#include "base/async.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/tether_controller.h"
#include "ui/gallery/gallery.h"
#include "ui/photos/thumbnail_cache.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using kiravo::testing::FakeFolderWatcher;
using kiravo::testing::ScriptedCameraBridge;

// A few distinct 1600 x 1067 JPEGs (a camera preview's size), copied to make
// the shoot: decoding each costs what a real capture's preview costs.
QList<QByteArray> sampleJpegs() {
    QList<QByteArray> samples;
    for (int k = 0; k < 8; ++k) {
        QImage image(1600, 1067, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient sky(0, 0, 0, 1067);
        sky.setColorAt(0, QColor::fromHsv(30 * k, 120, 230));
        sky.setColorAt(1, QColor::fromHsv(30 * k + 60, 200, 60));
        p.fillRect(image.rect(), sky);
        for (int i = 0; i < 12; ++i) {
            p.setBrush(QColor::fromHsv((k * 40 + i * 29) % 360, 200, 220));
            p.drawEllipse(QPoint(130 * i + 60, 300 + 50 * ((i + k) % 7)), 90, 90);
        }
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        samples.append(bytes);
    }
    return samples;
}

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
        const double ms = step(view);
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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    const QSize size = argc > 3 ? QSize(atoi(argv[2]), atoi(argv[3])) : QSize(1200, 800);

    QTemporaryDir root;
    if (!root.isValid()) return 1;
    const QString shoot = root.filePath(QStringLiteral("out/Bench"));
    QDir().mkpath(shoot);
    const QList<QByteArray> samples = sampleJpegs();
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = shoot + QStringLiteral("/20260101-Bench-%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(samples[i % samples.size()]) < 0) return 1;
        paths.append(path);
    }
    std::printf("%d captures of %lld KB each in %s; resident %.0f MB before the gallery\n", count,
                static_cast<long long>(samples[0].size() / 1024), qPrintable(shoot), residentMegabytes());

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
    std::printf("after the flung pass: resident %.0f MB, %d decoded in that pass\n", residentMegabytes(),
                ThumbnailCache::instance().decodesStarted() - before);
    return 0;
}
