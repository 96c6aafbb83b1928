#include "ui/shell/e2e_hook.h"

#include "base/heap_bytes.h"
#include "develop/luts.h"
#include "ui/photos/photo_image.h"
#include "ui/photos/photo_source.h"
#include "ui/photos/picture_pages.h"
#include "ui/photos/thumbnail_cache.h"
#include "ui/photos/tile_pictures.h"
#include "ui/presets/preset_thumbnails.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace e2e {
namespace {

QString shownText(const QWidget* w) {
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    // A password (or any field that hides what is typed) shows no text.
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
    return {};
}

QJsonObject describe(const QWidget* w) {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    QJsonObject o{
        {"class", QString::fromLatin1(w->metaObject()->className())},
        {"x", origin.x()},
        {"y", origin.y()},
        {"w", w->width()},
        {"h", w->height()},
        {"enabled", w->isEnabled()},
    };
    if (!w->objectName().isEmpty()) o["name"] = w->objectName();
    if (const QString text = shownText(w); !text.isEmpty()) o["text"] = text;
    if (!w->toolTip().isEmpty()) o["tooltip"] = w->toolTip();
    if (auto* edit = qobject_cast<const QLineEdit*>(w); edit && !edit->placeholderText().isEmpty())
        o["placeholder"] = edit->placeholderText();
    if (auto* button = qobject_cast<const QAbstractButton*>(w); button && button->isCheckable())
        o["checked"] = button->isChecked();
    if (w->hasFocus()) o["focus"] = true;
    if (auto* view = qobject_cast<const QAbstractItemView*>(w); view && view->model()) {
        // The rows in sight, with their text and place on the screen.
        // From the row at the top left on, until one lies below the bottom
        // or right of the right edge (a strip that does not wrap):
        // asking every row of a list of thousands where it is held the UI
        // thread several milliseconds at every snapshot, which the
        // benchmarks that drive the program through this hook counted as
        // the program's.
        QJsonArray items;
        const QRect shown = view->viewport()->rect();
        const QModelIndex top = view->indexAt(shown.topLeft() + QPoint(1, 1));
        for (int row = top.isValid() ? top.row() : 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            const QRect r = view->visualRect(index);
            if (r.top() > shown.bottom() || r.left() > shown.right()) break;
            if (!r.intersects(shown)) continue;
            const QPoint at = view->viewport()->mapToGlobal(r.topLeft());
            items.append(QJsonObject{{"row", row},
                                     {"text", index.data(Qt::DisplayRole).toString()},
                                     {"x", at.x()},
                                     {"y", at.y()},
                                     {"w", r.width()},
                                     {"h", r.height()}});
        }
        o["items"] = items;
        o["rows"] = view->model()->rowCount();
    }
    return o;
}

// Every byte of `data` into `fd`; false on a write error.
bool writeAll(int fd, const QByteArray& data) {
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// What the caches that grow with a shoot hold, in the bytes each counts
// against its budget, for the memory benchmark.
QJsonObject caches() {
    const ThumbnailCache& thumbnails = ThumbnailCache::instance();
    const TilePictures& tiles = TilePictures::instance();
    return QJsonObject{
        {"thumbnails", QJsonObject{{"bytes", double(thumbnails.bytes())},
                                   {"budget", double(thumbnails.budget())},
                                   {"entries", thumbnails.size()}}},
        {"tilePictures", QJsonObject{{"bytes", double(tiles.bytes())}, {"budget", double(tiles.budget())}}},
        {"presetThumbnails",
         QJsonObject{{"bytes", double(PresetThumbnails::cachedBytes())}, {"budget", double(PresetThumbnails::cacheBytes)}}},
        {"parsedLuts", QJsonObject{{"bytes", double(LutStore::cachedBytes())}, {"budget", double(LutStore::kCacheBudget)}}},
        {"rawPreviews", QJsonObject{{"entries", int(PreviewCache::instance().paths().size())},
                                    {"limit", PreviewCache::limit}}},
    };
}

// What malloc holds, for the memory benchmark: bytes handed out and still in
// use, bytes freed but kept by its arenas (returned only by a trim), and
// blocks mapped on their own (above the mmap threshold); beside it, the
// cached pictures' own mappings.
QJsonObject mallocHeld() {
#ifdef __GLIBC__
    const struct mallinfo2 m = ::mallinfo2();
    const picture_pages::Held pages = picture_pages::held();
    return QJsonObject{{"inUse", double(m.uordblks)}, {"freeKept", double(m.fordblks)},
                       {"mapped", double(m.hblkhd)}, {"mappedBlocks", double(m.hblks)},
                       {"pictureMappings", double(pages.bytes)}, {"pictureMappingCount", double(pages.pictures)}};
#else
    return {};
#endif
}

// What each of malloc's arenas holds, from malloc_info: the main arena's and
// each thread arena's bytes taken from the system and freed but kept (some
// of those are no longer resident: a trim hands back the whole free pages
// and keeps them counted as free), in how many free chunks, and the bytes
// of those under a page (resident whatever a trim does, as are the partial
// pages at both ends of each larger one).
QJsonArray mallocArenas() {
#ifdef __GLIBC__
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return {};
    const int failed = ::malloc_info(0, out);
    std::fclose(out);
    const QByteArray xml(text, qsizetype(size));
    std::free(text);
    if (failed) return {};
    QJsonArray arenas;
    QJsonObject arena;
    double freeBytes = 0, chunks = 0, small = 0;
    int depth = 0;  // of <heap>: its own <total> and <system>, not the sums at the end
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const auto a = reader.attributes();
            if (name == u"heap") {
                depth = 1;
                arena = QJsonObject{{"nr", a.value(QLatin1String("nr")).toInt()}};
                freeBytes = chunks = small = 0;
            } else if (depth == 1 && name == u"total" && a.value(QLatin1String("type")) != u"mmap") {
                freeBytes += a.value(QLatin1String("size")).toDouble();
                chunks += a.value(QLatin1String("count")).toDouble();
            } else if (depth == 1 && (name == u"size" || name == u"unsorted") &&
                       a.value(QLatin1String("to")).toDouble() < 4096) {
                small += a.value(QLatin1String("total")).toDouble();
            } else if (depth == 1 && name == u"system" && a.value(QLatin1String("type")) == u"current") {
                arena["system"] = a.value(QLatin1String("size")).toDouble();
            }
        } else if (reader.isEndElement() && reader.name() == u"heap") {
            arena["free"] = freeBytes;
            arena["chunks"] = chunks;
            arena["small"] = small;
            arenas.append(arena);
            depth = 0;
        }
    }
    return arenas;
#else
    return {};
#endif
}

