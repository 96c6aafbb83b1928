// The gallery grid over a shoot in a temporary folder: opening it (the first
// paint, and the first screenful of thumbnails), then scrolling from the top
// to the bottom one mouse-wheel notch at a time, with the time of every step
// on the UI thread (the wheel event, the layout and the paint of the tiles in
// sight), and the resident memory as the scroll goes. Target: no step over
// 16 ms once the thumbnails on screen are cached; memory that grows with
// what is on screen, not with the number of captures; the thumbnail cache's
// peak within its budget.
//
// Two shoots:
// - by default 5,000 of the simulated camera's own 1800 x 1200 JPEGs, a few
//   hundred distinct ones under the 5,000 names;
// - with --camera, 600 names over camera-size JPEGs: the folder given
//   (--camera=DIR, every .jpg in it), or 200 distinct 6000 x 4000 ones
//   (about 8 MB each: a scene with fine detail and sensor noise, every
//   eighth one standing on its side by its EXIF orientation) made once into
//   a folder under the temporary folder (KIRAVO_BENCH_CACHE to put it
//   elsewhere) and kept there for later runs.
//
// The first screenful is set beside the same files decoded the way
// `djpeg -scale 1/8` does (read whole, libjpeg-turbo at an eighth), spread
// over as many threads as the thumbnail cache has workers; and, where djpeg
// is installed, beside djpeg itself run as that many processes at a time.
// The reference runs at the nice of the program's photo workers.
// Target for camera-size photos: within 1.2 times the reference.
//
// Three passes: "while decoding" starts with no thumbnail made and turns
// the wheel a notch every 40 ms from top to bottom, the thumbnails coming
// in meanwhile, and gives the UI thread's longest block over the whole pass
// (target: none over 16 ms), each block over 16 ms with the part of it the
// UI thread ran (the rest it waited: for a core, a lock, a page); "cached" waits at every position until the
// thumbnails in sight have come in and then times the next step; "flung"
// steps on at once, as a fast scroll does, while thumbnails are still being
// decoded.
//
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: gallery_bench [--camera[=DIR]] [captures] [width height]
//        gallery_bench --write-shoot DIR [captures]
#include "../tests/app/support/scripted_camera_bridge.h"
#include "camera_photos.h"
#include "load_average.h"
#include "resident_memory.h"
#include "ui_block_probe.h"
#include "transport/sim_camera.h"
#include "transport/sim_image.h"

#include "base/async.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/tether_controller.h"
#include "ui/gallery/gallery.h"
#include "ui/photos/photo_source.h"
#include "ui/photos/thumbnail_cache.h"
#include "ui/photos/tile_pictures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QWheelEvent>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

constexpr int kCameraNames = 600;


// What `djpeg -scale 1/8` does to each file (read it whole, decode it at an
// eighth to RGB), the files shared out to `workers` threads; wall time, ms.
// The threads run at the priority of the program's photo workers, so that
// both sides of the ratio share the cores alike with everything else on the
// machine.
double turboReference(const QStringList& files, int workers) {
    std::atomic<int> next{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            runBelowTheUiThread();
            tjhandle handle = tjInitDecompress();
            std::vector<unsigned char> out;
            for (int i = next++; i < files.size(); i = next++) {
                QFile file(files[i]);
                if (!file.open(QIODevice::ReadOnly)) continue;
                const QByteArray bytes = file.readAll();
                const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
                int w = 0, h = 0, sub = 0, cs = 0;
                if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &cs) != 0)
                    continue;
                const tjscalingfactor eighth{1, 8};
                const int sw = TJSCALED(w, eighth), sh = TJSCALED(h, eighth);
                out.resize(size_t(sw) * sh * 3);
                tjDecompress2(handle, data, static_cast<unsigned long>(bytes.size()), out.data(), sw, 0, sh, TJPF_RGB, 0);
            }
            tjDestroy(handle);
        });
    for (auto& t : threads) t.join();
    return clock.nsecsElapsed() / 1e6;
}

