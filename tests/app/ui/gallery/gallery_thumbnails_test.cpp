// The thumbnail cache behind the grid and the filmstrip: one decode per photo
// for every view, upright pictures within their width, failures kept as
// such, a byte budget that drops the least recently asked for, requests that
// a scroll has left behind dropped before they start, as many decodes at once
// as there are cores but one, the tiles in sight served first in reading
// order, tile pictures made off the UI thread so a paint only blits, and
// paints of the grid that cover only what changed.
#include "gallery_fixture.h"

#include "ui/gallery/gallery.h"
#include "ui/photos/tile_pictures.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QPaintEvent>
#include <QPromise>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

namespace kiravo::testing {
namespace {

class ThumbnailCacheTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cache.setLoader({});
        cache.setClock([this] { return now; });
    }
    void TearDown() override {
        cache.waitForIdle();
        cache.setWorkers(0);
        cache.setClock({});
        cache.setBudget(ThumbnailCache::kDefaultBudget);
        cache.setLoader({});
    }

    QString photo(const QString& name, QSize size = {64, 48}, bool turn = false) {
        return GalleryFixture::writePhoto(dir.filePath(name), size, Qt::green, turn);
    }
    // Asks until the cache has an answer other than pending.
    ThumbnailCache::Thumbnail settled(const QString& path, int width) {
        ThumbnailCache::Thumbnail t = cache.get(path, width);
        EXPECT_TRUE(spinUntil([&] {
            t = cache.get(path, width);
            return t.status != ThumbnailCache::Status::pending;
        })) << path.toStdString();
        return t;
    }

    QTemporaryDir dir;
    ThumbnailCache& cache = ThumbnailCache::instance();
    qint64 now = 0;
};

TEST_F(ThumbnailCacheTest, OneDecodeServesEveryViewThatNeedsNoMore) {
    const QString big = photo("big.jpg", {800, 600});
    const int before = cache.decodesStarted();
    QSignalSpy ready(&cache, &ThumbnailCache::ready);
    EXPECT_EQ(cache.get(big, 256).status, ThumbnailCache::Status::pending);
    const auto t = settled(big, 256);
    ASSERT_EQ(t.status, ThumbnailCache::Status::ready);
    EXPECT_EQ(t.image.size(), QSize(256, 192));
    EXPECT_EQ(ready.count(), 1);
    // The filmstrip's narrower thumbnail is the grid's.
    EXPECT_EQ(cache.get(big, 240).status, ThumbnailCache::Status::ready);
    EXPECT_EQ(cache.decodesStarted(), before + 1);
    // A wider one needs more pixels.
    EXPECT_EQ(settled(big, 384).image.width(), 384);
    EXPECT_EQ(cache.decodesStarted(), before + 2);

    // A photo smaller than the width is whole at any width: never enlarged.
    const QString small = photo("small.jpg", {64, 48});
    EXPECT_EQ(settled(small, 128).image.size(), QSize(64, 48));
    EXPECT_EQ(cache.get(small, 1024).status, ThumbnailCache::Status::ready);
    EXPECT_EQ(cache.decodesStarted(), before + 3);
}

TEST_F(ThumbnailCacheTest, TheWidthBoundsTheUprightPicture) {
    // Stored 400 × 300 with an orientation that shows it 300 × 400.
    const auto t = settled(photo("turned.jpg", {400, 300}, true), 128);
    ASSERT_EQ(t.status, ThumbnailCache::Status::ready);
    EXPECT_EQ(t.image.size(), QSize(128, 171));
}

