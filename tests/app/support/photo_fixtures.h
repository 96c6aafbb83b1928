// Small photos made in the test, and pixel comparisons for the develop
// engine's tests.
#pragma once

#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace kiravo::testing {

// Every hue across, dark to light down, with a grey column at the left: the
// colour stages have something to work on everywhere.
inline QImage huePhoto(int width = 192, int height = 128) {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double v = 0.08 + 0.9 * y / (height - 1);
            QColor c = x < width / 8 ? QColor::fromRgbF(float(v), float(v), float(v))
                                     : QColor::fromHsvF(float(x) / width, float(0.25 + 0.75 * (x % 16) / 15.0), float(v));
            image.setPixelColor(x, y, c);
        }
    return image;
}

// Four flat quadrants: red top left, green top right, blue bottom left,
// white bottom right. A turn or a flip moves them where it can be seen.
inline QImage quadrantPhoto(int width = 120, int height = 80) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height / 2, Qt::red);
    p.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    p.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::white);
    return image;
}

// Writes a JPEG, optionally with an EXIF orientation (the turn a viewer must
// apply to show it upright).
inline bool writeJpeg(const QString& path, const QImage& image,
                      QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(95);
    writer.setTransformation(orientation);
    return writer.write(image);
}

// The largest difference of any channel (alpha included) between two images
// of one size, in levels; 256 when the sizes differ.
inline int maxDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

// The mean colour of a rectangle, for comparing regions of photos that went
// through different scalings.
inline QColor meanColor(const QImage& image, const QRect& area) {
    const QImage x = image.convertToFormat(QImage::Format_RGBA8888);
    const QRect r = area & x.rect();
    double sum[3] = {};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int px = r.left(); px <= r.right(); ++px) {
            const uchar* p = x.constScanLine(y) + px * 4;
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
    const double n = std::max<qsizetype>(1, qsizetype(r.width()) * r.height());
    return QColor(int(sum[0] / n + 0.5), int(sum[1] / n + 0.5), int(sum[2] / n + 0.5));
}

inline int colorDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Mean colours of a grid of cells over the whole image: a coarse picture of
// it that survives rescaling, for checking which way up a photo is shown.
inline std::vector<QColor> cellColors(const QImage& image, int across, int down) {
    std::vector<QColor> cells;
    for (int j = 0; j < down; ++j)
        for (int i = 0; i < across; ++i) {
            const QRect cell(image.width() * i / across, image.height() * j / down, image.width() / across,
                             image.height() / down);
            cells.push_back(meanColor(image, cell.adjusted(2, 2, -2, -2)));
        }
    return cells;
}

inline int worstCellDistance(const std::vector<QColor>& a, const std::vector<QColor>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, colorDistance(a[i], b[i]));
    return worst;
}

}  // namespace kiravo::testing
