// The photo view without OpenGL (the offscreen platform): where its pixels
// come from, the preview cache, decoding at display size, turns and EXIF
// orientation, the empty, loading and unreadable states, late answers, and
// the colour-matrix fallback as the view draws it.
#include "../../support/photo_fixtures.h"

#include "bridge_client/bridge_client.h"
#include "develop/develop_fallback.h"
#include "develop/develop_shader.h"
#include "ui/photos/photo_image.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace kiravo::testing;
using Bytes = std::optional<QByteArray>;

// Encodes in memory at quality 95, as the camera library would hand over a preview. JPEG loses a
// little, so tests fed from it compare colours with a tolerance, never exactly.
QByteArray jpegBytes(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return out;
}

// Answers for the camera library's preview call: at once, later (held until
// the test releases it), by failing, or with none.
struct FakePreviews {
    // Keyed by the full path, exactly as the loader receives it. A path found in none of the three
    // containers is answered with none.
    QHash<QString, QByteArray> bytes;
    // The promises are shared because QPromise can only be moved, while answer() needs its own
    // copy next to the one stored here.
    QHash<QString, std::shared_ptr<QPromise<Bytes>>> held;
    QSet<QString> failing;
    // One entry per call of the loader, repeats included, so its size tells how often the cache
    // went past its stored answers.
    QStringList asked;

    // A static coroutine that takes the path by value: the copy lives in the coroutine's frame and
    // stays valid while a held answer is awaited. The call is recorded before anything else, so
    // failing requests count too. Failing wins over held, and held over bytes. The exception
    // reaches whoever awaits the task, not the caller of the loader.
    static QCoro::Task<Bytes> answer(FakePreviews* self, QString path) {
        self->asked.append(path);
        if (self->failing.contains(path)) throw std::runtime_error("read error");
        // The local copy of the pointer keeps the promise alive across the wait, since release()
        // takes the stored one out of the hash.
        if (auto promise = self->held.value(path)) co_return co_await promise->future();
        if (self->bytes.contains(path)) co_return self->bytes.value(path);
        co_return std::nullopt;
    }
    // The loader keeps a bare pointer to this object, so another loader must be installed before
    // the object goes away. The fixture does that in TearDown(), the plain tests in their last
    // line.
    PreviewCache::Loader loader() {
        return [this](const QString& path) { return answer(this, path); };
    }
    // Must be called before the path is requested, as answer() looks for the promise only once.
    // Starting it marks the future as running until release() finishes it.
    void hold(const QString& path) {
        auto promise = std::make_shared<QPromise<Bytes>>();
        promise->start();
        held.insert(path, promise);
    }
    // Needs a hold() of the same path first, or there is no promise to take. The result goes in
    // before finish(), because a finished promise accepts no more. Once taken out, a later request
    // for the path is answered from the other containers.
    void release(const QString& path, Bytes value) {
        auto promise = held.take(path);
        promise->addResult(std::move(value));
        promise->finish();
    }
};

