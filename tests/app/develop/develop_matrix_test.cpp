/*
 * Checks how a look becomes a colour matrix and white balance gains, and how such a matrix is
 * applied to an image. A matrix has four rows of five, the weights of red, green, blue and alpha
 * and then an offset in levels of 0 to 255. The first table compares colorMatrix and
 * whiteBalanceGains with expected numbers. The second runs applyColorMatrix over a generated
 * picture in three pixel formats and compares it with a plain floating-point calculation.
 */
#include "develop/develop_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

const DevelopSettings neutral;

// The gains are factors on linear light, while the matrix acts on encoded levels and holds each
// gain to the power 1/2.2: the warmest red gain 1.2746 appears in the matrix as 1.1166.
struct MatrixCase {
    const char* name;
    DevelopSettings look;
    ColorMatrix matrix;
    WhiteBalanceGains gains;
    friend void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }
};

class ColorMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ColorMatrixTest, MatchesTheLook) {
    const auto& c = GetParam();
    ColorMatrix m = colorMatrix(c.look);
    // The expected numbers are written to four decimals, so the tolerance is half of the last one.
    for (int i = 0; i < 20; ++i) EXPECT_NEAR(m[i], c.matrix[i], 5e-5) << "entry " << i << " (row " << i / 5 << ")";
    WhiteBalanceGains g = whiteBalanceGains(c.look);
    EXPECT_NEAR(g.red, c.gains.red, 5e-5);
    EXPECT_NEAR(g.green, c.gains.green, 5e-5);
    EXPECT_NEAR(g.blue, c.gains.blue, 5e-5);
}

// The offset goes into the three colour rows only; the alpha row stays 0, 0, 0, 1, 0.
constexpr ColorMatrix diagonal(double r, double g, double b, double offset = 0) {
    return {r, 0, 0, 0, offset, 0, g, 0, 0, offset, 0, 0, b, 0, offset, 0, 0, 0, 1, 0};
}

// The three colour rows are equal, so the result has no colour, and their weights add up to 1, so
// a grey pixel keeps its level.
constexpr ColorMatrix grey{0.2126, 0.7152, 0.0722, 0, 0, 0.2126, 0.7152, 0.0722, 0, 0,
                           0.2126, 0.7152, 0.0722, 0, 0, 0,      0,      0,      1, 0};

// One stop of exposure doubles the light, which is 2 to the power 1/2.2 or 1.3704 on encoded
// levels. Contrast turns around 127.5: at 100 the slope is 1.5 and the offset 127.5 × (1 − 1.5) =
// −63.75. If exposure came after contrast, one stop would scale that offset to about −87.4.
INSTANTIATE_TEST_SUITE_P(
    DevelopMatrix, ColorMatrixTest,
    ::testing::Values(
        MatrixCase{"NeutralIsIdentity", neutral, identityColorMatrix(), {1, 1, 1}},
        MatrixCase{"ExposureOneStop", neutral.withExposure(1), diagonal(1.3704, 1.3704, 1.3704), {1, 1, 1}},
        MatrixCase{"ExposureTop", neutral.withExposure(5), diagonal(4.8324, 4.8324, 4.8324), {1, 1, 1}},
        MatrixCase{"ExposureBottom", neutral.withExposure(-5), diagonal(0.2069, 0.2069, 0.2069), {1, 1, 1}},
        MatrixCase{"NoColourIsRec709Grey", neutral.withSaturation(-100), grey, {1, 1, 1}},
        MatrixCase{"ContrastScalesAroundMidGrey", neutral.withContrast(100), diagonal(1.5, 1.5, 1.5, -63.75),
                   {1, 1, 1}},
        MatrixCase{"LowContrast", neutral.withContrast(-100), diagonal(0.5, 0.5, 0.5, 63.75), {1, 1, 1}},
        // Contrast acts after exposure, so its offset is not scaled by it.
        MatrixCase{"ContrastAfterExposure", neutral.withExposure(1).withContrast(100),
                   diagonal(1.5 * 1.37035, 1.5 * 1.37035, 1.5 * 1.37035, -63.75), {1, 1, 1}},
        MatrixCase{"WarmestTemperature", neutral.withTemperature(100), diagonal(1.1166, 1, 0.8956),
                   {1.2746, 1, 0.7846}},
        MatrixCase{"MostMagentaTint", neutral.withTint(100), diagonal(1.0320, 0.9098, 1.0320),
                   {1.0718, 0.8123, 1.0718}},
        MatrixCase{"OtherSettingsAreLeftOut",
                   neutral.withClarity(50).withVignette(-40).withCurve({{0, 0.2}, {1, 1}}).withVibrance(30).withLut(
                       "abc"),
                   identityColorMatrix(),
                   {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorMatrixTest, AlphaRowNeverChanges) {
    for (const auto& look : standardLooks()) {
        // Tint and exposure are added to every standard look, so that the matrix is not the
        // identity even for a look that changes nothing itself.
        ColorMatrix m = colorMatrix(look.settings.withTint(-70).withExposure(-3));
        EXPECT_EQ((std::array<double, 5>{m[15], m[16], m[17], m[18], m[19]}), (std::array<double, 5>{0, 0, 0, 1, 0}))
            << look.name.toStdString();
        // Column 3 is the weight of alpha in a colour row.
        for (int row = 0; row < 3; ++row) EXPECT_EQ(m[row * 5 + 3], 0) << "colour never taken from alpha";
    }
}

// ---- applying a matrix ------------------------------------------------------

// Levels 0..255 of every channel in steps that reach both ends, a few
// random pixels, and alpha from transparent to opaque.
QImage sample(QImage::Format format) {
    // The picture has 253 pixels and is filled as straight ARGB, then converted once at the end,
    // so each format starts from the same colours.
    QImage image(23, 11, QImage::Format_ARGB32);
    // The fixed seed gives the same picture on every run and for each format.
    std::mt19937 random(104);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            int i = y * image.width() + x;
            // The first eight rows cover both ends of each channel: red starts at 0 and reaches
            // 255 at i = 73, green starts at 255 and reaches 0 at i = 85, and blue starts at 0 and
            // reaches 255 at i = 59.
            int r = (i * 7) % 256, g = 255 - (i * 3) % 256, b = (i * 13) % 256;
            // The comma operators fix the order of the draws as red, green, blue.
            if (y >= 8) r = int(random() % 256), g = int(random() % 256), b = int(random() % 256);
            // Alpha rises from left to right: 0 in column 0, 127 in column 11 and 255 in column
            // 22.
            int a = format == QImage::Format_RGB32 ? 255 : (x * 255) / (image.width() - 1);
            image.setPixel(x, y, qRgba(r, g, b, a));
        }
    // Converting to premultiplied loses colour where alpha is low, and all of it at alpha 0. The
    // test therefore takes its reference pixels from the converted picture, not from these
    // original values.
    return image.convertToFormat(format);
}

// Works out one channel in double precision: row 0 is red, 1 green and 2 blue. Alpha enters as a
// level of 0 to 255, and the sum is rounded and then held to 0 to 255.
int referenceLevel(const ColorMatrix& m, int row, QRgb p) {
    double v = m[row * 5 + 4] + m[row * 5] * qRed(p) + m[row * 5 + 1] * qGreen(p) + m[row * 5 + 2] * qBlue(p) +
               m[row * 5 + 3] * qAlpha(p);
    return int(std::clamp(std::round(v), 0.0, 255.0));
}

struct ApplyCase {
    const char* name;
    ColorMatrix matrix;
    friend void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }
};

class ApplyColorMatrixTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyColorMatrixTest, MatchesAFloatReferenceWithinOneLevel) {
    const ColorMatrix& m = GetParam().matrix;
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(format);
        QImage in = sample(format);
        // The reference works on straight alpha, as the fallback promises.
        QImage straight = in.convertToFormat(QImage::Format_ARGB32);
        QImage out = applyColorMatrix(in, m);
        ASSERT_EQ(out.size(), in.size());
        // Premultiplied input comes back as straight ARGB, so a caller can't rely on getting the
        // same format.
        EXPECT_EQ(out.format(), format == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
        int worst = 0;
        for (int y = 0; y < in.height(); ++y)
            for (int x = 0; x < in.width(); ++x) {
                QRgb p = straight.pixel(x, y), q = out.pixel(x, y);
                ASSERT_EQ(qAlpha(q), qAlpha(p)) << "alpha kept at " << x << "," << y;
                int got[3] = {qRed(q), qGreen(q), qBlue(q)};
                // Only the largest difference is kept, so a wrong matrix gives one failure for a
                // format instead of one for each pixel.
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - referenceLevel(m, c, p)));
            }
        EXPECT_LE(worst, 1);
    }
}

