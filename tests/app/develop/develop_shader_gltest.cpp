// The develop program on Mesa's software GL: it loads, looks the colour
// matrix can show come out as the matrix draws them, neutral amounts leave
// the photo alone, and the lookup texture and LUT atlas are read the way
// they are written.
#include "../support/gl_test.h"
#include "../support/photo_fixtures.h"

#include "develop/develop_fallback.h"
#include "develop/develop_lookup.h"
#include "develop/develop_renderer.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"

#include <QTest>

#include <cmath>

namespace {

using namespace kiravo::testing;

QImage lookupFor(const DevelopSettings& s) {
    if (!DevelopShader::needsLookup(s)) return DevelopShader::neutralLookup();
    QFuture<QImage> f = DevelopShader::lookupImage(s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 5000));
    return f.result();
}

// The photo drawn at its own size, so that both paths see the same pixels.
QImage onGpu(const QImage& photo, const DevelopSettings& s, const std::optional<QImage>& lut = std::nullopt) {
    const QRectF whole(QPointF(0, 0), QSizeF(photo.size()));
    return DevelopShader::render(photo, lookupFor(s), lut, s, whole, whole, 1.0);
}

std::optional<QImage> lutImageOf(const QString& id) {
    QFuture<std::optional<QImage>> f = DevelopShader::lutImage(id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 10000));
    return f.isFinished() ? f.result() : std::nullopt;
}

class DevelopProgram : public GlTest {};

TEST_F(DevelopProgram, LoadsWithItsLookupAndEmptyLut) {
    EXPECT_TRUE(DevelopRenderer::instance().isLoaded());
    EXPECT_EQ(DevelopShader::neutralLookup().size(), QSize(256, 2));
    ASSERT_EQ(DevelopShader::emptyLut().size(), QSize(1, 1));
    EXPECT_EQ(DevelopShader::emptyLut().pixelColor(0, 0), QColor(0, 0, 0, 0));
    EXPECT_GE(DevelopRenderer::instance().maxTextureSize(), 2048);
}

TEST_F(DevelopProgram, NeutralLookReturnsThePhoto) {
    const QImage photo = huePhoto();
    const QImage out = onGpu(photo, DevelopSettings{});
    ASSERT_FALSE(out.isNull());
    EXPECT_LE(maxDifference(out, photo), 1);
}

// The program fills the destination and nothing else, with rows top first:
// a photo drawn into a part of the canvas keeps its quadrants in place.
TEST_F(DevelopProgram, FillsTheDestinationTopRowFirst) {
    const QImage photo = quadrantPhoto(64, 32);
    const auto vivid = standardLooks()[1].settings;
    const QImage out =
        DevelopShader::render(photo, lookupFor(vivid), std::nullopt, vivid, QRectF(10, 20, 64, 32), QRectF(photo.rect()), 1.0);
    ASSERT_EQ(out.size(), QSize(64, 32));
    EXPECT_GT(out.pixelColor(4, 4).red(), 200) << "top left is red";
    EXPECT_GT(out.pixelColor(60, 4).green(), 200) << "top right is green";
    EXPECT_GT(out.pixelColor(4, 28).blue(), 200) << "bottom left is blue";
}

struct Look {
    std::string name;
    DevelopSettings settings;
};

void PrintTo(const Look& look, std::ostream* os) { *os << look.name; }

class MatrixLook : public GlTestWithParam<Look> {};

// Everything the fallback can show, the program shows the same, within the
// rounding of the matrix's eight-bit arithmetic.
TEST_P(MatrixLook, EqualsTheColourMatrixFallback) {
    const DevelopSettings& s = GetParam().settings;
    ASSERT_TRUE(s.isMatrixOnly());
    const QImage photo = huePhoto();
    const QImage gpu = onGpu(photo, s);
    ASSERT_FALSE(gpu.isNull());
    EXPECT_LE(maxDifference(gpu, DevelopFallback::developed(photo, s)), 2);
}