struct SourceCase {
    const char* name;
    const char* file;
    bool written;  // 40 bytes that are no picture
    std::function<QCoro::Task<std::optional<QByteArray>>(const QString&)> loader;
    ThumbnailCache::Status want;
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

QCoro::Task<std::optional<QByteArray>> noPreview(const QString&) { co_return std::nullopt; }
QCoro::Task<std::optional<QByteArray>> failingPreview(const QString&) {
    throw std::runtime_error("read error");
    co_return std::nullopt;
}
QCoro::Task<std::optional<QByteArray>> jpegPreview(const QString&) {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    co_return bytes;
}
QCoro::Task<std::optional<QByteArray>> garbagePreview(const QString&) { co_return QByteArray("not a jpeg"); }

class ThumbnailSources : public ThumbnailCacheTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ThumbnailSources, EndReadyOrFailedNeverPending) {
    const SourceCase& c = GetParam();
    if (c.loader) cache.setLoader(c.loader);
    const QString path = dir.filePath(QString::fromUtf8(c.file));
    if (c.written) GalleryFixture::writeFile(path, 40);
    EXPECT_EQ(settled(path, 256).status, c.want);
    // An answer is kept, a failure too: nothing is read again for another
    // width (the preview here is narrower than both).
    const int decodes = cache.decodesStarted();
    EXPECT_EQ(cache.get(path, 512).status, c.want);
    EXPECT_EQ(cache.decodesStarted(), decodes);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ThumbnailSources,
    ::testing::Values(
        SourceCase{"jpeg_file_that_is_no_jpeg", "broken.jpg", true, {}, ThumbnailCache::Status::failed},
        SourceCase{"missing_file", "gone.jpg", false, {}, ThumbnailCache::Status::failed},
        SourceCase{"raw_without_preview", "a.cr3", true, noPreview, ThumbnailCache::Status::failed},
        SourceCase{"raw_whose_preview_read_fails", "a.nef", true, failingPreview, ThumbnailCache::Status::failed},
        SourceCase{"raw_with_undecodable_preview", "a.arw", true, garbagePreview, ThumbnailCache::Status::failed},
        SourceCase{"raw_through_its_preview_in_capitals", "a.CR3", true, jpegPreview, ThumbnailCache::Status::ready}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThumbnailCacheTest, TheBudgetDropsTheLeastRecentlyAskedFor) {
    QStringList paths;
    for (int i = 0; i < 6; ++i) paths.append(photo(QString("p%1.jpg").arg(i), {256, 192}));
    const qint64 one = 256 * 192 * 4;
    // Room for three and a bit: texts and bookkeeping count too.
    cache.setBudget(3 * one + one / 4);
    for (const QString& p : paths) {
        ASSERT_EQ(settled(p, 256).status, ThumbnailCache::Status::ready);
        EXPECT_LE(cache.bytes(), cache.budget()) << "asked for at once, yet over the budget";
        now += 10;
    }
    // The last two are asked for again (still on screen), then a seventh.
    cache.get(paths[3], 256);
    now += 10;
    cache.get(paths[5], 256);
    now += 10;
    ASSERT_EQ(settled(photo("p6.jpg", {256, 192}), 256).status, ThumbnailCache::Status::ready);
    EXPECT_LE(cache.bytes(), cache.budget());
    EXPECT_GE(cache.bytes(), 3 * one);
    const int decodes = cache.decodesStarted();
    for (int i : {3, 5}) EXPECT_EQ(cache.get(paths[i], 256).status, ThumbnailCache::Status::ready) << i;
    EXPECT_EQ(cache.get(dir.filePath("p6.jpg"), 256).status, ThumbnailCache::Status::ready);
    EXPECT_EQ(cache.decodesStarted(), decodes) << "what was asked for last was dropped";
    EXPECT_EQ(cache.get(paths[4], 256).status, ThumbnailCache::Status::pending) << "the least recently asked for went";
}

// A thumbnail larger than the whole budget is not kept, and says so: its
// views show the placeholder rather than asking for it in a loop.
TEST_F(ThumbnailCacheTest, APictureLargerThanTheBudgetIsNotKept) {
    const QString p = photo("wide.jpg", {256, 192});
    cache.setBudget(256 * 192 * 4 / 2);
    EXPECT_EQ(settled(p, 256).status, ThumbnailCache::Status::failed);
    EXPECT_LE(cache.bytes(), cache.budget());
}

TEST_F(ThumbnailCacheTest, RequestsLeftBehindByAScrollAreDroppedUnstarted) {
    QStringList paths;
    for (int i = 0; i < 30; ++i) paths.append(photo(QString("s%1.jpg").arg(i)));
    cache.setWorkers(2);  // four started at once, whatever the machine
    const int before = cache.decodesStarted();
    QSignalSpy ready(&cache, &ThumbnailCache::ready);
    for (const QString& p : paths) cache.get(p, 128);
    // Where the scroll comes to rest, long after the first requests.
    now += ThumbnailCache::kStaleMs + 1;
    const QString rest = photo("rest.jpg");
    EXPECT_EQ(settled(rest, 128).status, ThumbnailCache::Status::ready);
    cache.waitForIdle();
    EXPECT_LT(cache.decodesStarted() - before, 10) << "most of the thirty never started";
    // Views are told of the dropped ones, so those still in sight ask again.
    QSet<QString> told;
    for (const auto& args : ready) told.insert(args.at(0).toString());
    for (const QString& p : paths) EXPECT_TRUE(told.contains(p)) << p.toStdString();
}

// A photo deleted and a new capture written under its name (numbering that
// starts again after the highest file left): the strip and the grid show the
// new picture, not the one that was there.
TEST_F(ThumbnailCacheTest, ANewFileUnderAnOldNameIsDecodedAgain) {
    const QString p = dir.filePath("IMG_0002.jpg");
    GalleryFixture::writePhoto(p, {64, 48}, Qt::red);
    ASSERT_EQ(settled(p, 128).status, ThumbnailCache::Status::ready);
    ASSERT_TRUE(QFile::remove(p));
    GalleryFixture::writePhoto(p, {96, 64}, Qt::blue);
    const auto t = settled(p, 128);
    ASSERT_EQ(t.status, ThumbnailCache::Status::ready);
    EXPECT_EQ(t.image.size(), QSize(96, 64));
    const QColor centre = t.image.pixelColor(48, 32);
    EXPECT_GT(centre.blue(), 200);
    EXPECT_LT(centre.red(), 60);
    const int decodes = cache.decodesStarted();
    EXPECT_EQ(cache.get(p, 128).status, ThumbnailCache::Status::ready);
    EXPECT_EQ(cache.decodesStarted(), decodes) << "an unchanged file is not decoded again";
}

TEST(ThumbnailWorkers, AllTheCoresButOneAndAtLeastOne) {
    EXPECT_EQ(ThumbnailCache::workersFor(0), 1);
    EXPECT_EQ(ThumbnailCache::workersFor(1), 1);
    EXPECT_EQ(ThumbnailCache::workersFor(2), 1);
    EXPECT_EQ(ThumbnailCache::workersFor(8), 7);
    EXPECT_EQ(ThumbnailCache::workersFor(64), 63);
    EXPECT_EQ(ThumbnailCache::instance().workers(), ThumbnailCache::workersFor(QThread::idealThreadCount()));
}

// RAW previews held until the test lets them go, oldest first, in the order
// the cache started them: what it decodes, and when.
struct HeldPreviews {
    QStringList asked;
    std::deque<std::shared_ptr<QPromise<std::optional<QByteArray>>>> held;

