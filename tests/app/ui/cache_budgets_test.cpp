// Every cache with a byte budget, filled past it: what it counts never goes
// over the budget, and it counts at least the real bytes of what it still
// holds (a picture's bytesPerLine x height, a table's floats), so the budget
// is a bound on the heap and not on a smaller figure. What is held is found
// from outside: a thumbnail that comes back without a new decode, a picture
// that comes back as the same image, a LUT that still loads once its file is
// gone. Each is asked for newest first, so asking for one that went
// does not push out one still to be asked for.
#include "../support/bounded_wait.h"
#include "gallery/gallery_fixture.h"

#include "base/async.h"
#include "develop/luts.h"
#include "ui/photos/thumbnail_cache.h"
#include "ui/photos/tile_pictures.h"
#include "ui/presets/preset_thumbnails.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace kiravo::testing {
namespace {

// One cache under test, through what its users see of it.
class BudgetedCache {
public:
    virtual ~BudgetedCache() = default;
    // The real bytes of one item as `add` makes it.
    virtual qint64 itemBytes() const = 0;
    virtual void setBudget(qint64 bytes) = 0;
    virtual void add(int i) = 0;
    virtual qint64 counted() const = 0;
    // The real bytes of the items among the first `n` that are still held.
    virtual qint64 heldBytes(int n) = 0;
};

// Thumbnails decoded from JPEG files, 200 x 150 RGB32.
class Thumbnails : public BudgetedCache {
public:
    Thumbnails() {
        cache_.setLoader({});
        cache_.setClock([] { return qint64(0); });  // all asked for in the same instant
    }
    ~Thumbnails() override {
        cache_.waitForIdle();
        cache_.clear();
        cache_.setClock({});
        cache_.setBudget(ThumbnailCache::kDefaultBudget);
    }
    qint64 itemBytes() const override { return 200 * 150 * 4; }
    void setBudget(qint64 bytes) override { cache_.setBudget(bytes); }
    void add(int i) override {
        const QString path = GalleryFixture::writePhoto(pathOf(i), {200, 150}, Qt::green);
        cache_.get(path, 256);
        ASSERT_TRUE(spinUntil([&] { return cache_.get(path, 256).status != ThumbnailCache::Status::pending; }));
    }
    qint64 counted() const override { return cache_.bytes(); }
    qint64 heldBytes(int n) override {
        qint64 held = 0;
        for (int i = n - 1; i >= 0; --i) {
            const int decodes = cache_.decodesStarted();
            const ThumbnailCache::Thumbnail t = cache_.get(pathOf(i), 256);
            if (t.status == ThumbnailCache::Status::ready && cache_.decodesStarted() == decodes)
                held += t.image.sizeInBytes();
        }
        return held;
    }

private:
    QString pathOf(int i) const { return dir_.filePath(QStringLiteral("p%1.jpg").arg(i)); }
    QTemporaryDir dir_;
    ThumbnailCache& cache_ = ThumbnailCache::instance();
};

// Tile pictures made from one thumbnail at sizes one pixel apart.
class Tiles : public BudgetedCache {
public:
    Tiles() : thumbnail_(300, 300, QImage::Format_RGB32) {
        thumbnail_.fill(Qt::blue);
        tiles_.clear();
    }
    ~Tiles() override {
        tiles_.clear();
        tiles_.setBudget(TilePictures::kDefaultBudget);
    }
    qint64 itemBytes() const override { return 121 * 120 * 4; }
    void setBudget(qint64 bytes) override { tiles_.setBudget(bytes); }
    void add(int i) override {
        // Made on a worker: the first ask answers null, the picture comes in.
        EXPECT_TRUE(tiles_.get(thumbnail_, sizeOf(i), 0).isNull());
        ASSERT_TRUE(spinUntil([&] { return tiles_.pending() == 0; }));
        keys_.append(tiles_.get(thumbnail_, sizeOf(i), 0).cacheKey());
    }
    qint64 counted() const override { return tiles_.bytes(); }
    qint64 heldBytes(int n) override {
        qint64 held = 0;
        for (int i = n - 1; i >= 0; --i) {
            const QPixmap again = tiles_.get(thumbnail_, sizeOf(i), 0);
            if (!again.isNull() && again.cacheKey() == keys_.value(i))
                held += qint64(again.width()) * again.height() * 4;
        }
        return held;
    }

private:
    static QSize sizeOf(int i) { return {120 + i % 2, 120 - i / 2}; }
    QImage thumbnail_;
    QList<qint64> keys_;
    TilePictures& tiles_ = TilePictures::instance();
};

// Preset thumbnails from a stand-in renderer: 3 bytes a pixel and an odd
// width, so each row is padded and bytesPerLine exceeds width x 3.
class PresetPictures : public BudgetedCache {
public:
    PresetPictures() {
        PresetThumbnails::setRenderer([](const QString&, const DevelopSettings&, QSize pixels) -> QCoro::Task<QImage> {
            QImage image(pixels, QImage::Format_RGB888);
            image.fill(Qt::red);
            co_return image;
        });
    }
    ~PresetPictures() override {
        PresetThumbnails::setRenderer({});
        PresetThumbnails::setCacheBudget(PresetThumbnails::cacheBytes);
    }
    qint64 itemBytes() const override {
        return QImage(kPixels, QImage::Format_RGB888).sizeInBytes();
    }
    void setBudget(qint64 bytes) override { PresetThumbnails::setCacheBudget(bytes); }
    void add(int i) override {
        PresetThumbnails queue;
        queue.thumbnail(kPhoto, lookOf(i), kPixels);
        ASSERT_TRUE(spinUntil([&] { return queue.pending() == 0; }));
    }
    qint64 counted() const override { return PresetThumbnails::cachedBytes(); }
    qint64 heldBytes(int n) override {
        qint64 held = 0;
        for (int i = n - 1; i >= 0; --i) held += PresetThumbnails::cached(kPhoto, lookOf(i), kPixels).sizeInBytes();
        return held;
    }

private:
    static constexpr QSize kPixels{193, 132};
    static DevelopSettings lookOf(int i) { return DevelopSettings().withExposure(0.1 * (i + 1)); }
    const QString kPhoto = QStringLiteral("/photos/IMG_0001.JPG");
};

// Parsed LUTs of size 9 stored in a temporary folder.
class Luts : public BudgetedCache {
public:
    Luts() {
        LutStore::resetForTesting();
        async::waitFor(LutStore::init(dir_.path()));
    }
    ~Luts() override { LutStore::resetForTesting(); }
    qint64 itemBytes() const override { return 9 * 9 * 9 * 3 * qint64(sizeof(float)); }
    void setBudget(qint64 bytes) override { LutStore::setCacheBudget(bytes); }
    void add(int i) override {
        QByteArray text = "TITLE \"Table " + QByteArray::number(i) + "\"\nLUT_3D_SIZE 9\n";
        for (int k = 0; k < 9 * 9 * 9; ++k) text += QByteArray::number((k + i) % 9 / 8.0, 'f', 4) + " 0.5 0.5\n";
        ids_.append(LutStore::add(QByteArrayView(text)).first);
        ASSERT_TRUE(async::waitFor(LutStore::load(ids_.last())).has_value());
    }
    qint64 counted() const override { return LutStore::cachedBytes(); }
    qint64 heldBytes(int n) override {
        // With the files gone only what the cache holds still loads.
        for (const QString& id : ids_) QFile::remove(dir_.filePath(QStringLiteral("luts/%1.cube").arg(id)));
        qint64 held = 0;
        for (int i = n - 1; i >= 0; --i)
            if (const auto table = async::waitFor(LutStore::load(ids_.value(i))))
                held += qint64(table->values().size() * sizeof(float));
        return held;
    }

private:
    QTemporaryDir dir_;
    QStringList ids_;
};

struct BudgetCase {
    const char* name;
    std::function<std::unique_ptr<BudgetedCache>()> make;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class CacheBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(CacheBudget, HoldsNoMoreThanItsBudgetInRealBytes) {
    const std::unique_ptr<BudgetedCache> cache = GetParam().make();
    // Room for three and a half items.
    const qint64 budget = cache->itemBytes() * 7 / 2;
    cache->setBudget(budget);
    constexpr int kItems = 8;
    for (int i = 0; i < kItems; ++i) {
        cache->add(i);
        EXPECT_LE(cache->counted(), budget) << "after item " << i;
    }
    const qint64 held = cache->heldBytes(kItems);
    EXPECT_GE(held, cache->itemBytes()) << "the newest item is kept";
    EXPECT_LE(held, budget);
    EXPECT_GE(cache->counted(), held) << "counts less than its items hold";
}

INSTANTIATE_TEST_SUITE_P(
    Caches, CacheBudget,
    ::testing::Values(
        BudgetCase{"gallery_thumbnails_all_on_screen", [] { return std::make_unique<Thumbnails>(); }},
        BudgetCase{"tile_pictures_painted_in_one_instant", [] { return std::make_unique<Tiles>(); }},
        BudgetCase{"preset_thumbnails_with_padded_rows", [] { return std::make_unique<PresetPictures>(); }},
        BudgetCase{"parsed_luts", [] { return std::make_unique<Luts>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiravo::testing
