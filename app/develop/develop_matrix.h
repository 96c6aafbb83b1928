// The colour-matrix fallback: the part of a look that simple per-pixel
// arithmetic can show (exposure, white balance, contrast, saturation), used
// wherever the develop fragment program is unavailable and by the histogram.
// It works on the photo's encoded (gamma-compressed) values as they are;
// nothing is linearised.
#pragma once

#include "develop/develop_settings.h"

#include <QImage>

#include <array>

// Per-channel gains of the temperature and tint controls; 1 each for the
// neutral look. The fragment program takes them as they are.
struct WhiteBalanceGains {
    double red = 1;
    double green = 1;
    double blue = 1;
    bool operator==(const WhiteBalanceGains&) const = default;
};

// A 4 × 5 colour matrix, row-major: the rows give output red, green, blue and
// alpha; columns 0..3 multiply input red, green, blue and alpha, column 4 is
// added. Components are on the 0..255 scale, so the offsets are too (127.5 is
// mid-grey).
using ColorMatrix = std::array<double, 20>;

// 1 at positions 0, 6, 12 and 18.
const ColorMatrix& identityColorMatrix();

// A positive temperature warms (more red, less blue); a positive tint moves
// towards magenta (less green, a little more red and blue).
WhiteBalanceGains whiteBalanceGains(const DevelopSettings& settings);

// Exposure, then white balance, contrast around mid-grey and saturation by
// Rec. 709 luminance, in that order. Every other setting is left out; the
// alpha row is always (0, 0, 0, 1, 0).
ColorMatrix colorMatrix(const DevelopSettings& settings);

// The image drawn through the matrix: each colour channel becomes the
// matrix's row applied to the pixel's un-premultiplied red, green, blue and
// alpha, rounded and clamped to 0..255; alpha is kept as it is. An image with
// alpha comes back as Format_ARGB32 (not premultiplied), any other as
// Format_RGB32. Runs on the calling thread, about 3 ms for a 2-megapixel
// photo (premultiplied input costs Qt's conversion on top).
QImage applyColorMatrix(const QImage& image, const ColorMatrix& matrix);