// Gives each test its own folder and its own fake library behind the process-wide preview cache.
// The views a test opens are its locals, so they are gone before TearDown() runs.
class PhotoViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        PreviewCache::instance().setLoader(previews.loader());
    }
    // The cache outlives the fixture, and the loader from SetUp() points into its `previews`
    // member, so the bridge's loader is put back before that member is destroyed.
    void TearDown() override {
        PreviewCache::instance().setLoader([](const QString& path) { return bridge::loadPreview(path); });
    }

    // Only builds the path and creates nothing. The RAW tests rely on this: their files do not
    // exist, and their pictures come from the fake.
    QString file(const QString& name) const { return dir.filePath(name); }
    QString jpeg(const QString& name, const QImage& image,
                 QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone) {
        const QString path = file(name);
        // EXPECT rather than ASSERT, as GoogleTest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(writeJpeg(path, image, orientation));
        return path;
    }

    // Lossless, for the tests that compare exact pixels.
    QString png(const QString& name, const QImage& image) {
        const QString path = file(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Size, turns and look are set before the path, so they are already in place when loading
    // begins. It waits for the window to be exposed, not for the picture; tests that need pixels
    // call waitShown() next. The caller owns the view and may delete it early.
    std::unique_ptr<PhotoImage> show(const QString& path, QSize size, std::optional<DevelopSettings> settings = {},
                                     int turns = 0) {
        auto view = std::make_unique<PhotoImage>();
        view->resize(size);
        view->setQuarterTurns(turns);
        view->setSettings(std::move(settings));
        view->setPath(path);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
    // Both conditions are needed: the tests go on to read frame(), which may be filled by a worker
    // after the photo counts as shown.
    static bool waitShown(PhotoImage& view) {
        return QTest::qWaitFor([&] { return view.state() == PhotoImage::State::shown && !view.frame().isNull(); }, 5000);
    }
    // Runs what is already queued, in several rounds because one handled event may queue the next.
    // It does not wait for work still running on another thread, so tests use it after a wait, to
    // let late answers land.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    FakePreviews previews;
};

TEST_F(PhotoViewTest, JpegWithACapitalExtensionIsDecodedDirectly) {
    auto view = show(jpeg(QStringLiteral("a.JPG"), quadrantPhoto()), QSize(120, 80));
    ASSERT_TRUE(waitShown(*view));
    // No request reached the loader, so the file was read by Qt's decoder despite its capitals.
    EXPECT_TRUE(previews.asked.isEmpty());
}

TEST_F(PhotoViewTest, RawIsShownThroughItsPreviewOnceForEveryView) {
    const QString raw = file(QStringLiteral("b.CR3"));
    previews.bytes.insert(raw, jpegBytes(quadrantPhoto()));
    auto first = show(raw, QSize(120, 80));
    auto second = show(raw, QSize(60, 40));
    ASSERT_TRUE(waitShown(*first));
    ASSERT_TRUE(waitShown(*second));
    // Two views of different sizes share one request, since the cache is keyed by path and not by
    // size.
    EXPECT_EQ(previews.asked, QStringList{raw});
    // The rectangle covers x 5 to 44 and y 5 to 29, well inside the 60 by 40 red quadrant of a 120
    // by 80 picture, so blurred quadrant edges do not enter the mean.
    EXPECT_LE(colorDistance(meanColor(first->frame(), QRect(5, 5, 40, 25)), Qt::red), 12);
}

struct Unreadable {
    const char* name;
    // The ending decides the set-up: a .jpg is written with text in it, any other name is never
    // created.
    const char* file;
    bool failing;
};

// GoogleTest finds this by its name and argument type and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }

class UnreadablePhoto : public PhotoViewTest, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadablePhoto, ShowsThePlaceholder) {
    const QString path = file(QString::fromLatin1(GetParam().file));
    if (path.endsWith(QLatin1String(".jpg"))) {
        QFile bad(path);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("not a jpeg at all");
    }
    if (GetParam().failing) previews.failing.insert(path);
    auto view = show(path, QSize(160, 120), standardLooks()[1].settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state() == PhotoImage::State::unreadable; }, 5000));
    // The icon is drawn, and the extension under it when there is one.
    PhotoImage empty;
    // A view without a path, at the same size, is the background to compare with; the placeholder
    // must stand out from it by more than 40 somewhere.
    empty.resize(160, 120);
    const QImage blank = empty.grab().toImage();
    EXPECT_GT(maxDifference(view->grab().toImage(), blank), 40);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadablePhoto,
    ::testing::Values(Unreadable{"RawWithoutPreview", "c.cr3", false}, Unreadable{"FileWithoutExtension", "photo", false},
                      Unreadable{"PreviewCallFails", "d.nef", true}, Unreadable{"BrokenJpeg", "broken.jpg", false}),
    [](const auto& info) { return std::string(info.param.name); });

