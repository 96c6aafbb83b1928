// Where the pixels of a photo file come from: JPEG and PNG files are decoded
// directly, every other file (the cameras' RAW formats) through the JPEG
// preview the camera library extracts, kept in a small process-wide cache.
// Decoding honours the EXIF orientation and happens off the UI thread at the
// size the photo is shown at.
#pragma once

#include "base/pending_cache.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <utility>

enum class PhotoFit {
    contain,  // the whole photo, as large as fits, centred
    cover,    // fills the box, centred, cropped
};

// ".jpg", ".cr3", … in lower case with the dot; empty without extension.
QString photoExtension(const QString& path);
// JPEG and PNG files are decoded directly (case-insensitive extension).
bool decodesDirectly(const QString& path);

// What a file on disk is when a cache takes it in: a photo deleted and a new
// capture written under its name is another picture. None as -1, -1.
struct FileStamp {
    qint64 size = -1;
    qint64 modified = -1;  // ms since the epoch
    bool operator==(const FileStamp&) const = default;
    static FileStamp of(const QString& path);
};

// The recent preview requests of RAW files by path: the 48 most recently
// asked for, each a request that every view of that photo shares. A request
// that failed or found no preview stays cached as none until evicted.
class PreviewCache {
public:
    using Loader = std::function<QCoro::Task<std::optional<QByteArray>>(const QString& path)>;
    static constexpr int limit = 48;

    // The process-wide cache, asking the camera library by default.
    static PreviewCache& instance();
    QFuture<std::optional<QByteArray>> get(const QString& path);
    // Tests answer for the library; replacing the loader empties the cache.
    void setLoader(Loader loader);
    QStringList paths() const { return entries_.keys(); }

private:
    PreviewCache();
    Loader loader_;
    PendingCache<std::optional<QByteArray>> entries_{limit};
    // Size and modification time (ms) of each file when its preview was
    // asked for: a RAW file deleted and a new capture written under its name
    // has another preview.
    QHash<QString, FileStamp> stamps_;
};

// The most a photo file decoded directly (a JPEG or PNG) may hold: over
// twice the largest JPEG a camera writes, and the bound the camera library
// puts on a JPEG it hands back. Such a file is read whole, so no more than
// this is ever read of one; a larger file is not read at all, shows as
// unreadable, and the log names it once.
inline constexpr qint64 kMaxPhotoFileBytes = qint64(128) << 20;

// What to decode: the file itself, or preview bytes in memory.
struct PhotoSource {
    QString path;
    std::optional<QByteArray> bytes;
};

struct DecodeRequest {
    QSize box;                       // device pixels to show it in; empty: its own size
    PhotoFit fit = PhotoFit::contain;
    std::optional<int> cacheWidth;   // at most this wide
    int maxSide = 0;                 // at most this on either side (0: no bound)
    // At the size the box shows it at, not the coarse reduction that covers
    // the box: a view then draws the decoded picture itself rather than a
    // scaled copy beside it.
    bool exact = false;
};

struct DecodedPhoto {
    QImage image;   // upright; null when the source cannot be decoded
    QSize fullSize; // upright size of the whole photo
};

// The upright size to decode at: the photo reduced by the largest of 8, 4
// or 2 that still covers the box at its fit (the whole photo when none
// does), or for an exact request the photo fitted to the box (never
// enlarged), then bounded by the request's width and side. The coarse steps
// keep a window being resized from decoding on every step.
QSize decodeSize(QSize fullSize, const DecodeRequest& request);

// The workers that decode photos and make their frames, as many as the
// machine has cores. They stay for the run once started: a thread is
// started on the thread that hands it work, and that start waits while
// any other thread loads a library (the GL driver takes up to a second), so
// the UI thread starts none once the first photos are in.
QThreadPool& photoWorkers();
// Puts the calling worker thread below the UI thread for the rest of its
// life (a nice of 5): decoding a batch of camera-size photos keeps every core
// busy, and the UI thread, woken to paint, waited its turn behind the
// decoders, as did the display server it waits on before painting. With the
// cores free the workers run as fast as before. The photo workers, the
// thumbnail decoders and the tile pictures' workers call it on each task.
void runBelowTheUiThread();

// Decodes on the calling thread. Never throws. A file that is not a
// regular file (a FIFO, a device) or holds more than kMaxPhotoFileBytes is
// not decoded.
DecodedPhoto decodeScaled(const PhotoSource& source, const DecodeRequest& request);
// The same on one of the photo workers.
QFuture<DecodedPhoto> decodeInBackground(PhotoSource source, DecodeRequest request);

// A small copy of a photo (at most 512 pixels wide) by the same route as the
// views, for the histogram. None when it cannot be had; never fails.
QCoro::Task<std::optional<QImage>> decodePhoto(const QString& path);
