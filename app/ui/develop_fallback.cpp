#include "ui/develop_fallback.h"

#include "state/develop_settings.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace DevelopFallback {

QImage filtered(const QImage& image, const Matrix& m) {
    QImage out = image.convertToFormat(QImage::Format_RGBA8888);
    // Fixed point in 1/65536 (the offsets are on the same 0..255 scale as
    // the levels): 16 multiplies a pixel.
    std::array<int64_t, 20> k{};
    for (int i = 0; i < 20; ++i) k[i] = std::llround(m[i] * 65536.0);
    auto channel = [&](int row, int r, int g, int b, int a) {
        const int64_t* w = &k[row * 5];
        int64_t v = w[0] * r + w[1] * g + w[2] * b + w[3] * a + w[4] + 32768;
        return uchar(std::clamp<int64_t>(v >> 16, 0, 255));
    };
    for (int y = 0; y < out.height(); ++y) {
        uchar* p = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x, p += 4) {
            const int r = p[0], g = p[1], b = p[2], a = p[3];
            p[0] = channel(0, r, g, b, a);
            p[1] = channel(1, r, g, b, a);
            p[2] = channel(2, r, g, b, a);
            p[3] = channel(3, r, g, b, a);
        }
    }
    return out;
}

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
    QImage out = matrixNeeded ? filtered(frame, settings.colorMatrix()) : frame.convertToFormat(QImage::Format_RGBA8888);
    if (settings.vignette() < 0) {
        QPainter painter(&out);
        paintVignette(painter, QRectF(QPointF(0, 0), QSizeF(out.size()) / out.devicePixelRatio()),
                      -settings.vignette() / 100.0);
    }
    return out;
}

}  // namespace DevelopFallback
