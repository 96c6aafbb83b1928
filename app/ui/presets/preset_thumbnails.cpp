#include "ui/presets/preset_thumbnails.h"

#include "base/async.h"
#include "base/heap_bytes.h"
#include "base/pending_cache.h"
#include "develop/develop_renderer.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "ui/photos/photo_image.h"
#include "ui/photos/photo_source.h"

#include <QCache>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QCoroFuture>
#include <QPointer>
#include <QTimer>

#include <algorithm>

size_t qHash(const PresetThumbnailKey& key, size_t seed) {
    return qHashMulti(seed, key.photo, key.look.hash(), key.pixels.width(), key.pixels.height());
}

namespace {

// Decoded photos for thumbnails, by path and size: a photo is decoded once
// for all the presets shown on it (a RAW file's preview comes from the
// preview cache the viewer fills).
PendingCache<DecodedPhoto>& photos() {
    static PendingCache<DecodedPhoto> c(4);
    return c;
}

QCoro::Task<DecodedPhoto> decodeForThumbnails(QString path, QSize pixels) {
    PhotoSource source{path, std::nullopt};
    if (!decodesDirectly(path)) {
        source.bytes = co_await PreviewCache::instance().get(path);
        if (!source.bytes) co_return DecodedPhoto{};
    }
    DecodeRequest request;
    request.box = pixels;
    request.fit = PhotoFit::cover;
    request.cacheWidth = PresetThumbnails::decodeWidth;
    request.maxSide = DevelopShader::isAvailable() ? DevelopRenderer::instance().maxTextureSize() : 0;
    co_return co_await decodeInBackground(source, request);
}

QFuture<DecodedPhoto> thumbnailPhoto(const QString& path, QSize pixels) {
    const QString key = QStringLiteral("%1\n%2x%3").arg(path).arg(pixels.width()).arg(pixels.height());
    return photos().get(key, [&] { return shareTask(decodeForThumbnails(path, pixels), DecodedPhoto{}, "Thumbnail photo"); });
}

PresetThumbnails::Renderer& renderer() {
    static PresetThumbnails::Renderer r = renderPresetThumbnail;
    return r;
}

// What an entry holds on the heap: the picture (a null one when the photo
// cannot be shown), the photo's path and the look's curves and texts.
qint64 entryBytes(const PresetThumbnailKey& key, const QImage& image) {
    const DevelopSettings& look = key.look;
    qint64 curves = 0;
    for (const CurvePoints* c : {&look.curve(), &look.curveRed(), &look.curveGreen(), &look.curveBlue()})
        curves += qint64(c->capacity() * sizeof(CurvePoint)) + (c->capacity() > 0 ? heap::kEntryOverhead : 0);
    return qint64(sizeof(QImage)) + heap::bytesOf(image) + qint64(sizeof(PresetThumbnailKey)) +
           heap::bytesOf(key.photo) + heap::bytesOf(look.lut()) + heap::bytesOf(look.lutName()) + curves +
           heap::kEntryOverhead;
}

QCache<PresetThumbnailKey, QImage>& cache() {
    static QCache<PresetThumbnailKey, QImage> c(PresetThumbnails::cacheBytes);
    static const bool watching = [] {
        // A LUT added after thumbnails of its look were rendered without it
        // (it was missing): those are rendered anew when next asked for.
        QObject::connect(&LutStore::events(), &LutStoreEvents::added, [](const QString& id) {
            for (const PresetThumbnailKey& key : c.keys())
                if (key.look.lut() == id) c.remove(key);
        });
        return true;
    }();
    (void)watching;
    return c;
}

int renderedCount = 0;

}  // namespace

PresetThumbnails::PresetThumbnails(QObject* parent) : QObject(parent) {}

PresetThumbnails::~PresetThumbnails() = default;

void PresetThumbnails::setRenderer(Renderer r) {
    renderer() = r ? std::move(r) : Renderer(renderPresetThumbnail);
    clearCache();
}

void PresetThumbnails::clearCache() {
    cache().clear();
    photos().clear();
}

