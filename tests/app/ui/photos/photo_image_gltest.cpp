// The photo view on Mesa's software GL with real RAW files: their embedded
// previews, through the camera library, come out upright with the EXIF
// orientation and the user's quarter turns, developed by the program.
#include "../../support/gl_test.h"
#include "../../support/photo_fixtures.h"

#include "bridge_client/bridge_client.h"
#include "base/async.h"
#include "develop/develop_fallback.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "ui/photos/photo_image.h"

#include <QFileInfo>
#include <QImageReader>
#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace kiravo::testing;

const DevelopSettings& vivid() { return standardLooks()[1].settings; }

class RawOnScreen : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!bridge::initialised()) {
            qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_REAL_BRIDGE_DIR);
            qputenv("KIRAVO_LOG", "warn");
            async::waitFor(bridge::init());
        }
    }

    static QString raw(const char* name) { return QStringLiteral(KIRAVO_TESTDATA_DIR "/raw/") + QString::fromLatin1(name); }

    // The preview as the library hands it over, turned the way EXIF says by
    // hand (not by the reader), then by the user's turns.
    static QImage expectedUpright(const QString& path, int exifQuarterTurns, int userTurns) {
        const std::optional<QByteArray> bytes = async::waitFor(bridge::loadPreview(path));
        if (!bytes) return {};
        QImage image = QImage::fromData(*bytes);  // no auto transform: as stored
        return image.transformed(QTransform().rotate(90.0 * (exifQuarterTurns + userTurns)));
    }

    // Shows the photo in a view shaped like the expected picture, so the
    // photo fills it, and returns what is on screen.
    static QImage shown(const QString& path, int turns, QSize upright) {
        PhotoImage view;
        view.setQuarterTurns(turns);
        view.setSettings(vivid());
        view.resize(upright.scaled(360, 360, Qt::KeepAspectRatio));
        view.setPath(path);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.state() == PhotoImage::State::shown && !view.frame().isNull(); }, 10000));
        return view.grab().toImage();
    }
};

class DevelopProgramView : public GlTest {};

struct Turn {
    const char* name;
    int turns;
};

void PrintTo(const Turn& t, std::ostream* os) { *os << t.name; }

class QuarterTurnsOfARaw : public RawOnScreen, public ::testing::WithParamInterface<Turn> {};

TEST_P(QuarterTurnsOfARaw, ComeOutUpright) {
    const QString path = raw("exiv2_Canon-R6-pruned.CR3");
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "test data absent: " << path.toStdString();
    const int turns = GetParam().turns;
    const QImage expected = expectedUpright(path, 0, turns);
    ASSERT_FALSE(expected.isNull()) << "the library found no preview";
    const QImage screen = shown(path, turns, expected.size());
    const QImage developed = DevelopFallback::developed(expected.scaled(screen.size(), Qt::IgnoreAspectRatio,
                                                                        Qt::SmoothTransformation), vivid());
    EXPECT_LE(worstCellDistance(cellColors(screen, 6, 6), cellColors(developed, 6, 6)), 14);
}

