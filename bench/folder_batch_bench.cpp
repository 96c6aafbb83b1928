// A batch of camera-size JPEGs landing in the watched shoot folder (a card
// copied in, a second body's files) while the photos are on screen, and the
// UI thread's longest block meanwhile: from the first file written until
// every file is listed, the thumbnails in sight and the viewer's photo are
// in, and a quiet second after that (work left over counts too).
//
// The files are copied the way `cp` copies them: each one created under its
// own name and written in 128 KiB pieces, one after the other at full speed
// from another thread, so the folder's watch sees files still being written.
// The folder is listed by the camera library built here, as in the app; the
// watch is the app's own (inotify).
//
// Two screens, one after the other in every run, so both share the load:
//   gallery  the gallery grid, 1200 x 800;
//   viewer   the viewer over the filmstrip, 1200 x 800, the newest photo
//            selected as each listing comes (the shoot's one earlier photo
//            is selected when the batch starts).
// Each run is a fresh process (this program started again with --run) on an
// Xvfb of its own with Mesa's software GL, started as the app starts: no
// develop program yet, made once a view first asks for it, and no worker
// threads yet. Target: no block over 50 ms.
//
// The photos: 200 distinct 6000 x 4000 JPEGs (about 8 MB each), made once
// into a folder under the temporary folder (KIRAVO_BENCH_CACHE to put it
// elsewhere), or every .jpg of a folder given with --camera=DIR.
//
// Usage: folder_batch_bench [--camera=DIR] [files per batch] [runs]
#include "../tests/app/support/xvfb_server.h"
#include "camera_photos.h"
#include "event_loop_wait.h"
#include "load_average.h"
#include "resident_memory.h"
#include "ui_block_probe.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "bridge_client/camera_bridge.h"
#include "develop/develop_shader.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/preferences.h"
#include "state/tether_controller.h"
#include "state/tether_folder_watch.h"
#include "ui/gallery/filmstrip.h"
#include "ui/gallery/gallery.h"
#include "ui/gallery/viewer.h"
#include "ui/photos/photo_image.h"
#include "ui/photos/thumbnail_cache.h"
#include "ui/photos/tile_pictures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using kiravo::bench::waitUntil;

// Copies `files` into `folder` as `cp` does, on a thread of its own.
class Copier {
public:
    Copier(QStringList files, QString folder) : files_(std::move(files)), folder_(std::move(folder)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Copier() { thread_.join(); }
    bool done() const { return done_; }
    bool failed() const { return failed_; }
    double seconds() const { return seconds_; }

private:
    void run() {
        QElapsedTimer clock;
        clock.start();
        std::vector<char> piece(128 * 1024);
        for (const QString& from : files_) {
            QFile in(from);
            QFile out(folder_ + QLatin1Char('/') + QFileInfo(from).fileName());
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
                failed_ = true;
                break;
            }
            for (qint64 n; (n = in.read(piece.data(), qint64(piece.size()))) > 0;)
                if (out.write(piece.data(), n) != n) failed_ = true;
        }
        seconds_ = clock.nsecsElapsed() / 1e9;
        done_ = true;
    }

    QStringList files_;
    QString folder_;
    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    std::atomic<double> seconds_{0};
    std::thread thread_;
};

// Everything in sight of a tile view has its thumbnail (or its failure).
bool tilesSettled(TileView& tiles, int width) {
    const auto [first, last] = tiles.shownRows();
    for (int row = first; row <= last; ++row)
        if (ThumbnailCache::instance().get(tiles.photoModel()->path(row), width).status ==
            ThumbnailCache::Status::pending)
            return false;
    return true;
}

struct Result {
    double longest = 0;
    std::vector<kiravo::bench::UiBlockProbe::Block> blocks;
    double copySeconds = 0;
    double settledSeconds = 0;
    bool complete = false;
};

