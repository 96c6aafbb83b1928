// The look where the develop program cannot run: the photo through the
// settings' 4 x 5 colour matrix, with a dark radial overlay for a negative
// vignette. It shows exposure, contrast, white balance and saturation; every
// other setting is left out (the develop panel says so).
#pragma once

#include <QImage>
#include <QRectF>

#include <array>

class QPainter;
struct DevelopSettings;

namespace DevelopFallback {

using Matrix = std::array<double, 20>;

// Every pixel through a row-major 4 x 5 matrix whose last column is an offset
// on the 0..255 scale, clamped to 0..255 and rounded. Works on straight
// (not premultiplied) colour; the result is Format_RGB32, or Format_ARGB32
// when the image has alpha.
QImage filtered(const QImage& image, const Matrix& matrix);

// A radial gradient centred in the box, radius 0.95 of the shorter side,
// clear up to 0.45 of the radius and black at opacity 0.85 x strength at the
// radius and beyond. Strength 0..1.
void paintVignette(QPainter& painter, const QRectF& box, double strength);

// A frame already scaled to its place, developed: the matrix when anything
// but the vignette differs from neutral, then the overlay over the whole
// frame when the vignette is negative. A positive vignette is not shown.
QImage developed(const QImage& frame, const DevelopSettings& settings);

}  // namespace DevelopFallback
