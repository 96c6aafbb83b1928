// What the develop program is given, without a display: the 64 floats of a
// look, the grading wheels, the stages a look uses, the two image caches,
// and the choice of the fallback where there is no OpenGL.
#include "base/async.h"
#include "develop/develop_lookup.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using Uniforms = DevelopRenderer::Uniforms;

// Draws the whole photo with its destination at the origin, so the place floats depend only on the
// photo's size, the size shown and the device pixel ratio. withLut says whether a LUT image is at
// hand; the look's own id and amount are set separately in s.
Uniforms whole(QSize photo, const DevelopSettings& s, QSizeF shown, double ratio = 1, bool withLut = false) {
    return DevelopShader::uniforms(QRectF(QPointF(0, 0), shown), photo, s, ratio, QRectF(QPointF(0, 0), QSizeF(photo)),
                                   withLut);
}

// Factors rest at 1 and amounts at 0, so a stage mask of 0 follows from the floats alone.
TEST(DevelopUniforms, NeutralLookLeavesEveryStageOff) {
    const Uniforms u = whole(QSize(3000, 2000), DevelopSettings{}, QSizeF(300, 200));
    EXPECT_FLOAT_EQ(u[20], 1);
    for (int i : {28, 29, 30, 32}) EXPECT_FLOAT_EQ(u[i], 1) << i;
    EXPECT_FLOAT_EQ(u[27], 0);
    EXPECT_FLOAT_EQ(u[33], 0);
    for (int i = 36; i <= 51; ++i) EXPECT_FLOAT_EQ(u[i], 0) << i;
    EXPECT_FLOAT_EQ(u[60], 0);
    // With no LUT the grid, tile count and atlas side are 1 rather than 0, which fits the 1 x 1
    // empty LUT texture.
    EXPECT_FLOAT_EQ(u[61], 1);
    EXPECT_FLOAT_EQ(u[62], 1);
    EXPECT_FLOAT_EQ(u[63], 1);
    EXPECT_EQ(DevelopShader::stages(u), 0);
}

TEST(DevelopUniforms, PlaceAndScaleOfALargePhotoShownSmall) {
    const Uniforms u = whole(QSize(6000, 4000), DevelopSettings{}, QSizeF(600, 400), 2);
    EXPECT_FLOAT_EQ(u[0], 600);
    EXPECT_FLOAT_EQ(u[1], 400);
    EXPECT_FLOAT_EQ(u[6], 1);
    EXPECT_FLOAT_EQ(u[7], 1);
    // 600 x 400 at ratio 2 covers 1200 x 800 device pixels, so floats 8 and 9 step by one device
    // pixel across the photo, while float 10 steps by one photo pixel.
    EXPECT_FLOAT_EQ(u[8], 1.0f / 1200);
    EXPECT_FLOAT_EQ(u[9], 1.0f / 800);
    EXPECT_FLOAT_EQ(u[10], 1.0f / 6000);
    EXPECT_FLOAT_EQ(u[18], 12);
    EXPECT_FLOAT_EQ(u[19], 60);
    EXPECT_FLOAT_EQ(u[58], 1406.25f);  // 6000 / (4000 / 1500 x 1.6)
}

// Scaled down in proportion from the 6000 x 4000 case, both radii would fall below 1.5 and 4, so
// the lower limits hold. The grain cell would be 100 / 1500 x 1.6, about 0.107, and is held at
// 0.75.
TEST(DevelopUniforms, TinyPhotoKeepsTheSmallestRadiiAndGrainCell) {
    const Uniforms u = whole(QSize(100, 100), DevelopSettings{}, QSizeF(100, 100));
    EXPECT_FLOAT_EQ(u[18], 1.5);
    EXPECT_FLOAT_EQ(u[19], 4);
    EXPECT_FLOAT_EQ(u[58], 100 / 0.75f);
}

TEST(DevelopUniforms, ZoomedInOneDevicePixelIsAtLeastOnePhotoPixel) {
    // A 200 x 100 crop of a 4000 x 3000 photo filling 800 x 400.
    const Uniforms u = DevelopShader::uniforms(QRectF(0, 0, 800, 400), QSize(4000, 3000), DevelopSettings{}, 1,
                                               QRectF(1000, 500, 200, 100), false);
    // The crop's corner as a fraction of the photo: 1000 / 4000 across, and 500 / 3000 down.
    EXPECT_FLOAT_EQ(u[4], 0.25f);
    EXPECT_FLOAT_EQ(u[5], 500.0f / 3000);
    // 200 photo pixels over 800 device pixels would make a step of a quarter photo pixel, 1 /
    // 16000. The step stops at one whole photo pixel, 1 / 4000.
    EXPECT_FLOAT_EQ(u[8], 1.0f / 4000);
    EXPECT_FLOAT_EQ(u[9], 1.0f / 3000);
}

