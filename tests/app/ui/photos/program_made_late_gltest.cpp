// Start-up makes the develop program after the first frame. What is shown
// before then (a photo in the viewer, thumbnails of the look, the histogram)
// must end up drawn by the program once it is there, not stay in the
// colour-matrix fallback, and the fallback must not be taken for a failure.
#include "../../support/gl_test.h"
#include "../../support/photo_fixtures.h"

#include "base/async.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "ui/develop/histogram.h"
#include "ui/photos/photo_image.h"
#include "ui/photos/thumbnail_developer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace kiravo::testing;

// An inverting LUT: only the program draws LUTs, so a frame that follows it
// came from the program.
QString invertingLut() {
    QString cube = QStringLiteral("TITLE \"Invert\"\nLUT_3D_SIZE 2\n");
    for (int i = 0; i < 8; ++i) cube += QStringLiteral("%1 %2 %3\n").arg(1 - (i & 1)).arg(1 - ((i >> 1) & 1)).arg(1 - (i >> 2));
    return cube;
}

// The program is loaded by the test main; each test puts it back to
// "being made", as between the first frame and its load at start-up, and
// ends that by loading.
class ProgramMadeLate : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        cube = invertingLut();
        LutStore::add(cube);
        look = DevelopSettings{}.withLut(LutStore::idOf(cube));
        DevelopShader::expectLoad();
    }
    void TearDown() override { async::waitFor(DevelopShader::load()); }

    static void finishLoad() { async::waitFor(DevelopShader::load()); }

    QString cube;
    DevelopSettings look;
};

// At start-up the program is made only once a view asks to draw with it:
// a window that shows no photo does without the driver's context.
TEST_F(ProgramMadeLate, OnFirstUseItIsMadeOnceAViewAsksAndNotBefore) {
    QSignalSpy ended(&DevelopShader::events(), &DevelopShaderEvents::loadEnded);
    DevelopShader::loadOnFirstUse();
    QCoreApplication::processEvents();
    EXPECT_FALSE(DevelopShader::hasFailed()) << "the panel's question counts as a failure";
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.count(), 0) << "made with no view asking";
    EXPECT_TRUE(DevelopShader::isPending());

    EXPECT_FALSE(DevelopShader::isAvailable());
    EXPECT_TRUE(DevelopShader::isPending()) << "made inside the view's question, not on the next turn";
    ASSERT_TRUE(ended.wait(5000)) << "asking did not make the program";
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(DevelopShader::isAvailable());
}

// A photo in the neutral look is shown as it is: it does not load the
// driver (a second and tens of megabytes), which a view of another look then
// does.
TEST_F(ProgramMadeLate, APhotoInTheNeutralLookDoesNotMakeItAndALookThenDoes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hue.png"));
    ASSERT_TRUE(huePhoto().save(path));
    QSignalSpy ended(&DevelopShader::events(), &DevelopShaderEvents::loadEnded);
    DevelopShader::loadOnFirstUse();
    PhotoImage view;
    view.resize(192, 128);
    view.setSettings(DevelopSettings{});
    view.setPath(path);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.frame().isNull(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.count(), 0) << "made for a photo in the neutral look";
    EXPECT_TRUE(DevelopShader::isPending());
    EXPECT_LE(maxDifference(view.frame(), huePhoto()), 1);

    view.setSettings(look);
    ASSERT_TRUE(ended.wait(5000)) << "the look did not make the program";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.frameByProgram() && maxDifference(view.frame(), huePhoto()) > 100; },
                                10000))
        << "the look was not drawn by the program";
}

TEST_F(ProgramMadeLate, AViewThatAskedBeforeFirstUseGetsItAtOnce) {
    QSignalSpy ended(&DevelopShader::events(), &DevelopShaderEvents::loadEnded);
    EXPECT_FALSE(DevelopShader::isAvailable());
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.count(), 0) << "made before start-up allowed it";
    DevelopShader::loadOnFirstUse();
    ASSERT_TRUE(ended.wait(5000)) << "the view that asked before was forgotten";
    EXPECT_TRUE(DevelopShader::isAvailable());
}

