// The develop program is made on the renderer's loader thread: the UI thread
// that asks for it returns to its event loop at once, a photo shown
// meanwhile goes through the colour matrix and is drawn again by the program
// once it is there, and the context stays on the renderer's thread, which
// draws every frame.
//
// Each test runs in a process of its own in which nothing has made the
// program yet (gl_test_main leaves this suite alone).
#include "../support/photo_fixtures.h"

#include "base/async.h"
#include "develop/develop_renderer.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "ui/photos/photo_image.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace kiravo::testing;

QCoro::Task<> loadInto(bool& done, bool& availableThen) {
    co_await DevelopShader::load();
    done = true;
    availableThen = DevelopShader::isAvailable();
}

class ProgramNotYetMade : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(DevelopRenderer::instance().isLoaded()) << "run without the test main's load";
    }

    // Without GL here the program cannot load: skipped, but in CI failed.
    void skipWithoutProgram() {
        if (DevelopShader::isAvailable()) return;
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "the develop program did not load on platform " << QGuiApplication::platformName().toStdString();
        GTEST_SKIP() << "no OpenGL here; the develop program is not loaded";
    }
};

TEST_F(ProgramNotYetMade, LoadReturnsAtOnceAndTheProgramThenDrawsOnItsOwnThread) {
    QSignalSpy ended(&DevelopShader::events(), &DevelopShaderEvents::loadEnded);
    bool done = false, available = false;
    async::fireAndForget(loadInto(done, available), "load");
    EXPECT_FALSE(done) << "the program was made inside the call, on the UI thread";
    EXPECT_FALSE(DevelopShader::isAvailable());
    EXPECT_FALSE(DevelopShader::hasFailed()) << "being made taken for a failure";

    bool second = false, availableAtSecond = false;
    async::fireAndForget(loadInto(second, availableAtSecond), "second load");
    ASSERT_TRUE(QTest::qWaitFor([&] { return done && second; }, 60000));
    EXPECT_EQ(ended.count(), 1) << "made twice";
    EXPECT_EQ(availableAtSecond, available) << "the second load ended before the first";
    skipWithoutProgram();
    if (IsSkipped() || HasFatalFailure()) return;

    // A look the colour matrix would show as well, drawn by the context
    // that stayed where it was made.
    EXPECT_TRUE(DevelopRenderer::instance().drawsOffThread());
    const QImage photo = huePhoto();
    const DevelopSettings vivid = standardLooks()[1].settings;
    const QRectF whole(photo.rect());
    const QImage out = DevelopShader::render(photo, DevelopShader::neutralLookup(), std::nullopt, vivid, whole, whole, 1);
    ASSERT_EQ(out.size(), photo.size());
    EXPECT_GT(maxDifference(out, photo), 10) << "not developed";
}

// As at start-up: the program is made once the first photo's view asks.
TEST_F(ProgramNotYetMade, FirstPhotoIsDrawnAgainByTheProgramOnceItIsMade) {
    QString cube = QStringLiteral("LUT_3D_SIZE 2\n");
    for (int i = 0; i < 8; ++i) cube += QStringLiteral("%1 %2 %3\n").arg(1 - (i & 1)).arg(1 - ((i >> 1) & 1)).arg(1 - (i >> 2));
    LutStore::add(cube);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hue.png"));
    ASSERT_TRUE(huePhoto().save(path));
    DevelopShader::expectLoad();
    DevelopShader::loadOnFirstUse();

    PhotoImage view;
    view.resize(192, 128);
    view.setSettings(DevelopSettings{}.withLut(LutStore::idOf(cube)));
    view.setPath(path);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.frame().isNull(); }, 10000)) << "nothing shown meanwhile";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !DevelopShader::isPending(); }, 60000)) << "never made";
    skipWithoutProgram();
    if (IsSkipped() || HasFatalFailure()) return;
    // Only the program draws LUTs: an inverted frame came from it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return maxDifference(view.frame(), huePhoto()) > 100; }, 10000))
        << "the photo stayed in the fallback";
    const QColor in = huePhoto().pixelColor(100, 60), out = view.frame().pixelColor(100, 60);
    EXPECT_NEAR(out.red(), 255 - in.red(), 2);
    EXPECT_NEAR(out.green(), 255 - in.green(), 2);
}

}  // namespace