TEST(DevelopUniforms, ExposureAndWhiteBalanceGoUnbent) {
    // The program takes 2^EV and the gains themselves; the matrix takes their
    // 1/2.2 powers.
    const Uniforms u = whole(QSize(10, 10), DevelopSettings{}.withExposure(1).withTemperature(100).withTint(100), {10, 10});
    EXPECT_FLOAT_EQ(u[20], 2);
    // Temperature raises red and lowers blue by the inverse factor, leaving green alone; tint
    // raises red and blue together and lowers green. The gains multiply, so red is about 1.366 and
    // blue about 0.841.
    EXPECT_NEAR(u[28], 1.2746 * 1.0718, 1e-3);
    EXPECT_NEAR(u[29], 0.8123, 1e-3);
    EXPECT_NEAR(u[30], 0.7846 * 1.0718, 1e-3);
}

// Saturation 20 gives 1.2, and dehaze 0.4 adds a quarter of itself as a second factor, 1 + 0.4 / 4
// = 1.1. The two multiply to 1.32 instead of adding up to 1.3.
TEST(DevelopUniforms, DehazeRaisesTheSaturationFactorByAQuarter) {
    const Uniforms u = whole(QSize(10, 10), DevelopSettings{}.withSaturation(20).withDehaze(40), {10, 10});
    EXPECT_FLOAT_EQ(u[32], 1.2f * 1.1f);
    EXPECT_FLOAT_EQ(u[26], 0.4f);
}

TEST(DevelopUniforms, LutFloatsOnlyWithAnImageAnIdAndAnAmount) {
    const DevelopSettings s = DevelopSettings{}.withLut(QStringLiteral("00112233aabbccdd")).withLutAmount(70);
    const Uniforms with = whole(QSize(10, 10), s, {10, 10}, 1, true);
    EXPECT_FLOAT_EQ(with[60], 0.7f);
    // A grid of 33 laid out 6 tiles to a row makes an atlas 33 x 6 = 198 pixels wide.
    EXPECT_FLOAT_EQ(with[61], 33);
    EXPECT_FLOAT_EQ(with[62], 6);
    EXPECT_FLOAT_EQ(with[63], 198);
    // Each case takes away one of the three conditions and keeps the other two: the image, then
    // the amount, then the id.
    for (const Uniforms& off : {whole(QSize(10, 10), s, {10, 10}, 1, false),
                                whole(QSize(10, 10), s.withLutAmount(0), {10, 10}, 1, true),
                                whole(QSize(10, 10), s.withLut({}), {10, 10}, 1, true)}) {
        EXPECT_FLOAT_EQ(off[60], 0);
        EXPECT_FLOAT_EQ(off[61], 1);
        EXPECT_FLOAT_EQ(off[63], 1);
    }
}

struct WheelCase {
    const char* name;
    GradeWheel wheel;
    // Red, green and blue offsets of the tint, then the luminance as a fraction of 100.
    std::array<float, 4> expected;
};

// GoogleTest finds this overload by argument type and prints the case's name on a failure instead
// of its raw bytes.
void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.name; }

class GradeWheelFloats : public ::testing::TestWithParam<WheelCase> {};

TEST_P(GradeWheelFloats, AreTheTintAroundItsLumaAndTheLuminance) {
    const auto got = DevelopShader::grade(GetParam().wheel);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], GetParam().expected[i], 2e-5) << i;
}

// Green at hue 30 is 127.5 of 255 and is rounded to 128. Using 0.5 instead would shift the
// expected green offset by about 0.00017, well outside the 2e-5 tolerance.
constexpr double l30 = 0.2126 + 0.7152 * 128 / 255.0;  // luma of (1, 128/255, 0)

