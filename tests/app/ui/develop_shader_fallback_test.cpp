// The colour-matrix fallback on its own: the matrix filter's arithmetic on
// the 0..255 scale, the vignette overlay's gradient, and which of the two a
// look gets.
#include "../support/photo_fixtures.h"

#include "state/develop_matrix.h"
#include "ui/develop_fallback.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kiravo::testing;
using DevelopFallback::Matrix;

// RGBA8888 stores colours unpremultiplied, so a colour at alpha 128 is held exactly; premultiplied
// storage would round its channels.
QImage flat(QColor c, QSize size = QSize(4, 4)) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}

// Row by row, five numbers each: the factors for red, green, blue and alpha, then the offset. Each
// output channel takes only itself here.
constexpr Matrix identity{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};

TEST(ColourMatrixFilter, IdentityKeepsEveryPixel) {
    const QImage photo = huePhoto(64, 32);
    EXPECT_EQ(maxDifference(DevelopFallback::filtered(photo, identity), photo), 0);
}

struct FilterCase {
    const char* name;
    Matrix matrix;
    QColor in;
    QColor out;
};

// GoogleTest finds this overload through the argument's type and prints the case name on a failure
// instead of raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ColourMatrixPixel : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ColourMatrixPixel, IsTheRowsTimesTheLevelsPlusTheOffset) {
    const QColor got = DevelopFallback::filtered(flat(GetParam().in), GetParam().matrix).pixelColor(1, 1);
    EXPECT_EQ(got, GetParam().out) << got.name(QColor::HexArgb).toStdString();
}

// Results are rounded to whole levels: 1.5 x 100 - 63.75 = 86.25 gives 86, and a full red through
// the grey rows is 0.2126 x 255 = 54.2, so 54. In the clamping case 600 is cut to 255 and -200 to
// 0.
INSTANTIATE_TEST_SUITE_P(
    Pixels, ColourMatrixPixel,
    ::testing::Values(
        // Contrast 100: factor 1.5 around 127.5, offset -63.75 on the 0..255 scale.
        FilterCase{"OffsetIsOnThe255Scale", {1.5, 0, 0, 0, -63.75, 0, 1.5, 0, 0, -63.75, 0, 0, 1.5, 0, -63.75, 0, 0, 0, 1, 0},
                   QColor(100, 128, 200), QColor(86, 128, 236)},
        FilterCase{"ResultsClampToTheScale", {3, 0, 0, 0, 0, 0, 1, 0, 0, -300, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
                   QColor(200, 100, 50), QColor(255, 0, 50)},
        FilterCase{"RowsMixTheChannels",
                   {0.2126, 0.7152, 0.0722, 0, 0, 0.2126, 0.7152, 0.0722, 0, 0, 0.2126, 0.7152, 0.0722, 0, 0, 0, 0, 0, 1, 0},
                   QColor(255, 0, 0), QColor(54, 54, 54)},
        FilterCase{"AlphaRowKeepsOpacity", identity, QColor(10, 20, 30, 128), QColor(10, 20, 30, 128)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VignetteOverlay, ClearInsideDarkAtTheRadiusAndBeyond) {
    QImage white = flat(Qt::white, QSize(200, 100));
    {
        // The inner scope destroys the painter, which ends painting before the image is read.
        QPainter p(&white);
        DevelopFallback::paintVignette(p, QRectF(0, 0, 200, 100), 0.5);
    }
    // Radius 95 (0.95 of the shorter side); clear within 42.75 of the centre.
    EXPECT_EQ(white.pixelColor(100, 50), QColor(Qt::white));
    EXPECT_EQ(white.pixelColor(140, 50), QColor(Qt::white));
    // The corners lie beyond the radius: black at 0.85 x 0.5.
    EXPECT_NEAR(white.pixelColor(0, 0).red(), 255 * (1 - 0.425), 2);
    // A corner is about 111.8 from the centre, past the radius of 95, so white falls to about
    // 146.6.
    EXPECT_NEAR(white.pixelColor(199, 99).red(), 255 * (1 - 0.425), 2);
    // Half way along the ramp, half the darkening.
    const double d = 95 * (0.45 + 0.55 / 2);
    // d is 68.875, so the sample is x = 168, whose centre lies 68.5 from the middle; the expected
    // level is about 200.8.
    EXPECT_NEAR(white.pixelColor(int(std::lround(100 + d)) - 1, 50).red(), 255 * (1 - 0.2125), 3);
}

TEST(FallbackLook, DarkVignetteAloneLaysTheOverlayWithoutAColourFilter) {
    const QImage photo = huePhoto(200, 100);
    const QImage out = DevelopFallback::developed(photo, DevelopSettings{}.withVignette(-50));
    EXPECT_EQ(out.pixelColor(100, 50), photo.pixelColor(100, 50));
    QImage expected = photo.convertToFormat(QImage::Format_RGBA8888);
    {
        // A setting of -50 is a strength of 0.5. The match must be exact, so the overlay is
        // painted over the same rectangle.
        QPainter p(&expected);
        DevelopFallback::paintVignette(p, QRectF(0, 0, 200, 100), 0.5);
    }
    EXPECT_EQ(maxDifference(out, expected), 0);
}

TEST(FallbackLook, BrightVignetteIsNotShown) {
    const QImage photo = huePhoto(200, 100);
    EXPECT_EQ(maxDifference(DevelopFallback::developed(photo, DevelopSettings{}.withVignette(50)), photo), 0);
}

// The order counts: with the overlay painted first, the matrix would also change the darkened
// edges.
TEST(FallbackLook, MatrixLookIsTheSettingsMatrixThenTheOverlay) {
    const QImage photo = huePhoto(200, 100);
    // The look is picked by position, so reordering the list changes what is tested, and the 0.25
    // below must stay equal to its vignette.
    const DevelopSettings s = standardLooks()[5].settings;  // Matte: exposure, contrast, saturation, vignette -25
    QImage expected = DevelopFallback::filtered(photo, DevelopMatrix::colorMatrix(s));
    {
        QPainter p(&expected);
        DevelopFallback::paintVignette(p, QRectF(0, 0, 200, 100), 0.25);
    }
    EXPECT_EQ(maxDifference(DevelopFallback::developed(photo, s), expected), 0);
}

// A matrix computes each pixel from its own channels alone, while clarity and sharpening need the
// neighbouring pixels, so these settings must have no effect at all.
TEST(FallbackLook, SettingsTheMatrixCannotShowLeaveThePhoto) {
    const QImage photo = huePhoto(64, 32);
    const DevelopSettings s = DevelopSettings{}.withClarity(80).withGrain(40).withSharpness(100);
    EXPECT_EQ(maxDifference(DevelopFallback::developed(photo, s), photo), 0);
}

}  // namespace
