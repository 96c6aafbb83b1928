#include "ui/photos/tile_pictures.h"

#include "base/heap_bytes.h"
#include "base/heap_trim.h"
#include "ui/photos/photo_source.h"
#include "ui/photos/picture_pages.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

#include <algorithm>

TilePictures& TilePictures::instance() {
    static QPointer<TilePictures> pictures;
    if (!pictures) pictures = new TilePictures(QCoreApplication::instance());
    return *pictures;
}

TilePictures::TilePictures(QObject* parent) : QObject(parent) {
    // Scaling a thumbnail to a tile takes a millisecond or two; two workers
    // keep up with a scroll without taking the decoders' cores.
    pool_.setMaxThreadCount(2);
    // Kept for the run, as the photo workers are (photoWorkers()).
    pool_.setExpiryTimeout(-1);
}

TilePictures::~TilePictures() {
    // Pictures not yet started are dropped; those being made are posted to
    // this object and go with it.
    pool_.clear();
    pool_.waitForDone();
}

QPixmap TilePictures::get(const QImage& image, QSize size, int turns) {
    const Key key{image.cacheKey(), size, turns};
    if (const QPixmap* hit = pictures_.object(key)) return *hit;
    if (pending_.contains(key)) return {};
    pending_.insert(key);
    const quint64 generation = generation_;
    pool_.start([this, key, generation, image] {
        runBelowTheUiThread();
        // In pages of its own, which go back the moment it is evicted
        // (picture_pages.h); the pixmap shares them.
        picture_pages::Pages pages(made(image, key.size, key.turns));
        QMetaObject::invokeMethod(
            this, [this, key, generation, pages = std::move(pages)]() mutable { finish(key, generation, pages.take()); },
            Qt::QueuedConnection);
    });
    return {};
}

void TilePictures::finish(const Key& key, quint64 generation, const QImage& picture) {
    if (generation != generation_) return;
    pending_.remove(key);
    // Converted once to the screen's format, so a paint copies it as it is.
    // One larger than the whole budget is not kept (QCache deletes it): the
    // tile goes on being drawn from its thumbnail, and no paint is asked
    // for, or each would ask for the picture again.
    const qint64 cost = picture_pages::bytesOf(picture) + qint64(sizeof(Key)) + heap::kEntryOverhead;
    const qint64 before = pictures_.totalCost();
    if (!pictures_.insert(key, new QPixmap(QPixmap::fromImage(picture)), cost)) return;
    // What the insert evicted to make room.
    heap::released(before + cost - pictures_.totalCost());
    emit ready(key.image);
}

void TilePictures::clear() {
    pictures_.clear();
    pending_.clear();
    ++generation_;
}

QRectF TilePictures::coverSource(QSize image, QSizeF shown) {
    const double scale = std::max(shown.width() / image.width(), shown.height() / image.height());
    const QSizeF part(shown.width() / scale, shown.height() / scale);
    return {QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2), part};
}

QImage TilePictures::made(const QImage& image, QSize size, int turns) {
    if (turns == 0) {
        // Qt's own smooth scaling: quicker than a painter, and it
        // averages rather than samples when it reduces.
        const QRect source = coverSource(image.size(), QSizeF(size)).toAlignedRect().intersected(image.rect());
        return image.copy(source).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::black);
    const QSizeF shown = turns % 2 ? QSizeF(size).transposed() : QSizeF(size);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(QSizeF(size).width() / 2, QSizeF(size).height() / 2);
    p.rotate(90.0 * turns);
    p.drawImage(QRectF(QPointF(-shown.width() / 2, -shown.height() / 2), shown), image,
                coverSource(image.size(), shown));
    return out;
}