std::vector<Look> matrixLooks() {
    std::vector<Look> looks;
    for (const auto& standard : standardLooks()) {
        std::string name = "Standard" + standard.name.toStdString();
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(uchar(c)); }), name.end());
        looks.push_back({name, standard.settings});
    }
    const DevelopSettings n;
    looks.push_back({"ExposureIsAppliedToEncodedLevels", n.withExposure(1.5)});
    looks.push_back({"NegativeExposureDarkens", n.withExposure(-2)});
    looks.push_back({"ContrastPivotsOnMidGrey", n.withContrast(100)});
    looks.push_back({"NegativeContrastFlattens", n.withContrast(-100)});
    looks.push_back({"WarmGainsTakeThe2Point2Root", n.withTemperature(100)});
    looks.push_back({"CoolGainsTakeThe2Point2Root", n.withTemperature(-100)});
    looks.push_back({"TintTowardsMagenta", n.withTint(100)});
    looks.push_back({"TintTowardsGreen", n.withTint(-100)});
    looks.push_back({"MonochromeByRec709Luma", n.withSaturation(-100)});
    looks.push_back({"SaturationClampsAtTheEnds", n.withSaturation(100)});
    looks.push_back({"DarkVignetteIsTheOverlay", n.withVignette(-100)});
    looks.push_back({"AllFiveWithAVignetteInMatrixOrder", n.withExposure(0.6)
                                                               .withContrast(40)
                                                               .withTemperature(-45)
                                                               .withTint(25)
                                                               .withSaturation(-30)
                                                               .withVignette(-60)});
    return looks;
}

INSTANTIATE_TEST_SUITE_P(Looks, MatrixLook, ::testing::ValuesIn(matrixLooks()),
                         [](const auto& info) { return info.param.name; });

class ZeroAmount : public GlTestWithParam<Look> {};