// An offset is (channel - luma) x 0.3 x saturation. For pure red the luma is 0.2126, so red gets
// 0.7874 x 0.3 = 0.23622 and the other two -0.2126 x 0.3 = -0.06378. Half the saturation halves
// all three, and the luminance passes through even where there is no tint.
INSTANTIATE_TEST_SUITE_P(
    Wheels, GradeWheelFloats,
    ::testing::Values(WheelCase{"PureRed", GradeWheel(0, 100, 0), {0.23622f, -0.06378f, -0.06378f, 0}},
                      WheelCase{"HueRoundedToEightBits", GradeWheel(30, 100, 0),
                                {float((1 - l30) * 0.3), float((128 / 255.0 - l30) * 0.3), float(-l30 * 0.3), 0}},
                      WheelCase{"FullCircleIsRed", GradeWheel(360, 100, 0), {0.23622f, -0.06378f, -0.06378f, 0}},
                      WheelCase{"HalfSaturationHalfTint", GradeWheel(0, 50, -40), {0.11811f, -0.03189f, -0.03189f, -0.4f}},
                      WheelCase{"NoSaturationNoTint", GradeWheel(200, 0, 25), {0, 0, 0, 0.25f}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StageCase {
    const char* name;
    DevelopSettings settings;
    int stage;  // bit number in develop.frag
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class StageOfALook : public ::testing::TestWithParam<StageCase> {};

// The program compiled for a look holds exactly the stages its amounts use.
TEST_P(StageOfALook, IsTheOneCompiledIn) {
    // A LUT image is offered to every case, so the cases without a LUT id also show that the image
    // alone does not switch on stage 10.
    const Uniforms u = whole(QSize(100, 100), GetParam().settings, {100, 100}, 1, true);
    // Comparing the whole mask, not just one bit, also fails when a setting switches on a second
    // stage.
    EXPECT_EQ(DevelopShader::stages(u), 1 << GetParam().stage);
}

// Negative amounts and a single non-zero mixer band must count as use, so a check for values above
// zero would not be enough for texture or blacks.
INSTANTIATE_TEST_SUITE_P(
    Stages, StageOfALook,
    ::testing::Values(StageCase{"NoiseReduction", DevelopSettings{}.withNoiseReduction(30), 0},
                      StageCase{"Sharpening", DevelopSettings{}.withSharpness(40), 1},
                      StageCase{"NegativeTexture", DevelopSettings{}.withTexture(-20), 2},
                      StageCase{"Clarity", DevelopSettings{}.withClarity(10), 3},
                      StageCase{"Dehaze", DevelopSettings{}.withDehaze(10), 4},
                      StageCase{"BlacksAloneIsTone", DevelopSettings{}.withBlacks(-5), 5},
                      StageCase{"Vibrance", DevelopSettings{}.withVibrance(5), 6},
                      StageCase{"ParametricAmountIsACurve", DevelopSettings{}.withParametricDarks(20), 7},
                      StageCase{"MixerLuminance", DevelopSettings{}.withMixerLuminance({0, 0, 0, 10, 0, 0, 0, 0}), 8},
                      StageCase{"GlobalWheelLuminance", DevelopSettings{}.withGradeGlobal(GradeWheel(0, 0, 10)), 9},
                      StageCase{"Lut", DevelopSettings{}.withLut(QStringLiteral("00112233aabbccdd")), 10},
                      StageCase{"PositiveVignette", DevelopSettings{}.withVignette(30), 11},
                      StageCase{"Grain", DevelopSettings{}.withGrain(20), 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevelopShaderCaches, SeventeenthLookDropsTheLeastRecentlyUsedLookup) {
    auto look = [](int i) { return DevelopSettings{}.withCurve(ToneCurve::normalize({{0, 0}, {0.5, 0.2 + i * 0.01}, {1, 1}})); };
    // The midpoint differs with i, so each look has its own key. Sixteen of them fill the cache
    // and push out anything cached before.
    for (int i = 0; i < 16; ++i) DevelopShader::lookupImage(look(i));
    // Asking for the first again makes it the newest, so the 17th drops the second.
    QFuture<QImage> first = DevelopShader::lookupImage(look(0));
    DevelopShader::lookupImage(look(16));
    // Keys come oldest use first, so the last one is the newest.
    const QStringList keys = DevelopShader::cachedLookups();
    EXPECT_EQ(keys.size(), 16);
    EXPECT_TRUE(keys.contains(DevelopLookup::key(look(0))));
    EXPECT_FALSE(keys.contains(DevelopLookup::key(look(1))));
    EXPECT_EQ(keys.last(), DevelopLookup::key(look(16)));
    // There is no wait here: a lookup's future is expected to be finished already, unlike that of
    // a LUT atlas.
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.result().size(), QSize(256, 2));
}

TEST(DevelopShaderCaches, LookupImageHoldsTheLookupTextureRowsInOrder) {
    // Only red is inverted, so the curve row differs between channels and a swapped channel order
    // would show.
    const DevelopSettings s = DevelopSettings{}.withCurveRed(ToneCurve::normalize({{0, 1}, {1, 0}}));
    QFuture<QImage> f = DevelopShader::lookupImage(s);
    ASSERT_TRUE(f.isFinished());
    const QImage image = f.result();
    const auto pixels = DevelopLookup::pixels(s);
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
    // A row is 256 pixels of 4 bytes, 1024 in all. Rows are compared through scanLine because
    // QImage addresses each by its own stride, while the lookup's pixels are contiguous.
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(0, std::memcmp(image.constScanLine(y), reinterpret_cast<const uchar*>(pixels.data()) + y * 1024, 1024))
            << "row " << y;
}

TEST(DevelopShaderCaches, SeventhLutDropsTheLeastRecentlyUsedAtlas) {
    // Pads the number to 16 hexadecimal digits, so 6 becomes fifteen zeros and a 6.
    auto id = [](int i) { return QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')); };
    std::vector<QFuture<std::optional<QImage>>> pending;
    for (int i = 0; i < 7; ++i) pending.push_back(DevelopShader::lutImage(id(i)));
    // Read before any wait: a request takes its place in the cache when it is made, not when its
    // atlas is done. The dropped request's future must still finish below.
    const QStringList ids = DevelopShader::cachedLuts();
    EXPECT_EQ(ids.size(), 6);
    EXPECT_FALSE(ids.contains(id(0)));
    EXPECT_EQ(ids.last(), id(6));
    // Unknown ids finish as none and stay cached as none: one request each.
    for (auto& f : pending) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 5000));
        EXPECT_FALSE(f.result().has_value());
    }
    DevelopShader::lutImage(id(6));
    EXPECT_EQ(DevelopShader::cachedLuts(), ids) << "a hit on the newest changes nothing";
}

// A LUT the store could not give is remembered as none, until the same LUT
// is imported: then the next request builds its atlas.
TEST(DevelopShaderCaches, LutImportedAfterItWasMissingIsBuilt) {
    QString text = QStringLiteral("LUT_3D_SIZE 2\n");
    // Red runs fastest, so bit 0 of i is red and bit 1 is green. Both pass through unchanged, and
    // blue is 0.5 everywhere.
    for (int i = 0; i < 8; ++i) text += QStringLiteral("%1 %2 %3\n").arg(i & 1).arg((i >> 1) & 1).arg(0.5);
    // The id is derived from the text without storing it, so the first request really misses.
    const QString id = LutStore::idOf(text);
    auto missing = DevelopShader::lutImage(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return missing.isFinished(); }, 5000));
    ASSERT_FALSE(missing.result().has_value());
    LutStore::add(text);
    auto found = DevelopShader::lutImage(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.isFinished(); }, 5000));
    ASSERT_TRUE(found.result().has_value());
    EXPECT_EQ(found.result()->size(), QSize(198, 198));
    // Grid point (32, 32, 32) at x 98, y 197: white red and green, blue 0.5.
    EXPECT_EQ(found.result()->pixelColor(98, 197), QColor(255, 255, 128));
}

// The offscreen platform has no OpenGL: the fallback is chosen, the reason
// printed once however often loading is asked for.
TEST(DevelopShaderLoad, WithoutOpenGlTheFallbackIsChosenAndSaidOnce) {
    // Qt takes the message handler as a plain function pointer, so the lambda cannot capture; a
    // static list is reachable without that.
    static QStringList lines;
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        lines.append(text);
    });
    // Both loads run while the handler is in place. A load earlier in the same process would
    // already have used up the single message, and the count below would be 0.
    async::waitFor(DevelopShader::load());
    async::waitFor(DevelopShader::load());
    qInstallMessageHandler(previous);
    EXPECT_FALSE(DevelopShader::isAvailable());
    const QStringList said = lines.filter(QStringLiteral("Develop shader unavailable, using the colour matrix: "));
    ASSERT_EQ(said.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(said.front().startsWith(QStringLiteral("Develop shader unavailable, using the colour matrix: ")));
    // Something must follow the prefix, so the reason cannot be empty; its wording is left open.
    EXPECT_GT(said.front().size(), QStringLiteral("Develop shader unavailable, using the colour matrix: ").size());
}

}  // namespace