// djpeg itself, `workers` processes at a time; wall time in ms, or a
// negative number when djpeg is not installed. Each process is started from
// a thread at the photo workers' priority and inherits it.
double djpegReference(const QStringList& files, int workers) {
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    if (djpeg.isEmpty()) return -1;
    const QByteArray program = QFile::encodeName(djpeg);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            runBelowTheUiThread();
            for (int i = next++; i < files.size(); i = next++) {
                const QByteArray file = QFile::encodeName(files[i]);
                const char* args[] = {program.constData(), "-scale", "1/8", "-outfile", "/dev/null", file.constData(),
                                      nullptr};
                pid_t pid = 0;
                int status = 0;
                if (posix_spawn(&pid, program.constData(), nullptr, nullptr, const_cast<char* const*>(args), environ) != 0 ||
                    waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    failed = true;
            }
        });
    for (auto& t : threads) t.join();
    return failed ? -1 : clock.nsecsElapsed() / 1e6;
}

std::string loadAverage() { return kiravo::bench::loadAverage().toStdString(); }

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

// From the top to the bottom with every thumbnail to be made again, a
// wheel notch every `notchMs` as a hand turns it, the event loop running in
// between (the decodes coming in, the tiles painted as they do): the UI
// thread's longest block over the whole pass, and the longest wheel step.
void scrollWhileDecoding(GalleryView& view, int notchMs) {
    ThumbnailCache::instance().clear();
    TilePictures::instance().clear();
    QScrollBar* bar = view.grid()->verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    kiravo::bench::UiBlockProbe probe(std::chrono::milliseconds(2), 16);
    probe.start();
    Steps steps;
    QElapsedTimer pass;
    pass.start();
    while (bar->value() < bar->maximum()) {
        notePeak();
        steps.ms.push_back(step(view));
        QEventLoop pause;
        QTimer::singleShot(notchMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    probe.stop();
    steps.print("while decoding, wheel steps");
    std::printf("while decoding: %zu notches in %.1f s, longest block of the UI thread %.2f ms; blocks over 16 ms "
                "(of which the UI thread ran):",
                steps.ms.size(), pass.elapsed() / 1000.0, probe.longestMs());
    for (const auto& b : probe.blocks()) std::printf(" %.1f (%.1f)", b.ms, b.cpuMs);
    std::printf("\n");
    ThumbnailCache::instance().waitForIdle();
}

// Writes `count` captures named as the app names them into `shoot`: the
// first few hundred distinct, the rest hard links to them in turn. With
// `files` (camera-size photos), every name links to one of them in turn
// (symbolically where they lie on another file system). Returns their paths,
// none when a write failed.
QStringList writeShoot(const QString& shoot, int count, const QStringList& files, qint64* distinct,
                       qint64* averageBytes) {
    QDir().mkpath(shoot);
    const QList<QByteArray> samples = files.isEmpty() ? sampleJpegs(std::min(count, kDistinctCaptures)) : QList<QByteArray>();
    if (samples.isEmpty() && files.isEmpty()) return {};
    QStringList paths;
    qint64 sampleBytes = 0;
    for (int i = 0; i < count; ++i) {
        const QString path = shoot + QStringLiteral("/20260101-Bench-%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0'));
        if (!files.isEmpty()) {
            const QByteArray from = QFile::encodeName(files[i % files.size()]), to = QFile::encodeName(path);
            if (::link(from.constData(), to.constData()) != 0 && ::symlink(from.constData(), to.constData()) != 0) {
                std::perror("link");
                return {};
            }
            if (i < files.size()) sampleBytes += QFileInfo(path).size();
        } else if (i < samples.size()) {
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
    *distinct = files.isEmpty() ? samples.size() : std::min<qsizetype>(files.size(), count);
    *averageBytes = sampleBytes / std::max<qint64>(1, *distinct);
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
        return writeShoot(QString::fromLocal8Bit(argv[2]), n, {}, &distinct, &averageBytes).isEmpty() ? 1 : 0;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    QStringList camera;
    QString cameraFolder;
    if (!args.isEmpty() && args.front().startsWith(QLatin1String("--camera"))) {
        const QString given = args.takeFirst().mid(int(qstrlen("--camera")));
        if (given.startsWith(QLatin1Char('='))) {
            cameraFolder = given.mid(1);
            camera = kiravo::bench::folderPhotos(cameraFolder);
        } else {
            cameraFolder = kiravo::bench::cameraPhotoFolder();
            camera = kiravo::bench::cameraPhotos(cameraFolder);
        }
        if (camera.isEmpty()) {
            std::fprintf(stderr, "no camera-size JPEGs in %s\n", qPrintable(cameraFolder));
            return 1;
        }
    }
    const int count = !args.isEmpty() ? std::max(1, args[0].toInt()) : camera.isEmpty() ? 5000 : kCameraNames;
    const QSize size = args.size() > 2 ? QSize(args[1].toInt(), args[2].toInt()) : QSize(1200, 800);
    std::printf("load average at the start: %s\n", loadAverage().c_str());

    // In the temporary folder, where the camera-size photos are kept too, so
    // the names can be hard links to them.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/gallery_bench-XXXXXX"));
    if (!root.isValid()) return 1;
    const QString shoot = root.filePath(QStringLiteral("out/Bench"));
    qint64 distinct = 0;
    qint64 averageBytes = 0;
    const QStringList paths = writeShoot(shoot, count, camera, &distinct, &averageBytes);
    if (paths.isEmpty()) return 1;
    if (camera.isEmpty())
        std::printf("%d captures (%lld distinct %ux%u JPEGs of %lld KB on average) in %s; resident %.0f MB before the gallery\n",
                    count, static_cast<long long>(distinct), kiravo::transport::sim::kCaptureWidth,
                    kiravo::transport::sim::kCaptureHeight, static_cast<long long>(averageBytes / 1024),
                    qPrintable(shoot), residentMegabytes());
    else
        std::printf("%d captures (%lld distinct camera-size JPEGs of %.1f MB on average, from %s) in %s; resident %.0f MB "
                    "before the gallery\n",
                    count, static_cast<long long>(distinct), averageBytes / 1048576.0, qPrintable(cameraFolder),
                    qPrintable(shoot), residentMegabytes());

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
    // The UI thread sleeps between events, as the app's does while the
    // workers decode (processEvents with a time limit would spin it, taking
    // a core from them); a timer wakes it for the limit.
    QTimer wake;
    wake.start(5);
    while (!settled(view, width) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wake.stop();
    const double screenful = clock.nsecsElapsed() / 1e6;
    const auto [first, last] = view.grid()->shownRows();
    std::printf("open: %d photos, %d columns, first paint %.1f ms, first screenful of %d thumbnails %.1f ms (%d decodes "
                "started); resident %.0f MB\n",
                count, view.grid()->tileLayout().columns, opened, last - first + 1, screenful,
                ThumbnailCache::instance().decodesStarted(), residentMegabytes());
    // The same decodes the djpeg way, over as many threads as the cache has
    // workers, with the files as warm as they were for the gallery.
    QStringList shown;
    for (int row = first; row <= last; ++row) shown.append(view.visibleList()[row]);
    const int workers = ThumbnailCache::instance().workers();
    const double reference = turboReference(shown, workers);
    const double djpeg = djpegReference(shown, workers);
    std::printf("reference: the same %lld decodes as djpeg -scale 1/8 over %d workers at the photo workers' nice: "
                "%.1f ms in-process",
                static_cast<long long>(shown.size()), workers, reference);
    if (djpeg >= 0)
        std::printf(", %.1f ms as djpeg processes", djpeg);
    std::printf("\nfirst screenful against the reference: %.2fx", screenful / reference);
    if (djpeg >= 0) std::printf(" (%.2fx against djpeg)", screenful / djpeg);
    std::printf("; load average %s\n", loadAverage().c_str());

    scrollWhileDecoding(view, 40);
    std::printf("load average: %s\n", loadAverage().c_str());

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
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    return 0;
}
