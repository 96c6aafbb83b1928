#include "ui/photos/thumbnail_cache.h"

#include "base/async.h"
#include "base/heap_bytes.h"
#include "base/heap_trim.h"
#include "ui/photos/photo_source.h"
#include "ui/photos/picture_pages.h"

#include <QCoroFuture>
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Runs on a worker thread, through the photo view's decoder: the EXIF
// orientation honoured, the width bound on the upright picture, the JPEG
// decoder's own reductions used.
QImage decodeThumbnail(const QString& path, const QByteArray& bytes, int width) {
    PhotoSource source{path, bytes.isEmpty() ? std::nullopt : std::optional<QByteArray>(bytes)};
    DecodeRequest request;
    request.cacheWidth = width;
    QImage image = decodeScaled(source, request).image;
    if (image.isNull()) return {};
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

// RAW previews through the photo view's cache, so the viewer, the grid and
// the filmstrip share one extraction.
QCoro::Task<std::optional<QByteArray>> sharedPreview(const QString& path) {
    QFuture<std::optional<QByteArray>> pending = PreviewCache::instance().get(path);
    co_return co_await pending;
}

}  // namespace

ThumbnailCache& ThumbnailCache::instance() {
    static QPointer<ThumbnailCache> cache;
    if (!cache) cache = new ThumbnailCache(QCoreApplication::instance());
    return *cache;
}

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent), loader_(sharedPreview) {
    connect(&developer_, &ThumbnailDeveloper::moreReady, this, [this] { emit ready(QString()); });
    pool_.setMaxThreadCount(workersFor(QThread::idealThreadCount()));
    // Kept for the run, as the photo workers are (photoWorkers()).
    pool_.setExpiryTimeout(-1);
    clock_.start();
    setClock({});
}

int ThumbnailCache::workersFor(int cores) { return std::max(1, cores - 1); }

void ThumbnailCache::setWorkers(int workers) {
    pool_.setMaxThreadCount(workers > 0 ? workers : workersFor(QThread::idealThreadCount()));
    pump();
}

ThumbnailCache::~ThumbnailCache() {
    // Work not yet started is dropped; results of running decodes are
    // posted to this object and go with it.
    pool_.clear();
    pool_.waitForDone();
}

void ThumbnailCache::forgetChanged(const QString& path, const FileStamp& now) {
    const QList<int> widths = widths_.value(path);
    for (int width : widths) {
        const QString k = key(path, width);
        auto it = entries_.find(k);
        if (it == entries_.end() || it->stamp == now || (it->status == Status::pending && it->started)) continue;
        developer_.forget(k);
        take(k);
    }
}

ThumbnailCache::Thumbnail ThumbnailCache::get(const QString& path, int width, const DevelopSettings* look) {
    const qint64 now = now_();
    const FileStamp stamp = FileStamp::of(path);
    if (widths_.contains(path)) forgetChanged(path, stamp);
    auto answer = [&](const QString& k, Entry& e) -> Thumbnail {
        noteAsked(e, now);
        if (look && e.status == Status::ready) return {e.status, developer_.developed(k, e.image, *look)};
        return {e.status, e.image};
    };
    const QString exact = key(path, width);
    auto it = entries_.find(exact);
    if (it != entries_.end()) return answer(exact, *it);
    // Another width of the same photo serves when it has at least as many
    // pixels (or the whole photo), or will have; a file that could not be
    // decoded at one width cannot at another.
    for (int other : widths_.value(path)) {
        const QString k = key(path, other);
        Entry& e = entries_[k];
        const bool wholePhoto = e.status == Status::ready && e.image.width() < other;
        if (e.status == Status::failed || wholePhoto || other >= width) return answer(k, e);
    }
    Entry entry;
    entry.path = path;
    entry.stamp = stamp;
    entry.width = width;
    noteAsked(entry, now);
    bytes_ += cost(exact, entry);
    entries_.insert(exact, entry);
    widths_[path].append(width);
    evict(exact);
    pump();
    return {};
}

void ThumbnailCache::noteAsked(Entry& entry, qint64 now) {
    if (!turnOpen_) {
        // Every request until control returns to the event loop is of one
        // paint.
        ++turn_;
        turnOpen_ = true;
        QMetaObject::invokeMethod(this, [this] { turnOpen_ = false; }, Qt::QueuedConnection);
    }
    entry.lastUse = now;
    entry.turn = turn_;
    entry.order = ++asked_;
}

qint64 ThumbnailCache::cost(const QString& key, const Entry& entry) {
    // The path is shared by the entry and the list of its widths.
    return picture_pages::bytesOf(entry.image) + heap::bytesOf(key) + heap::bytesOf(entry.path) + qint64(sizeof(Entry)) +
           2 * heap::kEntryOverhead;
}

ThumbnailCache::Entry ThumbnailCache::take(const QString& k) {
    bytes_ -= cost(k, entries_.value(k));
    Entry entry = entries_.take(k);
    auto w = widths_.find(entry.path);
    if (w != widths_.end()) {
        w->removeOne(entry.width);
        if (w->isEmpty()) widths_.erase(w);
    }
    return entry;
}