int PresetThumbnails::rendered() { return renderedCount; }

qint64 PresetThumbnails::cachedBytes() { return cache().totalCost(); }

void PresetThumbnails::setCacheBudget(qint64 bytes) { cache().setMaxCost(bytes); }

QImage PresetThumbnails::cached(const QString& photo, const DevelopSettings& look, QSize pixels) {
    const QImage* hit = cache().object(PresetThumbnailKey{photo, look, pixels});
    return hit ? *hit : QImage();
}

QImage PresetThumbnails::thumbnail(const QString& photo, const DevelopSettings& look, QSize pixels) {
    if (pixels.isEmpty()) return {};
    PresetThumbnailKey key{photo, look, pixels};
    if (const QImage* hit = cache().object(key)) return *hit;
    if (running_ && runningKey_ == key) return {};
    // The newest ask goes first: it is a row on screen now.
    auto queued = std::find(queue_.begin(), queue_.end(), key);
    if (queued != queue_.end()) queue_.erase(queued);
    queue_.push_front(std::move(key));
    if (queue_.size() > size_t(queueLimit)) queue_.pop_back();
    if (!running_) {
        running_ = true;
        // After the paint that asked: the rows on screen have all asked by then.
        QTimer::singleShot(0, this, [this] { async::fireAndForget(drain(this), "preset thumbnails"); });
    }
    return {};
}

QCoro::Task<> PresetThumbnails::drain(QPointer<PresetThumbnails> self) {
    const std::chrono::milliseconds yield(0);
    QElapsedTimer slice;
    slice.start();
    while (self && !self->queue_.empty()) {
        // Thumbnails whose photo is decoded render at once, one after the
        // other; every few milliseconds the rows get painted in between.
        if (slice.elapsed() >= sliceMs) {
            co_await QCoro::sleepFor(yield);
            slice.restart();
            if (!self) co_return;
            if (self->queue_.empty()) break;
        }
        const PresetThumbnailKey key = self->queue_.front();
        self->queue_.pop_front();
        self->runningKey_ = key;
        // A copy: the renderer may be replaced while this one is at work.
        const Renderer draw = renderer();
        QImage image;
        try {
            image = co_await draw(key.photo, key.look, key.pixels);
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("Preset thumbnail failed: ") + QString::fromUtf8(e.what());
        }
        // The browser closed meanwhile: nothing to show it on.
        if (!self) co_return;
        // A photo that cannot be shown is kept too (as a null image), so its
        // rows do not ask again on every repaint.
        ++renderedCount;
        const qint64 bytes = entryBytes(key, image);
        cache().insert(key, new QImage(std::move(image)), bytes);
        emit self->ready();
    }
    if (self) self->running_ = false;
}

QCoro::Task<QImage> renderPresetThumbnail(const QString& photo, const DevelopSettings& look, QSize pixels) {
    // Copies: the caller's values need not outlive the waits.
    const QString path = photo;
    const DevelopSettings settings = look;
    const QSize size = pixels;
    // Kept once made: not through the colour matrix only because the
    // program is still being made.
    if (!settings.isNeutral()) co_await DevelopShader::ready();
    const DecodedPhoto decoded = co_await thumbnailPhoto(path, size);
    if (decoded.image.isNull()) co_return QImage();
    QImage lookup = DevelopShader::neutralLookup();
    std::optional<QImage> lut;
    if (DevelopShader::isAvailable() && !settings.isNeutral()) {
        if (DevelopShader::needsLookup(settings)) lookup = co_await DevelopShader::lookupImage(settings);
        if (!settings.lut().isEmpty()) lut = co_await DevelopShader::lutImage(settings.lut());
    }
    // Device pixels throughout: the box is the thumbnail's pixels at ratio 1.
    // Drawn off this thread, in turn with the other frames.
    auto making = developPhotoFrameLater(decoded.image, QSizeF(size), PhotoFit::cover, 1.0, settings, lookup, lut,
                                         [] { return true; });
    co_return (co_await std::move(making)).image;
}
