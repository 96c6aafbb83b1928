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
#include <QTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QXmlStreamReader>

#include <algorithm>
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

// The first and last row whose place lies in the view's viewport, found by
// halving: the rows of the program's views (lists, grids, strips) follow one
// another along one direction, down or across, so a list of thousands costs
// a few dozen places, not one each. {0, -1} when none is in sight.
std::pair<int, int> rowsInSight(const QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    const int rows = model->rowCount();
    if (rows == 0) return {0, -1};
    const QRect shown = view->viewport()->rect();
    const QRect firstPlace = view->visualRect(model->index(0, 0));
    const QRect lastPlace = view->visualRect(model->index(rows - 1, 0));
    const bool across = std::abs(lastPlace.x() - firstPlace.x()) > std::abs(lastPlace.y() - firstPlace.y());
    auto start = [across](const QRect& r) { return across ? r.left() : r.top(); };
    auto end = [across](const QRect& r) { return across ? r.right() : r.bottom(); };
    // The first row that ends at or after the viewport's start.
    int low = 0, high = rows;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (end(view->visualRect(model->index(middle, 0))) < start(shown)) low = middle + 1;
        else high = middle;
    }
    int last = low;
    while (last < rows && start(view->visualRect(model->index(last, 0))) <= end(shown)) ++last;
    return {low, last - 1};
}

QJsonObject describe(const QWidget* w) {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    QJsonObject o{
        // The same widget under the same id from one snapshot to the next.
        {"id", QString::number(quintptr(w), 16)},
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
        QJsonArray items;
        const auto [first, last] = rowsInSight(view);
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            const QRect r = view->visualRect(index);
            if (!r.intersects(view->viewport()->rect())) continue;
            const QPoint at = view->viewport()->mapToGlobal(r.topLeft());
            items.append(QJsonObject{{"view", o["id"]},
                                     {"row", row},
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

}  // namespace

// The widgets at `at` on the screen, from the topmost one that shows there
// (one that lets the mouse through included) up to its window, by id.
QJsonArray widgetsAt(const QPoint& at) {
    QJsonArray chain;
    QWidget* top = QApplication::topLevelAt(at);
    if (!top) return chain;
    QWidget* w = top;
    for (bool deeper = true; deeper;) {
        deeper = false;
        const QObjectList& children = w->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            auto* child = qobject_cast<QWidget*>(*it);
            if (!child || child->isWindow() || !child->isVisible()) continue;
            if (!child->rect().contains(child->mapFromGlobal(at))) continue;
            w = child;
            deeper = true;
            break;
        }
    }
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) chain.append(QString::number(quintptr(w), 16));
    return chain;
}

QByteArray snapshot(std::optional<QPoint> pointer) {
    QJsonArray windows;
    QJsonArray widgets;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        QJsonObject window = describe(top);
        window["title"] = top->windowTitle();
        window["active"] = top->isActiveWindow();
        window["minimized"] = top->isMinimized();
        // The windows under a modal one are handed no input.
        window["modal"] = top->isModal();
        window["background"] = top->palette().window().color().name();
        windows.append(window);
    }
    for (QWidget* w : QApplication::allWidgets()) {
        if (!w->isVisible() || w->isWindow()) continue;
        QJsonObject o = describe(w);
        if (o.contains("name") || o.contains("text") || o.contains("tooltip")) widgets.append(o);
    }
    QJsonObject all{{"windows", windows}, {"widgets", widgets}, {"caches", caches()}};
    // Only for the memory benchmark: its figures move at every snapshot, so
    // with them every look would be a change.
    static const bool withMalloc = qEnvironmentVariableIsSet("KIRAVO_E2E_MALLOC");
    if (withMalloc) {
        all["malloc"] = mallocHeld();
        all["arenas"] = mallocArenas();
        all["shownPhotos"] = shownPhotos();
    }
    // Also one that carries no text, name or tooltip, and is not listed.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->isVisible()) all["focus"] = describe(focus);
    if (pointer) all["pointer"] = QJsonObject{{"x", pointer->x()}, {"y", pointer->y()}, {"under", widgetsAt(*pointer)}};
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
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

bool writeState(const QString& path) { return writeSnapshot(path, snapshot()); }

SnapshotWriter::SnapshotWriter(QString path, Write write)
    : path_(std::move(path)), write_(write ? std::move(write) : Write(writeSnapshot)),
      thread_([this] { run(); }) {}

SnapshotWriter::~SnapshotWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SnapshotWriter::post(QByteArray data) {
    {
        std::lock_guard lock(mutex_);
        // A snapshot not yet written is out of date: only the newest counts.
        pending_ = std::move(data);
    }
    wake_.notify_one();
}

void SnapshotWriter::waitUntilWritten() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !pending_ && !writing_; });
}

void SnapshotWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || ending_; });
        if (!pending_) return;  // ending, with everything written
        const QByteArray data = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        lock.unlock();
        // A snapshot that cannot be written is skipped; the next one tries again.
        (void)write_(path_, data);
        lock.lock();
        writing_ = false;
        idle_.notify_all();
    }
}

namespace {

// Events after which what is shown may differ: the paint that any change of
// a text, a state or a colour asks for, a widget shown, hidden, moved or
// resized, the focus, the active window.
bool mayChangeWhatIsShown(QEvent::Type type) {
    switch (type) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
    case QEvent::WindowTitleChange:
    case QEvent::ToolTipChange:
    case QEvent::PaletteChange:
        return true;
    default:
        return false;
    }
}

}  // namespace

SnapshotHook::SnapshotHook(const QString& path, QObject* parent, SnapshotWriter::Write write)
    : QObject(parent), writer_(path, std::move(write)) {
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    connect(&due_, &QTimer::timeout, this, &SnapshotHook::take);
    heartbeat_.setInterval(kHeartbeat);
    connect(&heartbeat_, &QTimer::timeout, this, [this] { changed(); });
    heartbeat_.start();
    qApp->installEventFilter(this);
    changed();
}

SnapshotHook::~SnapshotHook() {
    // Destroyed with the application object, which by then is no longer
    // the instance, and no longer delivers events.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool SnapshotHook::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Enter:
        // Seen first by the window it came to, whether a widget takes it or not.
        if (const auto* mouse = dynamic_cast<const QSinglePointEvent*>(event)) {
            const QPoint at = mouse->globalPosition().toPoint();
            if (pointer_ != at) {
                pointer_ = at;
                changed();
            }
        }
        break;
    default:
        if (mayChangeWhatIsShown(event->type()) && watched->isWidgetType()) changed();
    }
    return QObject::eventFilter(watched, event);
}

void SnapshotHook::changed() {
    if (due_.isActive()) return;
    // Soon after the first change, then no more often than every interval:
    // a view that repaints all the time (live view) is not described at
    // every frame.
    const qint64 since = sinceTaken_.isValid() ? sinceTaken_.elapsed() : kInterval.count();
    due_.start(std::max<qint64>(kSettle.count(), kInterval.count() - since));
}

void SnapshotHook::take() {
    QElapsedTimer made;
    made.start();
    QByteArray data = snapshot(pointer_);
    sinceTaken_.start();
    longestMs_ = std::max(longestMs_, double(made.nsecsElapsed()) / 1e6);
    ++taken_;
    if (data == last_) return;  // nothing shown changed
    last_ = data;
    writer_.post(std::move(data));
}

void startIfAsked() {
    const QString path = qEnvironmentVariable("KIRAVO_E2E_STATE");
    if (path.isEmpty()) return;
    new SnapshotHook(path, qApp);
}

}  // namespace e2e