// An unknown name throws, so renaming a standard look breaks these cases openly instead of testing
// some other matrix.
ColorMatrix lookMatrix(const char* name) {
    for (const auto& look : standardLooks())
        if (look.name == name) return colorMatrix(look.settings);
    throw std::out_of_range(name);
}

// In the channel swap, the third row takes alpha at −0.7 with an offset of 200.5, so opaque black
// gives a blue of 22. The huge gain climbs from black to white within three levels: red 126 gives
// −400 and is held at 0, 127 gives 200, and 128 gives 800 and is held at 255.
INSTANTIATE_TEST_SUITE_P(
    DevelopMatrix, ApplyColorMatrixTest,
    ::testing::Values(ApplyCase{"Identity", identityColorMatrix()}, ApplyCase{"Vivid", lookMatrix("Vivid")},
                      ApplyCase{"Warm", lookMatrix("Warm")}, ApplyCase{"BlackAndWhite", lookMatrix("Black & White")},
                      ApplyCase{"Matte", lookMatrix("Matte")},
                      ApplyCase{"BrightestExposureClipsAtWhite", colorMatrix(neutral.withExposure(5))},
                      ApplyCase{"FlatContrastLiftsBlack", colorMatrix(neutral.withContrast(-100).withTint(-100))},
                      ApplyCase{"ChannelSwapWithAlphaAndOffsets",
                                {0, 0, 1, 0, -10.25, 0.5, -0.3, 0, 0.4, 20, 0.1, 0.1, 0.1, -0.7, 200.5, 0, 0, 0, 1, 0}},
                      // Entries far beyond any look take the exact path.
                      ApplyCase{"HugeGain", {600, 0, 0, 0, -76000, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyColorMatrixTest, PremultipliedPixelsAreTakenStraight) {
    QImage in(1, 1, QImage::Format_ARGB32_Premultiplied);
    // For this format setPixel stores the four bytes as given, so the colours must already be
    // multiplied by alpha. Straight red is 64 × 255 / 128 = 127.5, which is why the checks allow
    // one level.
    in.setPixel(0, 0, qRgba(64, 32, 0, 128));  // straight (128, 64, 0) at half alpha
    QImage out = applyColorMatrix(in, identityColorMatrix());
    QRgb p = out.pixel(0, 0);
    EXPECT_NEAR(qRed(p), 128, 1) << "a premultiplied value would come back halved";
    EXPECT_NEAR(qGreen(p), 64, 1);
    EXPECT_EQ(qAlpha(p), 128);
    // A null image comes back null.
    EXPECT_TRUE(applyColorMatrix(QImage(), identityColorMatrix()).isNull());
}

}  // namespace
