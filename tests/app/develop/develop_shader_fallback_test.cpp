// The colour-matrix fallback on its own: the vignette overlay's gradient,
// and which of matrix and overlay a look gets.
#include "../support/photo_fixtures.h"

#include "develop/develop_fallback.h"
#include "develop/develop_matrix.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kiravo::testing;

QImage flat(QColor c, QSize size = QSize(4, 4)) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}

TEST(VignetteOverlay, ClearInsideDarkAtTheRadiusAndBeyond) {
    QImage white = flat(Qt::white, QSize(200, 100));
    {
        QPainter p(&white);
        DevelopFallback::paintVignette(p, QRectF(0, 0, 200, 100), 0.5);
    }
    // Radius 95 (0.95 of the shorter side); clear within 42.75 of the centre.
    EXPECT_EQ(white.pixelColor(100, 50), QColor(Qt::white));
    EXPECT_EQ(white.pixelColor(140, 50), QColor(Qt::white));
    // The corners lie beyond the radius: black at 0.85 x 0.5.
    EXPECT_NEAR(white.pixelColor(0, 0).red(), 255 * (1 - 0.425), 2);
    EXPECT_NEAR(white.pixelColor(199, 99).red(), 255 * (1 - 0.425), 2);
    // Half way along the ramp, half the darkening.
    const double d = 95 * (0.45 + 0.55 / 2);
    EXPECT_NEAR(white.pixelColor(int(std::lround(100 + d)) - 1, 50).red(), 255 * (1 - 0.2125), 3);
}

TEST(FallbackLook, DarkVignetteAloneLaysTheOverlayWithoutAColourFilter) {
    const QImage photo = huePhoto(200, 100);
    const QImage out = DevelopFallback::developed(photo, DevelopSettings{}.withVignette(-50));
    EXPECT_EQ(out.pixelColor(100, 50), photo.pixelColor(100, 50));
    QImage expected = photo.convertToFormat(QImage::Format_RGBA8888);
    {
        QPainter p(&expected);
        DevelopFallback::paintVignette(p, QRectF(0, 0, 200, 100), 0.5);
    }
    EXPECT_EQ(maxDifference(out, expected), 0);
}

TEST(FallbackLook, BrightVignetteIsNotShown) {
    const QImage photo = huePhoto(200, 100);
    EXPECT_EQ(maxDifference(DevelopFallback::developed(photo, DevelopSettings{}.withVignette(50)), photo), 0);
}

TEST(FallbackLook, MatrixLookIsTheSettingsMatrixThenTheOverlay) {
    const QImage photo = huePhoto(200, 100);
    const DevelopSettings s = standardLooks()[5].settings;  // Matte: exposure, contrast, saturation, vignette -25
    QImage expected = applyColorMatrix(photo, colorMatrix(s));
    {
        QPainter p(&expected);
        DevelopFallback::paintVignette(p, QRectF(0, 0, 200, 100), 0.25);
    }
    EXPECT_EQ(maxDifference(DevelopFallback::developed(photo, s), expected), 0);
}

TEST(FallbackLook, SettingsTheMatrixCannotShowLeaveThePhoto) {
    const QImage photo = huePhoto(64, 32);
    const DevelopSettings s = DevelopSettings{}.withClarity(80).withGrain(40).withSharpness(100);
    EXPECT_EQ(maxDifference(DevelopFallback::developed(photo, s), photo), 0);
}

}  // namespace
