#include "ui/develop_fallback.h"

#include "state/develop_matrix.h"
#include "state/develop_settings.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace DevelopFallback {

QImage filtered(const QImage& image, const Matrix& m) {
    const bool alpha = image.hasAlphaChannel();
    QImage out = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Fixed point in 1/65536 (the offsets are on the same 0..255 scale as
    // the levels): 16 multiplies a pixel.
    std::array<int64_t, 20> k{};
    for (int i = 0; i < 20; ++i) k[i] = std::llround(m[i] * 65536.0);
    auto channel = [&](int row, int r, int g, int b, int a) {
        const int64_t* w = &k[row * 5];
        const int64_t v = w[0] * r + w[1] * g + w[2] * b + w[3] * a + w[4] + 32768;
        return int(std::clamp<int64_t>(v >> 16, 0, 255));
    };
    for (int y = 0; y < out.height(); ++y) {
        auto* p = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int r = qRed(p[x]), g = qGreen(p[x]), b = qBlue(p[x]), a = qAlpha(p[x]);
            p[x] = qRgba(channel(0, r, g, b, a), channel(1, r, g, b, a), channel(2, r, g, b, a),
                         alpha ? channel(3, r, g, b, a) : 255);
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
    QImage out = matrixNeeded ? filtered(frame, DevelopMatrix::colorMatrix(settings)) : frame;
    if (settings.vignette() < 0) {
        QPainter painter(&out);
        paintVignette(painter, QRectF(QPointF(0, 0), QSizeF(out.size()) / out.devicePixelRatio()),
                      -settings.vignette() / 100.0);
    }
    return out;
}

}  // namespace DevelopFallback