TEST_F(ProgramMadeLate, WhileBeingMadeItIsNeitherUsedNorFailed) {
    EXPECT_TRUE(DevelopShader::isPending());
    EXPECT_FALSE(DevelopShader::isAvailable());
    EXPECT_FALSE(DevelopShader::hasFailed());
    QSignalSpy ended(&DevelopShader::events(), &DevelopShaderEvents::loadEnded);
    finishLoad();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(DevelopShader::isAvailable());
    EXPECT_FALSE(DevelopShader::hasFailed());
}

TEST_F(ProgramMadeLate, PhotoShownBeforeIsDrawnByTheProgramOnceItIsThere) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hue.png"));
    ASSERT_TRUE(huePhoto().save(path));
    PhotoImage view;
    view.resize(192, 128);
    view.setSettings(look);
    view.setPath(path);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.frame().isNull(); }, 10000)) << "nothing shown meanwhile";
    EXPECT_LE(maxDifference(view.frame(), huePhoto()), 1) << "meanwhile the colour matrix, which has no LUT";

    finishLoad();
    ASSERT_TRUE(QTest::qWaitFor([&] { return maxDifference(view.frame(), huePhoto()) > 100; }, 10000))
        << "the photo stayed in the fallback";
    const QColor in = huePhoto().pixelColor(100, 60), out = view.frame().pixelColor(100, 60);
    EXPECT_NEAR(out.red(), 255 - in.red(), 2);
    EXPECT_NEAR(out.blue(), 255 - in.blue(), 2);
}

TEST_F(ProgramMadeLate, ThumbnailsDevelopedMeanwhileAreDevelopedAgain) {
    const QImage plain = huePhoto();
    ThumbnailDeveloper thumbnails;
    QSignalSpy more(&thumbnails, &ThumbnailDeveloper::moreReady);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            thumbnails.developed(QStringLiteral("hue"), plain, look);
            return thumbnails.developedCount() > 0;
        },
        10000));
    EXPECT_LE(maxDifference(thumbnails.developed(QStringLiteral("hue"), plain, look), plain), 1);

    finishLoad();
    EXPECT_GE(more.count(), 1) << "the views were not told to ask again";
    QImage shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown = thumbnails.developed(QStringLiteral("hue"), plain, look);
            return maxDifference(shown, plain) > 100;
        },
        10000))
        << "the thumbnail kept the fallback's picture";
}

// Once the program is there, the fallback's copy stays in sight until the
// program's replaces it: the plain thumbnail, without the look, never shows
// in between (a strip of black-and-white photos flashing into colour).
TEST_F(ProgramMadeLate, TheFallbacksThumbnailStaysUntilTheProgramsComes) {
    const QImage plain = huePhoto();
    const DevelopSettings grey = look.withSaturation(-100);
    ThumbnailDeveloper thumbnails;
    QImage fallback;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            fallback = thumbnails.developed(QStringLiteral("hue"), plain, grey);
            return thumbnails.developedCount() > 0;
        },
        10000));
    ASSERT_GT(maxDifference(fallback, plain), 100) << "the fallback shows the look's saturation";

    finishLoad();
    QImage shown;
    bool neverPlain = true;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown = thumbnails.developed(QStringLiteral("hue"), plain, grey);
            neverPlain = neverPlain && maxDifference(shown, plain) > 100;
            return maxDifference(shown, fallback) > 100;
        },
        10000))
        << "the program's copy never came";
    EXPECT_TRUE(neverPlain) << "the plain thumbnail showed while the program's copy was made";
}

TEST_F(ProgramMadeLate, HistogramWaitsForTheProgramRatherThanBinningTheFallback) {
    const QImage photo = huePhoto();
    QImage expected = photo.convertToFormat(QImage::Format_RGBA8888);
    expected.invertPixels();
    std::optional<QImage> rendered;
    async::fireAndForget(
        [](QImage p, DevelopSettings s, std::optional<QImage>& out) -> QCoro::Task<> {
            out = co_await Histogram::render(p, s);
        }(photo, look, rendered),
        "histogram");
    QCoreApplication::processEvents();
    EXPECT_FALSE(rendered) << "binned before the program was there";
    finishLoad();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rendered.has_value(); }, 10000));
    ASSERT_EQ(rendered->size(), expected.size());
    EXPECT_LE(maxDifference(rendered->convertToFormat(QImage::Format_RGBA8888), expected), 3)
        << "not the program's picture";
}

}  // namespace