// The photos the views show: each decoded picture and the frame made from
// it, for the memory benchmark.
QJsonObject shownPhotos() {
    qint64 bytes = 0;
    int views = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (const PhotoImage* view : top->findChildren<PhotoImage*>()) {
            const QImage& decoded = view->decoded();
            const QImage& frame = view->frame();
            if (decoded.isNull() && frame.isNull()) continue;
            ++views;
            bytes += heap::bytesOf(decoded);
            if (frame.cacheKey() != decoded.cacheKey()) bytes += heap::bytesOf(frame);
        }
    return QJsonObject{{"bytes", double(bytes)}, {"views", views}};
}

// What the windows show now, as the file holds it.
QByteArray snapshot() {
    QJsonArray windows;
    QJsonArray widgets;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        QJsonObject window = describe(top);
        window["title"] = top->windowTitle();
        window["active"] = top->isActiveWindow();
        window["minimized"] = top->isMinimized();
        window["background"] = top->palette().window().color().name();
        windows.append(window);
    }
    for (QWidget* w : QApplication::allWidgets()) {
        if (!w->isVisible() || w->isWindow()) continue;
        QJsonObject o = describe(w);
        if (o.contains("name") || o.contains("text") || o.contains("tooltip")) widgets.append(o);
    }
    return QJsonDocument(QJsonObject{{"windows", windows}, {"widgets", widgets}, {"caches", caches()}, {"malloc", mallocHeld()},
                                      {"arenas", mallocArenas()}, {"shownPhotos", shownPhotos()}})
        .toJson(QJsonDocument::Compact);
}

bool writeSnapshot(const QString& path, const QByteArray& data) {
    // mkstemp creates the file new with mode 0600, so the snapshot is never
    // readable by others, not even for a moment; the rename puts it in place
    // whole, for a reader that polls.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = writeAll(fd, data);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

}  // namespace

bool writeState(const QString& path) { return writeSnapshot(path, snapshot()); }

void startIfAsked() {
    const QString path = qEnvironmentVariable("KIRAVO_E2E_STATE");
    if (path.isEmpty()) return;
    // The widgets are read on the UI thread; the file is written on a
    // thread of its own. Putting it in place replaces the one before, and
    // letting that one go can wait on the disk for a quarter of a second
    // while the program writes a large file: on the UI thread that wait
    // was counted as the program's by the benchmarks that drive it. A
    // snapshot taken while the last one is still being written is dropped.
    auto* writer = new QThreadPool(qApp);
    writer->setMaxThreadCount(1);
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [path, writer] {
        if (writer->activeThreadCount() > 0) return;
        writer->start([path, data = snapshot()] { writeSnapshot(path, data); });
    });
    timer->start(150);
}

}  // namespace e2e