    // The cache forgets what it was asked (so it asks this no more), and
    // what is held ends.
    ~HeldPreviews() {
        ThumbnailCache::instance().setLoader({});
        for (auto& promise : held) {
            promise->addResult(std::nullopt);
            promise->finish();
        }
    }

    static QCoro::Task<std::optional<QByteArray>> answer(HeldPreviews* self, QString path) {
        self->asked.append(path);
        auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
        promise->start();
        self->held.push_back(promise);
        co_return co_await promise->future();
    }
    ThumbnailCache::Loader loader() {
        return [this](const QString& path) { return answer(this, path); };
    }
    // Lets the oldest go (no preview) and waits until the cache has taken
    // the answer in, which starts what comes next, if anything.
    void releaseOldest() {
        auto promise = held.front();
        held.pop_front();
        QSignalSpy ready(&ThumbnailCache::instance(), &ThumbnailCache::ready);
        promise->addResult(std::nullopt);
        promise->finish();
        EXPECT_TRUE(spinUntil([&] { return !ready.isEmpty(); })) << "an answer the cache never took in";
    }
    void releaseAll() {
        while (!held.empty()) releaseOldest();
    }
};

TEST_F(ThumbnailCacheTest, AsManyRunAtOnceAsThereAreWorkers) {
    HeldPreviews previews;
    cache.setLoader(previews.loader());
    // The machine's workers, each with one more queued behind it.
    const int atOnce = 2 * cache.workers();
    for (int i = 0; i < 3 * atOnce; ++i) cache.get(dir.filePath(QString("w%1.cr3").arg(i)), 128);
    QCoreApplication::processEvents();
    EXPECT_EQ(previews.asked.size(), atOnce);
    previews.releaseOldest();
    EXPECT_EQ(previews.asked.size(), atOnce + 1) << "one ended, one more started";
    previews.releaseAll();
    EXPECT_EQ(previews.asked.size(), 3 * atOnce);
}

// A paint asks for what is in sight in reading order; the latest paint is
// served before the requests of earlier ones (rows scrolled past, or not yet
// shown), and in the order it asked.
TEST_F(ThumbnailCacheTest, TheLatestPaintIsServedFirstInTheOrderItAsked) {
    HeldPreviews previews;
    cache.setLoader(previews.loader());
    cache.setWorkers(2);
    const int workers = 2 * cache.workers();  // started at once
    QStringList earlier, latest;
    for (int i = 0; i < 2 * workers + 2; ++i) earlier.append(dir.filePath(QString("earlier%1.cr3").arg(i)));
    for (int i = 0; i < workers + 3; ++i) latest.append(dir.filePath(QString("latest%1.cr3").arg(i)));
    for (const QString& p : earlier) cache.get(p, 128);
    QCoreApplication::processEvents();  // the next paint is a turn of the event loop later
    for (const QString& p : latest) cache.get(p, 128);
    previews.releaseAll();
    const QStringList want = earlier.mid(0, workers) + latest + earlier.mid(workers);
    EXPECT_EQ(previews.asked, want);
}

class GalleryThumbnailOrder : public GalleryFixture {
public:
    void TearDown() override {
        ThumbnailCache::instance().setWorkers(0);
        GalleryFixture::TearDown();
    }
};

// The gallery opened at the top asks for its first screen in reading order;
// scrolled to the end before those came in, the tiles now in sight go
// before the rest of the first screen.
TEST_F(GalleryThumbnailOrder, TilesInSightComeFirstInReadingOrder) {
    HeldPreviews previews;
    ThumbnailCache::instance().setLoader(previews.loader());
    ThumbnailCache::instance().setWorkers(1);
    const int workers = 2 * ThumbnailCache::instance().workers();  // started at once
    QStringList names;
    for (int i = 1; i <= 120; ++i) names.append(QString("IMG_%1.CR3").arg(i, 4, 10, QChar('0')));
    listPhotos(names);
    gallery->toggleOpen();
    auto* view = show(new GalleryView(*controller, *gallery, *develop), {760, 600});
    auto inSight = [&] {
        const auto [first, last] = view->grid()->shownRows();
        return view->visibleList().mid(first, last - first + 1);
    };
    const QStringList top = inSight();
    ASSERT_GT(top.size(), workers) << "a screen holds more tiles than there are workers";
    EXPECT_EQ(previews.asked, top.mid(0, workers));

    QCoreApplication::processEvents();  // the scroll comes in a later turn
    view->grid()->verticalScrollBar()->setValue(view->grid()->verticalScrollBar()->maximum());
    view->grid()->viewport()->repaint();
    const QStringList bottom = inSight();
    ASSERT_TRUE(QSet<QString>(top.begin(), top.end()).intersect(QSet<QString>(bottom.begin(), bottom.end())).isEmpty());
    while (previews.asked.size() < workers + bottom.size() && !previews.held.empty()) previews.releaseOldest();
    EXPECT_EQ(previews.asked.mid(workers, bottom.size()), bottom);
}

class GalleryTilePictures : public GalleryFixture {
public:
    void TearDown() override {
        GalleryFixture::TearDown();
        ASSERT_TRUE(spinUntil([] { return TilePictures::instance().pending() == 0; }));
        TilePictures::instance().clear();
        TilePictures::instance().setBudget(TilePictures::kDefaultBudget);
    }
    // The grid over red photos, once their thumbnails are in.
    GalleryView* showGrid() {
        QStringList names;
        for (int i = 1; i <= 6; ++i) names.append(QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0')));
        listPhotos(names);
        gallery->toggleOpen();
        auto* view = show(new GalleryView(*controller, *gallery, *develop), {760, 600});
        EXPECT_TRUE(spinUntil([&] { return ThumbnailCache::instance().size() == 6; }));
        ThumbnailCache::instance().waitForIdle();
        return view;
    }
    // The middle of the first tile shows its red photo.
    static bool firstTileIsRed(GalleryView* view) {
        QWidget* port = view->grid()->viewport();
        port->repaint();
        const QColor c = port->grab().toImage().pixelColor(view->grid()->shownRect(0).center().toPoint());
        return c.red() > 200 && c.green() < 50 && c.blue() < 50;
    }
};

// Once the tiles' pictures are in, a paint of the same screen asks for no
// picture to be made: it scales nothing.
TEST_F(GalleryTilePictures, APaintOfACachedScreenMakesNoPicture) {
    TilePictures::instance().clear();
    GalleryView* view = showGrid();
    ASSERT_TRUE(spinUntil([&] {
        view->grid()->viewport()->repaint();
        return TilePictures::instance().pending() == 0 && TilePictures::instance().bytes() > 0;
    }));
    view->grid()->viewport()->repaint();
    EXPECT_EQ(TilePictures::instance().pending(), 0) << "a cached screen made a picture again";
    EXPECT_TRUE(firstTileIsRed(view));
}

// A picture the budget cannot hold: the tile is drawn from its thumbnail
// at every paint, and its coming in asks for no paint, so no paint asks
// for it again without end.
TEST_F(GalleryTilePictures, APictureTooLargeToKeepIsDrawnFromItsThumbnail) {
    TilePictures::instance().clear();
    TilePictures::instance().setBudget(1);
    QSignalSpy ready(&TilePictures::instance(), &TilePictures::ready);
    GalleryView* view = showGrid();
    ASSERT_TRUE(spinUntil([] { return TilePictures::instance().pending() == 0; }));
    EXPECT_TRUE(firstTileIsRed(view));
    ASSERT_TRUE(spinUntil([] { return TilePictures::instance().pending() == 0; }));
    EXPECT_EQ(ready.count(), 0);
    EXPECT_EQ(TilePictures::instance().bytes(), 0);
}

TEST_F(ThumbnailCacheTest, ResultsOfForgottenRequestsAreDropped) {
    const QString p = photo("late.jpg");
    QSignalSpy ready(&cache, &ThumbnailCache::ready);
    cache.get(p, 128);
    cache.clear();
    cache.waitForIdle();
    EXPECT_EQ(ready.count(), 0);
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.bytes(), 0);
}

// ---- what a paint of the grid covers ---------------------------------------

// The regions the grid's viewport was asked to paint.
class PaintRegions : public QObject {
public:
    explicit PaintRegions(QWidget* viewport) { viewport->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.append(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    // Something was painted, and all of it within `allowed`.
    bool within(const QRegion& allowed) const {
        for (const QRegion& r : painted)
            if (!r.subtracted(allowed).isEmpty()) return false;
        return !painted.isEmpty();
    }
    QList<QRegion> painted;
    std::string describe() const {
        std::string out;
        for (const QRegion& r : painted)
            for (const QRect& b : r)
                out += QString("[%1,%2 %3x%4] ").arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height()).toStdString();
        return out;
    }
};

class GalleryPaints : public GalleryTilePictures {
public:
    // Shown and active: a window that becomes active or inactive paints
    // its item views whole.
    GalleryView* showGallery(QSize size = {760, 600}) {
        gallery->toggleOpen();
        GalleryView* view = show(new GalleryView(*controller, *gallery, *develop), size);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QCoreApplication::processEvents();
        return view;
    }
    // Paints the grid where it stands until every tile in sight has its
    // thumbnail and its picture.
    bool settleInSight(GalleryView* view) {
        const int width = GalleryView::decodeWidth(gallery->tileSize() * view->devicePixelRatioF());
        return spinUntil([&] {
            view->grid()->viewport()->repaint();
            const auto [first, last] = view->grid()->shownRows();
            for (int row = first; row <= last; ++row)
                if (ThumbnailCache::instance().get(view->visibleList()[row], width).status ==
                    ThumbnailCache::Status::pending)
                    return false;
            return TilePictures::instance().pending() == 0;
        });
    }
};

// A scroll moves what was painted and paints only the strip that comes into
// sight (a grid that painted itself whole on every wheel step, and the
// window behind it, kept the UI thread past a frame while thumbnails came
// in); what is on screen then is what a paint of the whole grid gives.
TEST_F(GalleryPaints, AScrollPaintsOnlyTheStripThatComesIntoSight) {
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::white};
    QStringList paths;
    for (int i = 0; i < 60; ++i)
        paths.append(writePhoto(shoot() + QString("/IMG_%1.jpg").arg(i, 4, 10, QChar('0')), {64, 48}, colours[i % 7]));
    bridge.folders[shoot()] = paths;
    async::waitFor(controller->reloadPhotos());
    GalleryView* view = showGallery();
    QScrollBar* bar = view->grid()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 300);
    // Both places made once, so the strip is painted from finished pictures
    // as a whole paint is.
    const int step = 137;  // not a whole row: tiles are cut at both edges
    bar->setValue(step);
    ASSERT_TRUE(settleInSight(view));
    bar->setValue(0);
    ASSERT_TRUE(settleInSight(view));
    QCoreApplication::processEvents();

