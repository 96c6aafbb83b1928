// Every file of a folder shown through each of the app's own readers of
// photo files, for the test that watches this process's memory
// (ui/photos/photo_memory_test.cpp): the photo view (viewer, preview
// window), a thumbnail (gallery grid, filmstrip) and the histogram's small
// copy. Usage: show_photos FOLDER, under any Qt platform (offscreen will do).
//
// Prints "idle KB" once the toolkit and the camera library are up and before
// any photo is read; then, once every reader has answered, one line per file,
// "file NAME view STATE thumbnail STATUS histogram yes|no"; and last "peak KB"
// (the process's high-water mark of resident memory). Exit code 0, or 1 when
// the camera library did not load or a reader did not answer within 60 s.
#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "ui/photos/photo_image.h"
#include "ui/photos/photo_source.h"
#include "ui/photos/thumbnail_cache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

long statusKilobytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').front().toLong();
    return -1;
}

const char* stateName(PhotoImage::State state) {
    switch (state) {
        case PhotoImage::State::empty: return "empty";
        case PhotoImage::State::loading: return "loading";
        case PhotoImage::State::shown: return "shown";
        case PhotoImage::State::unreadable: return "unreadable";
    }
    return "?";
}

const char* statusName(ThumbnailCache::Status status) {
    switch (status) {
        case ThumbnailCache::Status::pending: return "pending";
        case ThumbnailCache::Status::ready: return "ready";
        case ThumbnailCache::Status::failed: return "failed";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera library: %s\n", e.what());
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    QCoreApplication::processEvents();
    std::printf("idle %ld\n", statusKilobytes("VmRSS:"));
    std::fflush(stdout);

    struct Shown {
        QString path;
        std::unique_ptr<PhotoImage> view;
        std::optional<bool> histogram;
    };
    std::vector<Shown> shown;
    for (const QString& name : names) {
        Shown s{folder.filePath(name), std::make_unique<PhotoImage>(), std::nullopt};
        s.view->resize(600, 400);
        s.view->setPath(s.path);
        s.view->show();
        ThumbnailCache::instance().get(s.path, 256);
        shown.push_back(std::move(s));
    }
    for (Shown& s : shown) {
        async::fireAndForget(
            [](Shown* target) -> QCoro::Task<> { target->histogram = (co_await decodePhoto(target->path)).has_value(); }(&s),
            "Histogram copy");
    }
    auto answered = [&] {
        for (const Shown& s : shown) {
            const auto state = s.view->state();
            const bool viewDone = state == PhotoImage::State::unreadable ||
                                  (state == PhotoImage::State::shown && !s.view->frame().isNull());
            if (!viewDone || !s.histogram ||
                ThumbnailCache::instance().get(s.path, 256).status == ThumbnailCache::Status::pending)
                return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    QTimer wake;  // the wait below looks again at least this often
    wake.start(50);
    while (!answered() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const bool done = answered();
    for (const Shown& s : shown)
        std::printf("file %s view %s thumbnail %s histogram %s\n", qPrintable(QFileInfo(s.path).fileName()),
                    stateName(s.view->state()), statusName(ThumbnailCache::instance().get(s.path, 256).status),
                    s.histogram.value_or(false) ? "yes" : "no");
    std::printf("peak %ld\n", statusKilobytes("VmHWM:"));
    std::fflush(stdout);
    return done ? 0 : 1;
}