void ThumbnailCache::pump() {
    // One more decode queued behind each running one: a worker that ends
    // goes straight on to the next without waiting for the UI thread (busy
    // painting what came in) to hand it one.
    const int workers = 2 * pool_.maxThreadCount();
    const qint64 now = now_();
    while (running_ < workers) {
        // The first request of the latest paint not yet started; stale ones
        // are dropped and their views told, so one still in sight asks
        // again.
        QString best;
        const Entry* bestEntry = nullptr;
        QStringList stale;
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
            if (it->status != Status::pending || it->started) continue;
            if (now - it->lastUse > kStaleMs) {
                stale.append(it.key());
            } else if (!bestEntry || it->turn > bestEntry->turn ||
                       (it->turn == bestEntry->turn && it->order < bestEntry->order)) {
                bestEntry = &*it;
                best = it.key();
            }
        }
        for (const QString& k : stale) emit ready(take(k).path);
        if (best.isEmpty()) return;
        start(best, entries_[best]);
    }
}

void ThumbnailCache::start(const QString& key, Entry& entry) {
    entry.started = true;
    ++running_;
    ++decodes_;
    if (decodesDirectly(entry.path))
        decode(key, entry.path, {}, entry.width);
    else
        async::fireAndForget(loadPreview(key, entry.path, entry.width, generation_), "Thumbnail preview");
}

void ThumbnailCache::decode(const QString& key, const QString& path, QByteArray bytes, int width) {
    const quint64 generation = generation_;
    // The destructor waits for the pool, so `this` outlives every worker;
    // a result posted while it goes is dropped with its event.
    pool_.start([this, key, path, bytes = std::move(bytes), width, generation] {
        runBelowTheUiThread();
        // Kept in pages of its own (picture_pages.h): what it leaves in
        // this worker's heap is the decode's, which the next one reuses.
        picture_pages::Pages pages(decodeThumbnail(path, bytes, width));
        QMetaObject::invokeMethod(
            this, [this, key, generation, pages = std::move(pages)]() mutable { finish(key, generation, pages.take()); },
            Qt::QueuedConnection);
    });
}

QCoro::Task<> ThumbnailCache::loadPreview(QString key, QString path, int width, quint64 generation) {
    QPointer<ThumbnailCache> self(this);
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await loader_(path);
    } catch (const std::exception&) {
        bytes.reset();  // shown as the file that cannot be read
    }
    if (!self) co_return;
    if (!bytes || bytes->isEmpty() || generation != generation_) {
        finish(key, generation, QImage());
        co_return;
    }
    decode(key, path, std::move(*bytes), width);
}

void ThumbnailCache::finish(const QString& key, quint64 generation, QImage image) {
    --running_;
    auto it = entries_.find(key);
    if (generation == generation_ && it != entries_.end()) {
        bytes_ -= cost(key, *it);
        it->status = image.isNull() ? Status::failed : Status::ready;
        it->image = std::move(image);
        bytes_ += cost(key, *it);
        const QString path = it->path;
        evict(key);
        it = entries_.find(key);
        if (it != entries_.end() && bytes_ > budget_ && !it->image.isNull()) {
            // Alone more than the budget holds: not kept.
            bytes_ -= cost(key, *it);
            it->status = Status::failed;
            it->image = QImage();
            bytes_ += cost(key, *it);
        }
        emit ready(path);
    }
    pump();
}

void ThumbnailCache::evict(const QString& keep) {
    if (bytes_ <= budget_) return;
    const qint64 before = bytes_;
    std::vector<std::pair<qint64, QString>> order;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        if (it.key() != keep) order.emplace_back(it->lastUse, it.key());
    std::sort(order.begin(), order.end());
    for (const auto& [lastUse, k] : order) {
        if (bytes_ <= budget_) break;
        // A request dropped before its answer: its views are told, so one
        // still in sight asks again; work under way is dropped when it ends.
        const Entry gone = take(k);
        developer_.forget(k);
        if (gone.status == Status::pending) emit ready(gone.path);
    }
    heap::released(before - bytes_);
}

void ThumbnailCache::setBudget(qint64 bytes) {
    budget_ = bytes;
    evict(QString());
}

void ThumbnailCache::setLoader(Loader loader) {
    loader_ = loader ? std::move(loader) : Loader(sharedPreview);
    clear();
}

void ThumbnailCache::setClock(std::function<qint64()> now) {
    now_ = now ? std::move(now) : std::function<qint64()>([this] { return clock_.elapsed(); });
}

void ThumbnailCache::clear() {
    ++generation_;
    entries_.clear();
    widths_.clear();
    developer_.clear();
    heap::released(std::exchange(bytes_, 0));
}

void ThumbnailCache::waitForIdle() {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(20000);
    while (running_ > 0 && limit.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
}