    QWidget* port = view->grid()->viewport();
    PaintRegions regions(port);
    bar->setValue(step);
    QCoreApplication::processEvents();
    const QRect strip(0, port->height() - step, port->width(), step);
    EXPECT_TRUE(regions.within(strip)) << "painted beyond the strip that came into sight: " << regions.describe();

    const QPoint at = port->mapTo(window.get(), QPoint(0, 0));
    const QImage shown = window->screen()
                             ->grabWindow(window->winId(), at.x(), at.y(), port->width(), port->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage whole = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), whole.size());
    int differing = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = whole.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                std::abs(qBlue(a) - qBlue(b)) > 2)
                ++differing;
        }
    EXPECT_EQ(differing, 0) << "the scrolled grid differs from a whole paint of it";
}

// A thumbnail that comes in, and the pointer moving from tile to tile,
// repaint those tiles and leave the others as they were.
struct TileChange {
    const char* name;
    // Does it to the grid; gives the rows of the tiles that may be painted.
    std::function<QList<int>(GalleryView*, HeldPreviews&)> change;
    // What comes before, painted as it may be.
    std::function<void(GalleryView*)> before = [](GalleryView*) {};
};

class GalleryTileChanges : public GalleryPaints, public ::testing::WithParamInterface<TileChange> {};