// photoExtension() gives the extension in lower case with its dot, so Cr3 becomes .cr3, and
// nothing for a name without one. decodesDirectly() ignores case as well.
TEST_F(PhotoViewTest, ExtensionOfThePlaceholderIsTheFilesInCapitals) {
    EXPECT_EQ(photoExtension(QStringLiteral("/x/IMG_1.Cr3")), QStringLiteral(".cr3"));
    EXPECT_EQ(photoExtension(QStringLiteral("/x/photo")), QString());
    EXPECT_TRUE(decodesDirectly(QStringLiteral("a.JPEG")));
    EXPECT_TRUE(decodesDirectly(QStringLiteral("a.png")));
    EXPECT_FALSE(decodesDirectly(QStringLiteral("a.cr3")));
}

struct TurnCase {
    const char* name;
    int turns;
    // The turns brought into 0 to 3: 5 gives 1, and -1 gives 3 rather than a negative remainder.
    int clockwise;  // what is shown: quarter turns clockwise
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class QuarterTurns : public PhotoViewTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(QuarterTurns, TurnThePhotoClockwise) {
    const QImage photo = quadrantPhoto(120, 80);
    const QImage expected = photo.transformed(QTransform().rotate(90.0 * GetParam().clockwise));
    // The view is twice the expected picture, 240 by 160 or, for odd turns, 160 by 240. With the
    // same proportions there are no bars, and each of the 2 by 2 cells holds one quadrant.
    auto view = show(jpeg(QStringLiteral("q.jpg"), photo), expected.size() * 2, std::nullopt, GetParam().turns);
    ASSERT_TRUE(waitShown(*view));
    const QImage screen = view->grab().toImage();
    EXPECT_LE(worstCellDistance(cellColors(screen, 2, 2), cellColors(expected, 2, 2)), 14);
}

INSTANTIATE_TEST_SUITE_P(Turns, QuarterTurns,
                         ::testing::Values(TurnCase{"None", 0, 0}, TurnCase{"One", 1, 1}, TurnCase{"Two", 2, 2},
                                           TurnCase{"Three", 3, 3}, TurnCase{"FourIsNone", 4, 0},
                                           TurnCase{"FiveIsOne", 5, 1}, TurnCase{"MinusOneIsThree", -1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhotoViewTest, ExifOrientationTurnsThePhotoUpright) {
    const QImage stored = quadrantPhoto(120, 80);
    const QImage upright = stored.transformed(QTransform().rotate(90));
    auto view = show(jpeg(QStringLiteral("o.jpg"), stored, QImageIOHandler::TransformationRotate90), QSize(80, 120),
                     standardLooks()[4].settings);
    ASSERT_TRUE(waitShown(*view));
    // The stored picture is 120 by 80, so the decoded size is the one after the EXIF turn.
    EXPECT_EQ(view->decodedSize(), QSize(80, 120));
    // Black & White: the quadrants' greys in their upright places.
    const QImage grey = DevelopFallback::developed(upright, standardLooks()[4].settings);
    EXPECT_LE(worstCellDistance(cellColors(view->grab().toImage(), 2, 2), cellColors(grey, 2, 2)), 14);
}

TEST_F(PhotoViewTest, DecodesAtTheSizeItIsShown) {
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(QColor(90, 120, 150));
    const QString path = jpeg(QStringLiteral("big.jpg"), big);
    auto view = show(path, QSize(400, 300));
    ASSERT_TRUE(waitShown(*view));
    // At the view's size, and drawn as it is: one picture, no scaled copy.
    EXPECT_EQ(view->decodedSize(), QSize(400, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->frame().size() == QSize(400, 300); }, 5000));
    // Equal cache keys mean that both images share the same pixel data.
    EXPECT_EQ(view->frame().cacheKey(), view->decoded().cacheKey());
    // Grown, it decodes at the decoder's reduction that covers it (an
    // eighth, then a quarter), so that a window being resized does not
    // decode at every step; the frame is scaled to the view on a worker.
    view->resize(450, 338);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->decodedSize() == QSize(500, 375); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->frame().size() == QSize(450, 338); }, 5000));
    view->resize(480, 360);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->frame().size() == QSize(480, 360); }, 5000));
    // 480 by 360 still fits into the decoded 500 by 375, so only the frame was scaled again.
    EXPECT_EQ(view->decodedSize(), QSize(500, 375));
    view->resize(900, 675);
    // 900 exceeds 500, so the next step is taken: a quarter of 4000 by 3000.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->decodedSize() == QSize(1000, 750); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->frame().size() == QSize(900, 675); }, 5000));

    auto thumb = show(path, QSize(400, 300));
    // The cache width overrides the view's size: 100 wide although the view is 400, with the
    // height following at 75.
    thumb->setCacheWidth(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumb->decodedSize() == QSize(100, 75); }, 5000));
}