INSTANTIATE_TEST_SUITE_P(Turns, QuarterTurnsOfARaw,
                         ::testing::Values(Turn{"None", 0}, Turn{"QuarterClockwise", 1}, Turn{"Half", 2},
                                           Turn{"QuarterAnticlockwise", 3}, Turn{"FullTurnIsNone", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera held upright: the file says "turn a quarter clockwise" and the
// library writes that into the preview it extracts; the view shows it
// portrait, and a user's turn adds to it.
TEST_F(RawOnScreen, ExifOrientationOfTheCameraIsApplied) {
    const QString path = raw("filetype_sony-zv-e10_truncated.arw");
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "test data absent: " << path.toStdString();
    const std::optional<QByteArray> bytes = async::waitFor(bridge::loadPreview(path));
    ASSERT_TRUE(bytes.has_value());
    QBuffer buffer;
    buffer.setData(*bytes);
    QImageReader reader(&buffer);
    ASSERT_TRUE(reader.transformation() & QImageIOHandler::TransformationRotate90)
        << "the extracted preview carries the RAW's orientation";

    for (int turns : {0, 1}) {
        const QImage expected = expectedUpright(path, 1, turns);
        ASSERT_EQ(expected.height() > expected.width(), turns == 0);
        const QImage screen = shown(path, turns, expected.size());
        const QImage developed = DevelopFallback::developed(
            expected.scaled(screen.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation), vivid());
        EXPECT_LE(worstCellDistance(cellColors(screen, 4, 4), cellColors(developed, 4, 4)), 16) << "turns " << turns;
    }
}

// With the program loaded a developed look goes through it: clarity, which
// the colour matrix cannot show, changes the picture on screen.
TEST_F(RawOnScreen, LookBeyondTheMatrixIsDrawnByTheProgram) {
    const QString path = raw("exiv2_Canon-R6-pruned.CR3");
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "test data absent: " << path.toStdString();
    auto frameOf = [&](std::optional<DevelopSettings> settings) {
        PhotoImage view;
        view.resize(324, 216);
        view.setSettings(settings);
        view.setPath(path);
        view.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view.frame().isNull(); }, 10000));
        return view.frame();
    };
    const QImage plain = frameOf(std::nullopt);
    const QImage clear = frameOf(DevelopSettings{}.withClarity(100));
    ASSERT_EQ(plain.size(), clear.size());
    EXPECT_GT(maxDifference(plain, clear), 12);
    EXPECT_LE(worstCellDistance(cellColors(plain, 6, 4), cellColors(clear, 6, 4)), 16)
        << "local contrast, not a different picture";
}

// A look whose LUT is not in the store is drawn without it; importing the
// LUT while the photo is on screen brings it in.
TEST_F(DevelopProgramView, LutImportedWhileShownIsDrawn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hue.png"));
    ASSERT_TRUE(huePhoto().save(path));
    QString cube = QStringLiteral("LUT_3D_SIZE 2\n");
    for (int i = 0; i < 8; ++i) cube += QStringLiteral("%1 %2 %3\n").arg(1 - (i & 1)).arg(1 - ((i >> 1) & 1)).arg(1 - (i >> 2));
    const QString id = LutStore::idOf(cube);  // an inverting LUT, not yet imported

    PhotoImage view;
    view.resize(192, 128);
    view.setSettings(DevelopSettings{}.withLut(id));
    view.setPath(path);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.frame().isNull(); }, 10000));
    EXPECT_LE(maxDifference(view.frame(), huePhoto()), 1) << "without its LUT the look is neutral";

    LutStore::add(cube);
    ASSERT_TRUE(QTest::qWaitFor([&] { return maxDifference(view.frame(), huePhoto()) > 100; }, 10000));
    const QColor in = huePhoto().pixelColor(100, 60), out = view.frame().pixelColor(100, 60);
    EXPECT_NEAR(out.red(), 255 - in.red(), 2);
    EXPECT_NEAR(out.blue(), 255 - in.blue(), 2);
}

// The program draws a view's frame on the renderer's thread. A view
// emptied, or gone, while its frame is being drawn is left alone when the
// frame comes back.
TEST_F(DevelopProgramView, FrameComingBackAfterTheViewMovedOnIsDropped) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hue.png"));
    ASSERT_TRUE(huePhoto().save(path));
    // Waited for, it is drawn after every frame asked before it.
    auto drawnAllBefore = [] {
        const QImage photo = quadrantPhoto(16, 16);
        const QRectF whole(photo.rect());
        EXPECT_FALSE(DevelopShader::render(photo, DevelopShader::neutralLookup(), std::nullopt, vivid(), whole,
                                           whole, 1.0)
                         .isNull());
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    for (bool deleted : {false, true}) {
        auto view = std::make_unique<PhotoImage>();
        view->resize(192, 128);
        view->setSettings(vivid());
        view->setPath(path);
        view->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->frameByProgram(); }, 10000)) << "not drawn by the program";
        const int shown = view->renderCount();
        view->setSettings(vivid().withClarity(40));
        QCoreApplication::processEvents();  // asked for, not yet back
        if (deleted) {
            view.reset();
            drawnAllBefore();
            continue;
        }
        view->setPath({});
        drawnAllBefore();
        EXPECT_EQ(view->state(), PhotoImage::State::empty);
        EXPECT_TRUE(view->frame().isNull()) << "the emptied view took the late frame";
        EXPECT_EQ(view->renderCount(), shown);
    }
}

}  // namespace
