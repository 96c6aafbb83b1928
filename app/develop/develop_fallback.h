// The look where the develop program cannot run: the photo through the
// settings' colour matrix, with a dark radial overlay for a negative
// vignette. It shows exposure, contrast, white balance and saturation; every
// other setting is left out (the develop panel says so).
#pragma once

#include <QImage>
#include <QRectF>

class QPainter;
class DevelopSettings;

namespace DevelopFallback {

// A radial gradient centred in the box, radius 0.95 of the shorter side,
// clear up to 0.45 of the radius and black at opacity 0.85 x strength at the
// radius and beyond. Strength 0..1.
void paintVignette(QPainter& painter, const QRectF& box, double strength);

// A frame already scaled to its place, developed: the colour matrix when
// anything but the vignette differs from neutral, then the overlay over the
// whole frame when the vignette is negative. A positive vignette is not
// shown. Format_RGB32 (Format_ARGB32 with alpha) when the matrix is applied.
QImage developed(const QImage& frame, const DevelopSettings& settings);

}  // namespace DevelopFallback