TEST_F(PhotoViewTest, SmallCopyForTheHistogramIsAtMost512Wide) {
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    QImage small(400, 300, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    const auto fromBig = async::waitFor(decodePhoto(jpeg(QStringLiteral("h1.jpg"), big)));
    const auto fromSmall = async::waitFor(decodePhoto(jpeg(QStringLiteral("h2.jpg"), small)));
    ASSERT_TRUE(fromBig && fromSmall);
    // 4000 is reduced to 512, and the height follows as 3000 * 512 / 4000 = 384. The 400 wide
    // photo below is not enlarged.
    EXPECT_EQ(fromBig->size(), QSize(512, 384));
    EXPECT_EQ(fromSmall->size(), QSize(400, 300));
    EXPECT_FALSE(async::waitFor(decodePhoto(file(QStringLiteral("missing.cr2")))).has_value());
}

TEST_F(PhotoViewTest, ManyLooksInOneTurnRenderOnce) {
    auto view = show(png(QStringLiteral("r.png"), huePhoto()), QSize(192, 128), standardLooks()[1].settings);
    ASSERT_TRUE(waitShown(*view));
    // Lets leftovers of the first showing finish, so they do not count as renders of the new
    // looks.
    settle();
    const int before = view->renderCount();
    DevelopSettings last;
    // The loop never returns to the event loop, so all twenty looks arrive in one turn. The last
    // has an exposure of 1.0.
    for (int i = 1; i <= 20; ++i) view->setSettings(last = DevelopSettings{}.withExposure(i * 0.05));
    // Made on a worker, and shown once it is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->renderCount() > before; }, 5000));
    settle();
    EXPECT_EQ(view->renderCount(), before + 1);
    EXPECT_EQ(maxDifference(view->frame(), DevelopFallback::developed(huePhoto(), last)), 0) << "the last look is drawn";
}

TEST_F(PhotoViewTest, LatePreviewOfAnEarlierPhotoIsDropped) {
    const QString raw = file(QStringLiteral("late.arw"));
    previews.hold(raw);
    auto view = show(raw, QSize(120, 80));
    EXPECT_EQ(view->state(), PhotoImage::State::loading);
    QImage green(120, 80, QImage::Format_RGB32);
    green.fill(Qt::green);
    // The path changes while the RAW's preview is still pending; its answer is released only after
    // the green photo is on show.
    view->setPath(jpeg(QStringLiteral("next.jpg"), green));
    ASSERT_TRUE(waitShown(*view));
    previews.release(raw, jpegBytes(quadrantPhoto()));
    settle();
    EXPECT_EQ(view->state(), PhotoImage::State::shown);
    EXPECT_LE(colorDistance(meanColor(view->frame(), view->frame().rect()), Qt::green), 12);
}

TEST_F(PhotoViewTest, ViewGoneBeforeItsPreviewArrives) {
    const QString raw = file(QStringLiteral("gone.nef"));
    previews.hold(raw);
    auto view = show(raw, QSize(120, 80));
    view.reset();
    previews.release(raw, jpegBytes(quadrantPhoto()));
    settle();
    // Nothing touched the deleted view; the answer stays cached for others.
    auto again = show(raw, QSize(120, 80));
    ASSERT_TRUE(waitShown(*again));
    // Still one request: the one the deleted view began was completed and served the second view.
    EXPECT_EQ(previews.asked.count(raw), 1);
}

// A grab paints the view into a picture, not onto the screen: a frame
// grabbed before the window painted it is told as on screen by that paint
// (the preview window's snapshot samples its colours by such grabs).
TEST_F(PhotoViewTest, AFrameGrabbedBeforeItsPaintIsOnScreenWithThatPaint) {
    // Grabs the view whenever an update request arrives, ahead of the paint that request leads to.
    // The flag stops a grab from setting off another and tells the signal handler below which kind
    // of paint it is in. Returning false lets the event go on, so the real paint follows.
    struct GrabFirst : QObject {
        PhotoImage* view = nullptr;
        bool grabbing = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::UpdateRequest && !grabbing) {
                grabbing = true;
                view->grab();
                grabbing = false;
            }
            return false;
        }
    };
    // Opened without a photo, so that the filter and the counters are in place before the first
    // frame exists.
    auto view = show(QString(), QSize(120, 80));
    GrabFirst grabFirst;
    grabFirst.view = view.get();
    view->installEventFilter(&grabFirst);
    // The request may be delivered to the widget or to its native window, so both are watched. The
    // handle exists only once the view has been shown.
    if (QWindow* window = view->windowHandle()) window->installEventFilter(&grabFirst);
    int inGrab = 0;
    int onScreen = 0;
    QObject::connect(view.get(), &PhotoImage::framePainted, [&] { ++(grabFirst.grabbing ? inGrab : onScreen); });
    view->setPath(jpeg(QStringLiteral("g.jpg"), quadrantPhoto()));
    ASSERT_TRUE(waitShown(*view));
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen == 1; }, 5000)) << "told in a grab: " << inGrab;
    EXPECT_EQ(inGrab, 0);
}