// One batch into an empty shoot folder with `screen` on show.
Result land(const QString& screen, const QStringList& batch) {
    Result result;
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/folder_batch_bench-XXXXXX"));
    if (!root.isValid()) return result;
    ThumbnailCache::instance().clear();
    TilePictures::instance().clear();
    MemoryPreferenceStore prefs;
    prefs.setValue(QStringLiteral("outputDir"), root.filePath(QStringLiteral("out")));
    prefs.setValue(QStringLiteral("shootName"), QStringLiteral("Batch"));
    NativeCameraBridge bridge;
    SystemFolderWatcher watcher;
    TetherController tether(bridge, prefs, &watcher);
    tether.setTempBase(root.filePath(QStringLiteral("state")));
    async::waitFor(tether.init());
    const QString shoot = tether.shootDir();
    // The shoot's newest photo is selected, so the viewer follows the
    // newest file of each listing.
    if (!QFile::copy(batch.front(), shoot + QStringLiteral("/0000-earlier.jpg"))) return result;
    async::waitFor(tether.reloadPhotos());
    DevelopController develop(&prefs);
    GalleryController gallery(&prefs);
    async::waitFor(gallery.init());

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    TileView* tiles = nullptr;
    int width = 0;
    Viewer* viewer = nullptr;
    if (screen == QLatin1String("gallery")) {
        gallery.toggleOpen();
        auto* view = new GalleryView(tether, gallery, develop, &window);
        column->addWidget(view);
        tiles = view->grid();
        width = GalleryView::decodeWidth(gallery.tileSize() * window.devicePixelRatioF());
    } else {
        viewer = new Viewer(tether, develop, {}, &window);
        auto* strip = new Filmstrip(tether, develop, 100, &window);
        column->addWidget(viewer, 1);
        column->addWidget(strip);
        tiles = strip->findChild<TileView*>();
        width = Filmstrip::kDecodeWidth;
    }
    window.resize(1200, 800);
    window.show();
    waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000, 20);
    waitUntil([] { return false; }, 300, 20);

    kiravo::bench::UiBlockProbe probe(std::chrono::milliseconds(2), 16);
    probe.start();
    QElapsedTimer clock;
    clock.start();
    const qsizetype expected = batch.size() + 1;
    auto shown = [&] {
        if (tether.photos().size() != expected || !tiles || !tilesSettled(*tiles, width)) return false;
        if (!viewer) return true;
        auto* photo = viewer->findChild<PhotoImage*>();
        return photo && photo->path() == tether.selectedPhoto() && photo->state() == PhotoImage::State::shown &&
               !photo->frame().isNull();
    };
    {
        Copier copier(batch, shoot);
        result.complete = waitUntil([&] { return copier.done() && shown(); }, 120000, 20);
        result.copySeconds = copier.seconds();
        if (copier.failed()) result.complete = false;
    }
    result.settledSeconds = clock.nsecsElapsed() / 1e9;
    waitUntil([] { return false; }, 1000, 20);
    probe.stop();
    result.longest = probe.longestMs();
    result.blocks = probe.blocks();
    ThumbnailCache::instance().waitForIdle();
    return result;
}

// One batch in this process, on its own X server; prints one RESULT line.
int runOnce(const QString& screen, const QString& folder, int files) {
    auto server = kiravo::testing::XvfbServer::startInUse();
    if (!server) return 1;
    int argc = 1;
    char name[] = "folder_batch_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // As start-up leaves it once the window is on screen.
    DevelopShader::expectLoad();
    DevelopShader::loadOnFirstUse();
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera library: %s\n", e.what());
        return 1;
    }
    const QStringList batch = kiravo::bench::folderPhotos(folder).mid(0, files);
    const Result r = land(screen, batch);
    std::printf("  %-7s longest block %7.1f ms; copied in %.1f s, all on screen after %.1f s%s; resident %.0f MB; load %s\n",
                qPrintable(screen), r.longest, r.copySeconds, r.settledSeconds, r.complete ? "" : " (NOT ALL SHOWN)",
                residentMegabytes(), qPrintable(kiravo::bench::loadAverage()));
    for (const auto& b : r.blocks) std::printf("      block of %6.1f ms ending at %7.1f ms\n", b.ms, b.endedMs);
    std::printf("RESULT %.1f %d\n", r.longest, r.complete ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("KIRAVO_BRIDGE_LIB_DIR")) qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_BRIDGE_LIB_DIR);
    qputenv("KIRAVO_LOG", "warn");
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));

    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString folder = kiravo::bench::cameraPhotoFolder();
    QStringList photos;
    if (!args.isEmpty() && args.front().startsWith(QLatin1String("--camera="))) {
        folder = args.takeFirst().mid(int(qstrlen("--camera=")));
        photos = kiravo::bench::folderPhotos(folder);
    } else {
        photos = kiravo::bench::cameraPhotos(folder);
    }
    if (photos.isEmpty()) {
        std::fprintf(stderr, "no camera-size JPEGs in %s\n", qPrintable(folder));
        return 1;
    }
    const int files = args.size() > 0 ? std::clamp(args[0].toInt(), 1, int(photos.size())) : int(photos.size());
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    std::printf("%d camera-size JPEGs from %s per batch, %d runs; load average at the start: %s\n", files,
                qPrintable(folder), runs, qPrintable(kiravo::bench::loadAverage()));
    std::fflush(stdout);

    const QStringList screens{QStringLiteral("gallery"), QStringLiteral("viewer")};
    std::vector<std::vector<double>> longest(screens.size());
    bool incomplete = false;
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < screens.size(); ++k) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--run"), screens[k], folder, QString::number(files)});
            if (!child.waitForFinished(300000) || child.exitCode() != 0) {
                std::fprintf(stderr, "run %d of %s failed\n", run + 1, qPrintable(screens[k]));
                return 1;
            }
            std::printf("run %d:\n", run + 1);
            for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
                if (line.startsWith("RESULT ")) {
                    const QList<QByteArray> words = line.split(' ');
                    longest[k].push_back(words.value(1).toDouble());
                    incomplete |= words.value(2) != "1";
                } else if (!line.isEmpty()) {
                    std::printf("%s\n", line.constData());
                }
            }
            std::fflush(stdout);
        }
    }
    std::printf("\nlongest block over %d runs (load average %s):\n", runs, qPrintable(kiravo::bench::loadAverage()));
    for (int k = 0; k < screens.size(); ++k) {
        std::vector<double> v = longest[k];
        std::sort(v.begin(), v.end());
        if (v.empty()) continue;
        std::printf("  %-7s max %7.1f ms, median %7.1f ms\n", qPrintable(screens[k]), v.back(), v[v.size() / 2]);
    }
    return incomplete ? 2 : 0;
}