TEST_P(GalleryTileChanges, RepaintOnlyTheTilesTheyChange) {
    HeldPreviews previews;
    ThumbnailCache::instance().setLoader(previews.loader());
    QStringList names;
    for (int i = 1; i <= 24; ++i) names.append(QString("IMG_%1.CR3").arg(i, 4, 10, QChar('0')));
    listPhotos(names);
    GalleryView* view = showGallery();
    ASSERT_TRUE(spinUntil([&] { return !previews.held.empty(); }));
    GetParam().before(view);
    QCoreApplication::processEvents();
    PaintRegions regions(view->grid()->viewport());
    const QList<int> rows = GetParam().change(view, previews);
    ASSERT_TRUE(spinUntil([&] { return !regions.painted.isEmpty(); }));
    QCoreApplication::processEvents();
    QRegion allowed;
    for (int row : rows) allowed += view->grid()->shownRect(row).adjusted(-1, -1, 1, 1).toAlignedRect();
    EXPECT_TRUE(regions.within(allowed)) << "painted tiles that did not change: " << regions.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Grid, GalleryTileChanges,
    ::testing::Values(
        TileChange{"AThumbnailComingIn",
                   [](GalleryView* view, HeldPreviews& previews) {
                       const int row = int(view->visibleList().indexOf(previews.asked.front()));
                       previews.releaseOldest();
                       return QList<int>{row};
                   }},
        TileChange{"ThePointerMovingToTheNextTile",
                   [](GalleryView* view, HeldPreviews&) {
                       QTest::mouseMove(view->grid()->viewport(), view->grid()->shownRect(1).center().toPoint());
                       return QList<int>{0, 1};
                   },
                   [](GalleryView* view) {
                       QTest::mouseMove(view->grid()->viewport(), view->grid()->shownRect(0).center().toPoint());
                   }}),
    [](const ::testing::TestParamInfo<TileChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiravo::testing
