#include "ui/photos/photo_source.h"

#include "base/safe_file.h"
#include "bridge_client/bridge_client.h"
#include "state/photo_format.h"
#include "ui/photos/jpeg_turbo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QSet>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

QString photoExtension(const QString& path) {
    const QString suffix = QFileInfo(photoFileName(path)).suffix().toLower();
    return suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
}

bool decodesDirectly(const QString& path) {
    const QString ext = photoExtension(path);
    return ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg") || ext == QLatin1String(".png");
}

PreviewCache& PreviewCache::instance() {
    static PreviewCache cache;
    return cache;
}

PreviewCache::PreviewCache() : loader_([](const QString& path) { return bridge::loadPreview(path); }) {}

FileStamp FileStamp::of(const QString& path) {
    // One stat(2), as the views ask for every tile they paint: QFileInfo's
    // lastModified() goes through the local time zone (a look at the zone
    // files each time) only for the number to be turned back to UTC.
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
}

namespace {

// A preview that cannot be had is logged with the name of its file.
QCoro::Task<std::optional<QByteArray>> previewNamed(PreviewCache::Loader loader, QString path) {
    try {
        co_return co_await loader(path);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("No preview of %1: %2").arg(path, QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

}  // namespace

QFuture<std::optional<QByteArray>> PreviewCache::get(const QString& path) {
    const FileStamp stamp = FileStamp::of(path);
    if (auto known = stamps_.find(path); known != stamps_.end() && *known != stamp) entries_.remove(path);
    stamps_.insert(path, stamp);
    QFuture<std::optional<QByteArray>> preview = entries_.get(path, [&] {
        return shareTask(previewNamed(loader_, path), std::optional<QByteArray>{}, "Preview of a RAW file");
    });
    // Stamps of evicted paths go now and then, so they stay near the limit.
    if (stamps_.size() > 4 * limit) {
        for (auto it = stamps_.begin(); it != stamps_.end();) it = entries_.contains(it.key()) ? std::next(it) : stamps_.erase(it);
    }
    return preview;
}

void PreviewCache::setLoader(Loader loader) {
    loader_ = std::move(loader);
    entries_.clear();
    stamps_.clear();
}

QSize decodeSize(QSize fullSize, const DecodeRequest& request) {
    if (fullSize.isEmpty()) return fullSize;
    QSize target = fullSize;
    if (!request.box.isEmpty()) {
        const QSize needed = fullSize.scaled(
            request.box, request.fit == PhotoFit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        // JPEG decoders reduce by 2, 4 or 8 while decoding, far cheaper than
        // decoding whole and scaling after: the largest such reduction that
        // still covers the box; the GPU or the frame's scaling does the rest.
        // An exact size is decoded at the decoder's nearest reduction above
        // it and scaled down on the worker, where that picture is let go.
        if (request.exact && needed.width() <= fullSize.width() && needed.height() <= fullSize.height())
            target = needed;
        else
            for (int step : {8, 4, 2}) {
                const QSize reduced((fullSize.width() + step - 1) / step, (fullSize.height() + step - 1) / step);
                if (reduced.width() >= needed.width() && reduced.height() >= needed.height()) {
                    target = reduced;
                    break;
                }
            }
    }
    if (request.cacheWidth && *request.cacheWidth > 0 && target.width() > *request.cacheWidth)
        target = QSize(*request.cacheWidth,
                       int(std::lround(double(target.height()) * *request.cacheWidth / target.width())));
    if (request.maxSide > 0 && std::max(target.width(), target.height()) > request.maxSide)
        target = target.scaled(request.maxSide, request.maxSide, Qt::KeepAspectRatio);
    return target.expandedTo(QSize(1, 1));
}

namespace {

// The EXIF turn, as Qt's reader applies it: mirrored first, then turned a
// quarter clockwise.
QImage upright(QImage image, QImageIOHandler::Transformations transformation) {
    const bool mirror = transformation & QImageIOHandler::TransformationMirror;
    const bool flip = transformation & QImageIOHandler::TransformationFlip;
    if (mirror || flip) image = std::move(image).mirrored(mirror, flip);
    if (transformation & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
    return image;
}

}  // namespace

namespace {

// Once per file and run: a folder of such files is painted again and again.
void noteRefused(const QString& path, const safe_file::Read& file) {
    static QMutex lock;
    static QSet<QString> named;
    const QMutexLocker locked(&lock);
    if (named.size() > 1000 || named.contains(path)) return;
    named.insert(path);
    if (file.failure == safe_file::Failure::tooLarge)
        qWarning().noquote() << QStringLiteral("Not showing %1: it holds more than the %2 bytes a photo file may hold")
                                    .arg(path)
                                    .arg(kMaxPhotoFileBytes);
    else if (file.failure == safe_file::Failure::notAFile)
        qWarning().noquote() << QStringLiteral("Not showing %1: it is not a regular file").arg(path);
}

}  // namespace

DecodedPhoto decodeScaled(const PhotoSource& source, const DecodeRequest& request) {
    try {
        // The file is read whole (libjpeg-turbo wants it so), within the
        // bound, and without waiting: a FIFO named like a photo would hold
        // a decoder at its open for ever.
        std::optional<QByteArray> bytes = source.bytes;
        if (!bytes) {
            safe_file::Read file = safe_file::read(source.path, kMaxPhotoFileBytes);
            if (!file.ok()) {
                noteRefused(source.path, file);
                return {};
            }
            bytes = std::move(file.bytes);
        }
        QBuffer buffer;
        buffer.setData(*bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        // The scaled size is given in the file's own orientation; the EXIF
        // turn comes after it.
        const QSize stored = reader.size();
        const QImageIOHandler::Transformations transformation = reader.transformation();
        const bool turned = transformation & QImageIOHandler::TransformationRotate90;
        QSize full = turned ? stored.transposed() : stored;
        QSize target = decodeSize(full, request);
        const QSize storedTarget = turned ? target.transposed() : target;
        QImage image;
        if (stored.isValid()) {
            // Qt's reader refuses pictures beyond its allocation limit (in
            // MB); so does this route, by leaving them to it.
            const qint64 limit = qint64(QImageReader::allocationLimit()) << 20;
            if (std::optional<QImage> decoded = jpeg_turbo::decode(*bytes, storedTarget, limit))
                image = upright(std::move(*decoded), transformation);
        }
        if (image.isNull()) {
            if (stored.isValid() && target != full) reader.setScaledSize(storedTarget);
            image = reader.read();
        }
        if (image.isNull()) return {{}, full};
        if (!stored.isValid()) {
            // A format that tells its size only once read.
            full = image.size();
            target = decodeSize(full, request);
        }
        if (image.size() != target)
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return {std::move(image), full};
    } catch (const std::exception&) {
        // Out of memory for a huge photo: shown as unreadable.
        return {};
    }
}

QThreadPool& photoWorkers() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setObjectName(QStringLiteral("kiravo-photo-workers"));
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

void runBelowTheUiThread() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    // Linux keeps a nice per thread. Where it cannot be set the thread runs
    // on as it was.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 5);
}

QFuture<DecodedPhoto> decodeInBackground(PhotoSource source, DecodeRequest request) {
    return QtConcurrent::run(&photoWorkers(), [source = std::move(source), request] {
        runBelowTheUiThread();
        return decodeScaled(source, request);
    });
}

QCoro::Task<std::optional<QImage>> decodePhoto(const QString& path) {
    try {
        PhotoSource source{path, std::nullopt};
        if (!decodesDirectly(path)) {
            source.bytes = co_await PreviewCache::instance().get(path);
            if (!source.bytes) co_return std::nullopt;
        }
        DecodeRequest request;
        request.cacheWidth = 512;
        DecodedPhoto decoded = co_await decodeInBackground(std::move(source), request);
        if (decoded.image.isNull()) co_return std::nullopt;
        co_return std::move(decoded.image);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Photo decoding failed: ") + QString::fromUtf8(e.what());
        co_return std::nullopt;
    }
}
