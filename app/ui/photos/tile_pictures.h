// Thumbnails cropped, turned and scaled to the exact device size of their
// tile, so a paint only blits them. Keyed by the thumbnail's image (a new
// decode or look is a new image), the size and the turns; bounded by the
// bytes the pictures hold, least recently painted first out. A screen whose
// tiles hold more than the budget makes some of them again at each paint.
//
// UI thread only.
#pragma once

#include <QCache>
#include <QImage>
#include <QSize>

class TilePictures {
public:
    static constexpr qint64 kDefaultBudget = 32ll << 20;

    static TilePictures& instance();

    // The thumbnail `image` cropped to fill `size` device pixels, turned
    // clockwise by `turns` (0..3) quarter turns.
    QImage get(const QImage& image, QSize size, int turns);

    // What the pictures hold, as counted against the budget.
    qint64 bytes() const { return pictures_.totalCost(); }
    qint64 budget() const { return pictures_.maxCost(); }
    // Tests; pictures beyond a lower budget go at once.
    void setBudget(qint64 bytes) { pictures_.setMaxCost(bytes); }
    void clear() { pictures_.clear(); }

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

    TilePictures() = default;
    static QImage made(const QImage& image, QSize size, int turns);

    QCache<Key, QImage> pictures_{kDefaultBudget};
};
