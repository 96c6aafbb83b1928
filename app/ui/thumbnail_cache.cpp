#include "ui/thumbnail_cache.h"

#include "bridge_client/bridge_client.h"
#include "state/async.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool decodedDirectly(const QString& path) {
    const QString ext = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("png");
}

// Runs on a worker thread. The EXIF orientation is honoured; the width
// bound applies to the upright picture.
QImage decodeThumbnail(const QString& path, const QByteArray& bytes, int width) {
    QBuffer buffer;
    QImageReader reader;
    if (bytes.isEmpty()) {
        reader.setFileName(path);
    } else {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    }
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && width > 0) {
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize upright = turned ? stored.transposed() : stored;
        if (upright.width() > width) {
            const QSize target(width, std::max(1, int(std::lround(double(upright.height()) * width / upright.width()))));
            reader.setScaledSize(turned ? target.transposed() : target);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

QCoro::Task<std::optional<QByteArray>> bridgePreview(const QString& path) { return bridge::loadPreview(path); }

}  // namespace

ThumbnailCache& ThumbnailCache::instance() {
    static QPointer<ThumbnailCache> cache;
    if (!cache) cache = new ThumbnailCache(QCoreApplication::instance());
    return *cache;
}

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent), loader_(bridgePreview) {
    // Leave cores to the UI thread, the camera session and the develop work.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 3));
    clock_.start();
    setClock({});
    sweep_.setSingleShot(true);
    sweep_.setInterval(kPinnedMs);
    connect(&sweep_, &QTimer::timeout, this, &ThumbnailCache::evict);
}

ThumbnailCache::~ThumbnailCache() {
    // Work not yet started is dropped; results of running decodes are
    // posted to this object and go with it.
    pool_.clear();
    pool_.waitForDone();
}

ThumbnailCache::Thumbnail ThumbnailCache::get(const QString& path, int width) {
    const qint64 now = now_();
    auto it = entries_.find(key(path, width));
    if (it != entries_.end()) {
        it->lastUse = now;
        return {it->status, it->image};
    }
    // Another width of the same photo serves when it has at least as many
    // pixels (or the whole photo), or will have; a file that could not be
    // decoded at one width cannot at another.
    for (int other : widths_.value(path)) {
        Entry& e = entries_[key(path, other)];
        const bool wholePhoto = e.status == Status::ready && e.image.width() < other;
        if (e.status == Status::failed || wholePhoto || other >= width) {
            e.lastUse = now;
            return {e.status, e.image};
        }
    }
    Entry entry;
    entry.path = path;
    entry.width = width;
    entry.lastUse = now;
    entries_.insert(key(path, width), entry);
    widths_[path].append(width);
    pump();
    return {};
}

ThumbnailCache::Entry ThumbnailCache::take(const QString& k) {
    Entry entry = entries_.take(k);
    auto w = widths_.find(entry.path);
    if (w != widths_.end()) {
        w->removeOne(entry.width);
        if (w->isEmpty()) widths_.erase(w);
    }
    bytes_ -= entry.image.sizeInBytes();
    return entry;
}

void ThumbnailCache::pump() {
    const int workers = pool_.maxThreadCount();
    const qint64 now = now_();
    while (running_ < workers) {
        // The newest request not yet started; stale ones are dropped and
        // their views told, so one still in sight asks again.
        QString best;
        qint64 bestUse = -1;
        QStringList stale;
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
            if (it->status != Status::pending || it->started) continue;
            if (now - it->lastUse > kStaleMs) {
                stale.append(it.key());
            } else if (it->lastUse > bestUse) {
                bestUse = it->lastUse;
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
    if (decodedDirectly(entry.path))
        decode(key, entry.path, {}, entry.width);
    else
        async::fireAndForget(loadPreview(key, entry.path, entry.width, generation_), "Thumbnail preview");
}

void ThumbnailCache::decode(const QString& key, const QString& path, QByteArray bytes, int width) {
    const quint64 generation = generation_;
    // The destructor waits for the pool, so `this` outlives every worker;
    // a result posted while it goes is dropped with its event.
    pool_.start([this, key, path, bytes = std::move(bytes), width, generation] {
        QImage image = decodeThumbnail(path, bytes, width);
        QMetaObject::invokeMethod(
            this, [this, key, generation, image = std::move(image)]() mutable { finish(key, generation, std::move(image)); },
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
        it->status = image.isNull() ? Status::failed : Status::ready;
        it->image = std::move(image);
        bytes_ += it->image.sizeInBytes();
        const QString path = it->path;
        evict();
        emit ready(path);
    }
    pump();
}

void ThumbnailCache::evict() {
    if (bytes_ <= budget_) return;
    const qint64 now = now_();
    std::vector<std::pair<qint64, QString>> ready;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        if (it->status != Status::pending) ready.emplace_back(it->lastUse, it.key());
    std::sort(ready.begin(), ready.end());
    bool pinned = false;
    for (const auto& [lastUse, k] : ready) {
        if (bytes_ <= budget_) break;
        if (now - lastUse < kPinnedMs) {
            pinned = true;
            break;
        }
        take(k);
    }
    // What is on screen stays; once it has left the screen for a second
    // the budget is met again.
    if (pinned && bytes_ > budget_) sweep_.start();
}

void ThumbnailCache::setBudget(qint64 bytes) {
    budget_ = bytes;
    evict();
}

void ThumbnailCache::setLoader(Loader loader) {
    loader_ = loader ? std::move(loader) : Loader(bridgePreview);
    clear();
}

void ThumbnailCache::setClock(std::function<qint64()> now) {
    now_ = now ? std::move(now) : std::function<qint64()>([this] { return clock_.elapsed(); });
}

void ThumbnailCache::clear() {
    ++generation_;
    entries_.clear();
    widths_.clear();
    bytes_ = 0;
}

void ThumbnailCache::waitForIdle() {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(20000);
    while (running_ > 0 && limit.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
}
