#include "ui/photos/tile_pictures.h"

#include "base/heap_bytes.h"

#include <QPainter>

#include <algorithm>

TilePictures& TilePictures::instance() {
    static TilePictures pictures;
    return pictures;
}

QImage TilePictures::get(const QImage& image, QSize size, int turns) {
    const Key key{image.cacheKey(), size, turns};
    if (const QImage* hit = pictures_.object(key)) return *hit;
    QImage picture = made(image, size, turns);
    // One larger than the whole budget is drawn and not kept.
    pictures_.insert(key, new QImage(picture), heap::bytesOf(picture) + qint64(sizeof(Key)) + heap::kEntryOverhead);
    return picture;
}

QImage TilePictures::made(const QImage& image, QSize size, int turns) {
    if (turns == 0) {
        // Qt's own smooth scaling: quicker than a painter, and it
        // averages rather than samples when it reduces.
        const double scale = std::max(double(size.width()) / image.width(), double(size.height()) / image.height());
        const QSizeF part(size.width() / scale, size.height() / scale);
        const QRect source = QRectF(QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2),
                                    part)
                                 .toAlignedRect()
                                 .intersected(image.rect());
        return image.copy(source).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::black);
    const QSizeF shown = turns % 2 ? QSizeF(size).transposed() : QSizeF(size);
    const double scale = std::max(shown.width() / image.width(), shown.height() / image.height());
    const QSizeF part(shown.width() / scale, shown.height() / scale);
    const QRectF source(QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2), part);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(QSizeF(size).width() / 2, QSizeF(size).height() / 2);
    p.rotate(90.0 * turns);
    p.drawImage(QRectF(QPointF(-shown.width() / 2, -shown.height() / 2), shown), image, source);
    return out;
}
