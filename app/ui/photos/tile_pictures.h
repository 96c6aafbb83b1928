// Thumbnails cropped, turned and scaled to the exact device size of their
// tile, so a paint only blits them. Each is made once, off the UI thread,
// and kept as a pixmap in the screen's own format. Keyed by the thumbnail's
// image (a new decode or look is a new image), the size and the turns;
// bounded by the bytes the pictures hold, least recently painted first out.
//
// The cache itself is UI thread only; the scaling runs on a worker of its
// own on QImages.
#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QThreadPool>

class TilePictures : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultBudget = 32ll << 20;

    static TilePictures& instance();
    ~TilePictures() override;

    // The thumbnail `image` cropped to fill `size` device pixels, turned
    // clockwise by `turns` (0..3) quarter turns; null while it is being
    // made (made() tells when it is in).
    QPixmap get(const QImage& image, QSize size, int turns);

    // The same picture made here and now (workers, and tests).
    static QImage made(const QImage& image, QSize size, int turns);
    // Where in a thumbnail of `image` device pixels lies the part that
    // fills `shown` (the tile's size before its turns), centred.
    static QRectF coverSource(QSize image, QSizeF shown);

    // What the pictures hold, as counted against the budget.
    qint64 bytes() const { return pictures_.totalCost(); }
    qint64 budget() const { return pictures_.maxCost(); }
    int pending() const { return int(pending_.size()); }
    // Tests; pictures beyond a lower budget go at once.
    void setBudget(qint64 bytes) { pictures_.setMaxCost(bytes); }
    // Forgets every picture; those being made are dropped when they end.
    void clear();

signals:
    // A picture asked for by get() has come in, made from the thumbnail
    // whose QImage::cacheKey() is `thumbnail`.
    void ready(qint64 thumbnail);

private:
    struct Key {
        qint64 image;
        QSize size;
        int turns;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed) {
        return qHashMulti(seed, k.image, k.size.width(), k.size.height(), k.turns);
    }

    explicit TilePictures(QObject* parent);
    void finish(const Key& key, quint64 generation, const QImage& picture);

    QCache<Key, QPixmap> pictures_{kDefaultBudget};
    QSet<Key> pending_;
    quint64 generation_ = 0;
    // Last, so its workers are done before the rest goes.
    QThreadPool pool_;
};
