// The preset browser's thumbnails: the selected photo developed with each
// preset's look, rendered once per (photo, look, size) and kept for the
// rest of the run in a cache bounded by bytes, so reopening the browser or
// scrolling back shows them at once. Each browser has its own queue: rows
// ask as they are painted, the newest asks first, and a queue whose browser
// has closed drops what it had not done and ignores late results.
#pragma once

#include "develop/develop_settings.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <deque>
#include <functional>

struct PresetThumbnailKey {
    QString photo;
    DevelopSettings look;
    QSize pixels;
    bool operator==(const PresetThumbnailKey& other) const = default;
};
size_t qHash(const PresetThumbnailKey& key, size_t seed = 0);

class PresetThumbnails : public QObject {
    Q_OBJECT
public:
    // Renders the photo at `photo` developed with `look`, covering exactly
    // `pixels` (cropped to fill, never turned); a null image when the photo
    // cannot be shown. Runs on the UI thread and may await background work.
    using Renderer = std::function<QCoro::Task<QImage>(const QString& photo, const DevelopSettings& look, QSize pixels)>;

    // Rows ask for this many at most at once; older asks are forgotten
    // (their rows ask again when they are painted again).
    static constexpr int queueLimit = 96;
    // The cache's bound, in bytes of what its entries hold on the heap
    // (pictures, paths, the looks' curves and texts).
    static constexpr qint64 cacheBytes = 64ll << 20;

    explicit PresetThumbnails(QObject* parent = nullptr);
    ~PresetThumbnails() override;

    // The cached thumbnail, or a null image after queuing its rendering.
    QImage thumbnail(const QString& photo, const DevelopSettings& look, QSize pixels);
    // The cached thumbnail or a null image; queues nothing.
    static QImage cached(const QString& photo, const DevelopSettings& look, QSize pixels);
    // Renders still queued or running.
    int pending() const { return int(queue_.size()) + (running_ ? 1 : 0); }

    // Photos are decoded at most this wide for thumbnails.
    static constexpr int decodeWidth = 192;

    // Replaces the renderer (tests); none restores renderPresetThumbnail.
    // Either way the caches are emptied.
    static void setRenderer(Renderer renderer);
    static void clearCache();
    // The bytes the cache counts against its budget; tests lower the budget
    // (entries beyond it go at once).
    static qint64 cachedBytes();
    static void setCacheBudget(qint64 bytes);
    // Thumbnails rendered since the start (the cache's misses that finished).
    static int rendered();

signals:
    // A thumbnail asked for by this queue is now in the cache.
    void ready();

private:
    // Rendering runs in slices of this many milliseconds of the UI thread.
    static constexpr int sliceMs = 8;
    static QCoro::Task<> drain(QPointer<PresetThumbnails> self);

    std::deque<PresetThumbnailKey> queue_;
    bool running_ = false;
    PresetThumbnailKey runningKey_;
};

// The app's renderer: the photo decoded once per (path, size) at most 192
// wide, cover fit, upright without the user's turns, through the same
// develop path as the photo view (the program, else the colour matrix).
QCoro::Task<QImage> renderPresetThumbnail(const QString& photo, const DevelopSettings& look, QSize pixels);