// A stage whose amount is 0 is skipped however its other sliders stand: the
// look is not neutral, yet the photo comes back unchanged.
TEST_P(ZeroAmount, LeavesThePhotoUnchanged) {
    const QImage photo = huePhoto();
    const QImage out = onGpu(photo, GetParam().settings);
    ASSERT_FALSE(out.isNull());
    EXPECT_LE(maxDifference(out, photo), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ZeroAmount,
    ::testing::Values(Look{"SharpenRadiusAndMaskingWithoutSharpness", DevelopSettings{}.withSharpenRadius(3).withSharpenMasking(80)},
                      Look{"GrainSizeAndRoughnessWithoutGrain", DevelopSettings{}.withGrainSize(90).withGrainRoughness(5)},
                      Look{"VignetteShapeWithoutAmount",
                           DevelopSettings{}.withVignetteMidpoint(10).withVignetteFeather(90).withVignetteRoundness(-70)},
                      Look{"GradeBlendingAndBalanceWithoutWheels", DevelopSettings{}.withGradeBlending(90).withGradeBalance(60)},
                      Look{"ParametricSplitsWithoutAmounts",
                           DevelopSettings{}.withParametricShadowSplit(40).withParametricHighlightSplit(60)},
                      Look{"LutAmountWithoutALut", DevelopSettings{}.withLutAmount(40).withLutName(QStringLiteral("gone"))},
                      Look{"GreyGradeWheelHasNoTint", DevelopSettings{}.withGradeMidtones(GradeWheel(200, 0, 0))}),
    [](const auto& info) { return info.param.name; });

// A twisting LUT, so that a swapped axis or a misplaced tile shows: red
// becomes a curve of green, green a mix of red and blue, blue inverted red.
QString twistedCube(int n) {
    QString text = QStringLiteral("TITLE \"twist\"\nLUT_3D_SIZE %1\n").arg(n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double R = double(r) / (n - 1), G = double(g) / (n - 1), B = double(b) / (n - 1);
                text += QStringLiteral("%1 %2 %3\n")
                            .arg(std::pow(G, 0.8), 0, 'f', 6)
                            .arg(0.5 * R + 0.5 * B, 0, 'f', 6)
                            .arg(1.0 - R, 0, 'f', 6);
            }
    return text;
}

struct LutCase {
    const char* name;
    int gridSize;
    double amount;
};

void PrintTo(const LutCase& c, std::ostream* os) { *os << c.name; }

class LutLook : public GlTestWithParam<LutCase> {};

TEST_P(LutLook, MatchesSamplingTheTableOnTheCpu) {
    const auto [id, table] = LutStore::add(twistedCube(GetParam().gridSize));
    const std::optional<QImage> atlas = lutImageOf(id);
    ASSERT_TRUE(atlas.has_value());
    ASSERT_EQ(atlas->size(), QSize(198, 198));
    const DevelopSettings s = DevelopSettings{}.withLut(id).withLutAmount(GetParam().amount);
    const QImage photo = huePhoto();
    const QImage gpu = onGpu(photo, s, atlas);
    ASSERT_FALSE(gpu.isNull());

    const double a = GetParam().amount / 100;
    QImage expected = photo.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < expected.height(); ++y) {
        uchar* p = expected.scanLine(y);
        for (int x = 0; x < expected.width(); ++x, p += 4) {
            const auto out = table.sample(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
            for (int c = 0; c < 3; ++c) {
                const double v = p[c] / 255.0 + (std::clamp(out[c], 0.0, 1.0) - p[c] / 255.0) * a;
                p[c] = uchar(std::lround(v * 255));
            }
        }
    }
    EXPECT_LE(maxDifference(gpu, expected), 2);
}

INSTANTIATE_TEST_SUITE_P(Tables, LutLook,
                         ::testing::Values(LutCase{"AtlasGridItself", 33, 100}, LutCase{"SmallerGridResampled", 17, 100},
                                           LutCase{"PartStrengthMixesWithThePhoto", 33, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// Row 0 of the lookup texture is read per channel at the level it stands for.
TEST_F(DevelopProgram, CurvesReadTheCurveRow) {
    const DevelopSettings s = DevelopSettings{}
                                  .withCurve(ToneCurve::normalize({{0, 0}, {0.5, 0.3}, {1, 1}}))
                                  .withCurveBlue(ToneCurve::normalize({{0, 0.2}, {1, 0.9}}));
    const QImage photo = huePhoto();
    const QImage gpu = onGpu(photo, s);
    ASSERT_FALSE(gpu.isNull());
    const auto row = DevelopLookup::pixels(s);
    QImage expected = photo.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < expected.height(); ++y) {
        uchar* p = expected.scanLine(y);
        for (int x = 0; x < expected.width(); ++x, p += 4)
            for (int c = 0; c < 3; ++c) p[c] = uchar(row[size_t(p[c]) * 4 + c]);
    }
    EXPECT_LE(maxDifference(gpu, expected), 2);
}

// Row 1 drives the mixer by hue: taking all saturation out of every band
// leaves the strong colours grey, and a neutral mixer row changes nothing.
TEST_F(DevelopProgram, MixerReadsTheMixerRowByHue) {
    DevelopSettings s = DevelopSettings{}.withMixerSaturation({-100, -100, -100, -100, -100, -100, -100, -100});
    const QImage photo = huePhoto();
    const QImage gpu = onGpu(photo, s);
    ASSERT_FALSE(gpu.isNull());
    int worstSpread = 0;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = photo.width() / 8; x < photo.width(); ++x) {
            const QColor in = photo.pixelColor(x, y);
            if (in.hsvSaturationF() * in.valueF() < 0.3) continue;
            const QColor out = gpu.pixelColor(x, y);
            worstSpread = std::max(worstSpread, std::max({out.red(), out.green(), out.blue()}) -
                                                    std::min({out.red(), out.green(), out.blue()}));
        }
    EXPECT_LE(worstSpread, 3);
}

// The mixer row's hue shift turns a colour towards its neighbour band by the
// degrees the row holds: red at +100 moves 24 degrees towards orange (30
// degrees on), at -100 48 degrees back towards magenta (60 degrees back).
TEST_F(DevelopProgram, MixerHueShiftGoesTheWayOfItsSign) {
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    for (auto [amount, hue] : {std::pair{100.0, 24.0}, std::pair{-100.0, 312.0}}) {
        const DevelopSettings s = DevelopSettings{}.withMixerHue({amount, 0, 0, 0, 0, 0, 0, 0});
        const QImage out = onGpu(red, s);
        ASSERT_FALSE(out.isNull());
        EXPECT_NEAR(out.pixelColor(8, 8).hsvHueF() * 360, hue, 2.5) << "mixer hue " << amount;
    }
}

// The photo texture is uploaded once per image, whatever looks it is drawn
// with; another image is another upload.
TEST_F(DevelopProgram, UploadsEachPhotoOnce) {
    auto& renderer = DevelopRenderer::instance();
    const QImage photo = huePhoto(160, 100);
    const int before = renderer.photoUploads();
    for (const auto& look : standardLooks()) ASSERT_FALSE(onGpu(photo, look.settings.withClarity(20)).isNull());
    EXPECT_EQ(renderer.photoUploads(), before + 1);
    ASSERT_FALSE(onGpu(huePhoto(160, 100), standardLooks()[1].settings).isNull());
    EXPECT_EQ(renderer.photoUploads(), before + 2);
}

// Wider than any texture can be: scaled down for the upload, still drawn
// whole and the right way round.
TEST_F(DevelopProgram, PhotoAboveTheTextureLimitIsScaledDown) {
    const int wide = DevelopRenderer::instance().maxTextureSize() + 512;
    QImage photo(wide, 8, QImage::Format_RGB32);
    photo.fill(Qt::red);
    QPainter(&photo).fillRect(wide / 2, 0, wide - wide / 2, 8, Qt::blue);
    const auto vivid = standardLooks()[1].settings;
    const QImage out =
        DevelopShader::render(photo, lookupFor(vivid), std::nullopt, vivid, QRectF(0, 0, 200, 8), QRectF(photo.rect()), 1.0);
    ASSERT_EQ(out.size(), QSize(200, 8));
    EXPECT_GT(out.pixelColor(20, 4).red(), 200);
    EXPECT_GT(out.pixelColor(180, 4).blue(), 200);
}

// Frames are drawn on the renderer's own thread, one after the other in
// the order asked; one no longer wanted when its turn comes is dropped
// undrawn, its photo never uploaded.
TEST_F(DevelopProgram, FramesAreDrawnInTurnAndTheUnwantedDropped) {
    auto& renderer = DevelopRenderer::instance();
    EXPECT_TRUE(renderer.drawsOffThread());
    const auto vivid = standardLooks()[1].settings;
    auto frameOf = [&](const QImage& photo, bool wanted) {
        const QRectF whole(photo.rect());
        auto frame = DevelopShader::frame(photo, lookupFor(vivid), std::nullopt, vivid, whole, whole, 1.0);
        EXPECT_TRUE(frame.has_value());
        frame->wanted = [wanted] { return wanted; };
        return *frame;
    };
    const QImage kept = huePhoto(96, 64), dropped = huePhoto(96, 64), last = quadrantPhoto(48, 32);
    const int before = renderer.photoUploads();
    QFuture<QImage> first = renderer.renderLater(frameOf(kept, true));
    QFuture<QImage> second = renderer.renderLater(frameOf(dropped, false));
    QFuture<QImage> third = renderer.renderLater(frameOf(last, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return third.isFinished(); }, 30000));
    EXPECT_TRUE(first.isFinished() && second.isFinished()) << "drawn out of turn";
    EXPECT_GT(maxDifference(first.result(), kept), 10) << "not developed";
    EXPECT_TRUE(second.result().isNull()) << "an unwanted frame was drawn";
    EXPECT_EQ(third.result().size(), last.size());
    EXPECT_EQ(renderer.photoUploads(), before + 2) << "the dropped frame's photo was uploaded";

    // A frame waited for comes after those asked before it.
    QFuture<QImage> later = renderer.renderLater(frameOf(huePhoto(64, 48), true));
    EXPECT_FALSE(onGpu(kept, vivid).isNull());
    EXPECT_TRUE(later.isFinished()) << "the waited-for frame overtook one asked before it";
}

}  // namespace