TEST_F(PhotoViewTest, EmptyPathShowsNothing) {
    auto view = show(jpeg(QStringLiteral("e.jpg"), quadrantPhoto()), QSize(120, 80));
    ASSERT_TRUE(waitShown(*view));
    view->setPath({});
    // Checked without waiting: setPath() empties the view before it returns.
    EXPECT_EQ(view->state(), PhotoImage::State::empty);
    EXPECT_TRUE(view->frame().isNull());
}

TEST_F(PhotoViewTest, NeutralSettingsOrNoneShowThePlainPicture) {
    const QString path = png(QStringLiteral("n.png"), huePhoto());
    auto none = show(path, QSize(192, 128));
    auto neutral = show(path, QSize(192, 128), DevelopSettings{});
    ASSERT_TRUE(waitShown(*none) && waitShown(*neutral));
    EXPECT_EQ(maxDifference(none->frame(), neutral->frame()), 0);
    EXPECT_EQ(maxDifference(none->frame(), huePhoto()), 0);
}

// Without the program a negative vignette is the overlay over the photo;
// with the contain fit the bars beside the photo stay as they are.
TEST_F(PhotoViewTest, FallbackVignetteCoversThePhotoNotTheBars) {
    // The expected values below belong to the fallback, so the test requires that the program is
    // not loaded.
    ASSERT_FALSE(DevelopShader::isAvailable());
    QImage white(200, 100, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QString path = jpeg(QStringLiteral("v.jpg"), white);
    auto plain = show(path, QSize(200, 200));
    auto dark = show(path, QSize(200, 200), DevelopSettings{}.withVignette(-100));
    ASSERT_TRUE(waitShown(*plain) && waitShown(*dark));
    // The frame holds the photo alone. In the 200 by 200 view it lies at y 50 to 149, with a bar
    // of 50 above and below.
    EXPECT_EQ(dark->frame().size(), QSize(200, 100));
    const QImage a = plain->grab().toImage(), b = dark->grab().toImage();
    EXPECT_EQ(a.pixelColor(5, 20), b.pixelColor(5, 20)) << "the bar above the photo";
    EXPECT_EQ(b.pixelColor(100, 100), QColor(Qt::white)) << "the photo's centre";
    // One pixel in from the photo's top left corner. Black at 0.85 over white leaves 255 * 0.15,
    // about 38.
    EXPECT_NEAR(b.pixelColor(1, 51).red(), 255 * 0.15, 3) << "the photo's corner, at 0.85 opacity";
}

TEST_F(PhotoViewTest, FallbackDrawsTheMatrixOfTheLook) {
    const QImage photo = huePhoto();
    const DevelopSettings vivid = standardLooks()[1].settings;
    auto view = show(png(QStringLiteral("m.png"), photo), photo.size(), vivid);
    ASSERT_TRUE(waitShown(*view));
    EXPECT_EQ(maxDifference(view->frame(), DevelopFallback::developed(photo, vivid)), 0);
}

// The cache holds 48 paths. Requesting 0 again makes 1 the oldest, so path 48 pushes out 1 and not
// 0. That is 49 requests, as the hit asks nothing, and the evicted path makes the fiftieth.
// paths() lists the newest last.
TEST(PreviewCacheLimits, FortyNinthPathEvictsTheLeastRecentlyRequested) {
    FakePreviews previews;
    PreviewCache::instance().setLoader(previews.loader());
    auto path = [](int i) { return QStringLiteral("/shoot/IMG_%1.CR3").arg(i); };
    for (int i = 0; i < 48; ++i) PreviewCache::instance().get(path(i));
    PreviewCache::instance().get(path(0));  // a hit: now the newest
    PreviewCache::instance().get(path(48));
    const QStringList paths = PreviewCache::instance().paths();
    EXPECT_EQ(paths.size(), 48);
    EXPECT_TRUE(paths.contains(path(0)));
    EXPECT_FALSE(paths.contains(path(1)));
    EXPECT_EQ(paths.last(), path(48));
    EXPECT_EQ(previews.asked.size(), 49);
    PreviewCache::instance().get(path(1));  // evicted, so asked again
    EXPECT_EQ(previews.asked.size(), 50);
    // There is no fixture here, and the loader points to the local `previews`, so it is replaced
    // before that goes out of scope.
    PreviewCache::instance().setLoader([](const QString& p) { return bridge::loadPreview(p); });
}

// A RAW file deleted and a new capture written under its name: its preview
// is asked for again, so the viewer and the thumbnails show the new picture.
TEST(PreviewCacheLimits, ANewFileUnderAnOldNameIsAskedForAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("IMG_0002.CR3");
    auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    FakePreviews previews;
    PreviewCache::instance().setLoader(previews.loader());
    write("first raw");
    PreviewCache::instance().get(path);
    PreviewCache::instance().get(path);
    EXPECT_EQ(previews.asked.size(), 1) << "an unchanged file is asked for once";
    ASSERT_TRUE(QFile::remove(path));
    // Longer than the first, 24 bytes against 9, so the two files differ in size even if their
    // times are equal.
    write("the next capture, longer");
    PreviewCache::instance().get(path);
    EXPECT_EQ(previews.asked.size(), 2);
    PreviewCache::instance().setLoader([](const QString& p) { return bridge::loadPreview(p); });
}

TEST(PreviewCacheLimits, FailedRequestIsCachedAsNone) {
    FakePreviews previews;
    PreviewCache::instance().setLoader(previews.loader());
    previews.failing.insert(QStringLiteral("/x/a.cr3"));
    auto first = PreviewCache::instance().get(QStringLiteral("/x/a.cr3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isFinished(); }, 5000));
    // The loader's exception does not come out of the future: result() returns none instead of
    // throwing.
    EXPECT_FALSE(first.result().has_value());
    auto second = PreviewCache::instance().get(QStringLiteral("/x/a.cr3"));
    // Finished at once, without running events, because the failure itself is kept and the library
    // is not asked again.
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(previews.asked.size(), 1);
    PreviewCache::instance().setLoader([](const QString& p) { return bridge::loadPreview(p); });
}

}  // namespace
