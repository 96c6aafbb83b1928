// A picture with the detail of a photo, for the benchmarks that decode,
// develop or bin one: a graded sky, a sun, shapes with edges and fine noise.
// The shapes scale with the picture, so a small and a camera-sized one look
// alike. `noise` is the most the grain moves a channel either way (4 or 8).
#pragma once

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace kiravo::bench {

inline QImage photoScene(int width, int height, QImage::Format format = QImage::Format_RGB32, int noise = 4) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(70, 120, 190));
    sky.setColorAt(0.6, QColor(230, 200, 160));
    sky.setColorAt(1, QColor(60, 80, 40));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(width * 0.7, height * 0.35, height * 0.2);
    sun.setColorAt(0, QColor(255, 250, 220));
    sun.setColorAt(1, QColor(255, 200, 120, 0));
    p.fillRect(image.rect(), sun);
    p.setPen(Qt::NoPen);
    const double scale = height / 1000.0;
    for (int i = 0; i < 60; ++i) {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 120 + (i * 13) % 120, 60 + (i * 29) % 180));
        p.drawEllipse(QPointF((i * 211 * scale), height * 0.5 + (i * 97) % 500 * scale),
                      (30 + i % 50) * scale, (20 + i % 30) * scale);
    }
    p.end();
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width * 4; ++x) {
            if (x % 4 == 3) continue;
            seed = seed * 1664525u + 1013904223u;
            row[x] = uchar(std::clamp(int(row[x]) + int((seed >> 24) % unsigned(2 * noise + 1)) - noise, 0, 255));
        }
    }
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

// The scene as a camera's JPEG at `path` (quality 92); false when it could
// not be written.
inline bool writePhotoJpeg(const QString& path, int width, int height, int noise = 4) {
    return photoScene(width, height, QImage::Format_RGB32, noise).save(path, "JPEG", 92);
}

}  // namespace kiravo::bench
