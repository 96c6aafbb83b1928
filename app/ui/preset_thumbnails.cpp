#include "ui/preset_thumbnails.h"

#include "state/async.h"

#include <QCache>
#include <QPointer>
#include <QTimer>

#include <algorithm>

size_t qHash(const PresetThumbnailKey& key, size_t seed) {
    return qHashMulti(seed, key.photo, key.look.hash(), key.pixels.width(), key.pixels.height());
}

namespace {

PresetThumbnails::Renderer& renderer() {
    static PresetThumbnails::Renderer r;
    return r;
}

// Cost in KiB, so the bound fits QCache's int.
QCache<PresetThumbnailKey, QImage>& cache() {
    static QCache<PresetThumbnailKey, QImage> c(int(PresetThumbnails::cacheBytes >> 10));
    return c;
}

int renderedCount = 0;

}  // namespace

PresetThumbnails::PresetThumbnails(QObject* parent) : QObject(parent) {}

PresetThumbnails::~PresetThumbnails() = default;

void PresetThumbnails::setRenderer(Renderer r) {
    renderer() = std::move(r);
    cache().clear();
}

bool PresetThumbnails::hasRenderer() { return bool(renderer()); }

void PresetThumbnails::clearCache() { cache().clear(); }

int PresetThumbnails::rendered() { return renderedCount; }

QImage PresetThumbnails::thumbnail(const QString& photo, const DevelopSettings& look, QSize pixels) {
    if (!renderer() || pixels.isEmpty()) return {};
    PresetThumbnailKey key{photo, look, pixels};
    if (const QImage* hit = cache().object(key)) return *hit;
    if (running_ && runningKey_ == key) return {};
    // The newest ask goes first: it is a row on screen now.
    auto queued = std::find(queue_.begin(), queue_.end(), key);
    if (queued != queue_.end()) queue_.erase(queued);
    queue_.push_front(std::move(key));
    if (queue_.size() > size_t(queueLimit)) queue_.pop_back();
    if (!running_) QTimer::singleShot(0, this, &PresetThumbnails::runNext);
    return {};
}

void PresetThumbnails::runNext() {
    if (running_ || queue_.empty()) return;
    running_ = true;
    runningKey_ = queue_.front();
    queue_.pop_front();
    async::fireAndForget(render(this, runningKey_), "preset thumbnail");
}

QCoro::Task<> PresetThumbnails::render(QPointer<PresetThumbnails> self, PresetThumbnailKey key) {
    // A copy: the renderer may be replaced while this one is at work.
    const Renderer draw = renderer();
    QImage image;
    if (draw) {
        try {
            image = co_await draw(key.photo, key.look, key.pixels);
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("Preset thumbnail failed: ") + QString::fromUtf8(e.what());
        }
    }
    // The browser closed meanwhile: nothing to show it on.
    if (!self) co_return;
    self->running_ = false;
    if (draw) {
        // A photo that cannot be shown is kept too (as a null image), so
        // its rows do not ask again on every repaint.
        ++renderedCount;
        const qint64 bytes = image.sizeInBytes();
        cache().insert(key, new QImage(std::move(image)), int(std::max<qint64>(1, bytes >> 10)));
        emit self->ready();
    }
    // The next one after the rows have been painted.
    QTimer::singleShot(0, self.data(), &PresetThumbnails::runNext);
}
