/*
 * Approximates the developed look on the CPU in two steps, first the colour matrix, then a
 * vignette painted over its result.
 */
#include "develop/develop_fallback.h"

#include "develop/develop_matrix.h"
#include "develop/develop_settings.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace DevelopFallback {

void paintVignette(QPainter& painter, const QRectF& box, double strength) {
    const double radius = 0.95 * std::min(box.width(), box.height());
    if (radius <= 0 || strength <= 0) return;
    QRadialGradient gradient(box.center(), radius);
    gradient.setColorAt(0.45, QColor(0, 0, 0, 0));
    gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, float(std::min(0.85 * strength, 1.0))));
    gradient.setSpread(QGradient::PadSpread);
    painter.fillRect(box, gradient);
}

QImage developed(const QImage& frame, const DevelopSettings& settings) {
    const bool matrixNeeded = !settings.withVignette(0).isNeutral();
    // Without the matrix this shares the frame's pixels; opening a painter on it detaches the
    // copy, so the caller's image stays unchanged.
    QImage out = matrixNeeded ? applyColorMatrix(frame, colorMatrix(settings)) : frame;
    if (settings.vignette() < 0) {
        QPainter painter(&out);
        // The painter works in logical units: 2000 pixels at ratio 2 make a box 1000 wide. A
        // vignette of -40 gives strength 0.4.
        paintVignette(painter, QRectF(QPointF(0, 0), QSizeF(out.size()) / out.devicePixelRatio()),
                      -settings.vignette() / 100.0);
    }
    return out;
}

}  // namespace DevelopFallback
