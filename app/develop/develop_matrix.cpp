#include "develop/develop_matrix.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Composition of two matrices with an implicit fifth row (0, 0, 0, 0, 1):
// `b` acts first, then `a`.
ColorMatrix mul(const ColorMatrix& a, const ColorMatrix& b) {
    ColorMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) {
            double sum = j == 4 ? a[i * 5 + 4] : 0;
            for (int k = 0; k < 4; ++k) sum += a[i * 5 + k] * b[k * 5 + j];
            r[i * 5 + j] = sum;
        }
    return r;
}

ColorMatrix scale(double red, double green, double blue) {
    ColorMatrix m{};
    m[0] = red;
    m[6] = green;
    m[12] = blue;
    m[18] = 1;
    return m;
}

// Display values are roughly linear light to the power 1/2.2, so a gain on
// light is this power of itself on the encoded values.
constexpr double encodedPower = 1 / 2.2;

// Rec. 709 luminance weights.
constexpr double lumaRed = 0.2126, lumaGreen = 0.7152, lumaBlue = 0.0722;

}  // namespace

const ColorMatrix& identityColorMatrix() {
    static const ColorMatrix m = scale(1, 1, 1);
    return m;
}

WhiteBalanceGains whiteBalanceGains(const DevelopSettings& s) {
    double t = s.temperature() / 100;
    double n = s.tint() / 100;
    return {std::exp2(0.35 * t) * std::exp2(0.1 * n), std::exp2(-0.3 * n), std::exp2(-0.35 * t) * std::exp2(0.1 * n)};
}

ColorMatrix colorMatrix(const DevelopSettings& s) {
    double e = std::pow(2.0, s.exposure() / 2.2);
    ColorMatrix exposure = scale(e, e, e);

    WhiteBalanceGains g = whiteBalanceGains(s);
    ColorMatrix balance =
        scale(std::pow(g.red, encodedPower), std::pow(g.green, encodedPower), std::pow(g.blue, encodedPower));

    double c = 1 + s.contrast() * 0.5 / 100;
    double o = (1 - c) * 127.5;
    ColorMatrix contrast{c, 0, 0, 0, o,  //
                         0, c, 0, 0, o,  //
                         0, 0, c, 0, o,  //
                         0, 0, 0, 1, 0};

    double k = 1 + s.saturation() / 100;
    double wr = lumaRed * (1 - k), wg = lumaGreen * (1 - k), wb = lumaBlue * (1 - k);
    ColorMatrix saturation{wr + k, wg,     wb,     0, 0,  //
                           wr,     wg + k, wb,     0, 0,  //
                           wr,     wg,     wb + k, 0, 0,  //
                           0,      0,      0,      1, 0};

    return mul(saturation, mul(contrast, mul(balance, mul(exposure, identityColorMatrix()))));
}

namespace {

// One pixel at a time in double precision: the path of the last pixels of a
// row and of machines without SSE2. Rounds half up; NaN becomes 0.
void applyPixels(const ColorMatrix& m, const std::uint32_t* in, std::uint32_t* out, int count) {
    for (int x = 0; x < count; ++x) {
        std::uint32_t p = in[x];
        const double v[4] = {double((p >> 16) & 0xff), double((p >> 8) & 0xff), double(p & 0xff), double(p >> 24)};
        std::uint32_t channel[3];
        for (int c = 0; c < 3; ++c) {
            double sum = m[c * 5 + 4];
            for (int k = 0; k < 4; ++k) sum += m[c * 5 + k] * v[k];
            channel[c] = sum >= 0.5 ? std::uint32_t(std::min(std::floor(sum + 0.5), 255.0)) : 0;
        }
        out[x] = (p & 0xff000000u) | (channel[0] << 16) | (channel[1] << 8) | channel[2];
    }
}

#if defined(__SSE2__)
// Four pixels at a time in single precision, which keeps every level of a
// look's matrix within a small fraction of a level of the exact sum. About
// 1 ns a pixel, where the double loop above takes about 5.
void applyRow(const ColorMatrix& m, const std::uint32_t* in, std::uint32_t* out, int width) {
    __m128 k[3][5];
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 5; ++j)
            // Half a level on the offset, so truncation rounds to nearest.
            k[c][j] = _mm_set1_ps(float(j == 4 ? m[c * 5 + 4] + 0.5 : m[c * 5 + j]));
    const __m128i byte = _mm_set1_epi32(0xff);
    const __m128i alphaBits = _mm_set1_epi32(int(0xff000000u));
    const __m128 zero = _mm_setzero_ps();
    const __m128 white = _mm_set1_ps(255);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128 v[4] = {_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 16), byte)),
                             _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 8), byte)),
                             _mm_cvtepi32_ps(_mm_and_si128(p, byte)), _mm_cvtepi32_ps(_mm_srli_epi32(p, 24))};
        __m128i channel[3];
        for (int c = 0; c < 3; ++c) {
            __m128 sum = _mm_add_ps(k[c][4], _mm_mul_ps(k[c][0], v[0]));
            sum = _mm_add_ps(sum, _mm_mul_ps(k[c][1], v[1]));
            sum = _mm_add_ps(sum, _mm_mul_ps(k[c][2], v[2]));
            sum = _mm_add_ps(sum, _mm_mul_ps(k[c][3], v[3]));
            // max(NaN, 0) is 0: the second operand wins when one is NaN.
            sum = _mm_min_ps(_mm_max_ps(sum, zero), white);
            channel[c] = _mm_cvttps_epi32(sum);
        }
        __m128i result = _mm_or_si128(_mm_and_si128(p, alphaBits), _mm_slli_epi32(channel[0], 16));
        result = _mm_or_si128(result, _mm_or_si128(_mm_slli_epi32(channel[1], 8), channel[2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), result);
    }
    applyPixels(m, in + x, out + x, width - x);
}
#else
void applyRow(const ColorMatrix& m, const std::uint32_t* in, std::uint32_t* out, int width) {
    applyPixels(m, in, out, width);
}
#endif

}  // namespace

QImage applyColorMatrix(const QImage& image, const ColorMatrix& matrix) {
    if (image.isNull()) return {};
    // Both formats hold 0xAARRGGBB words with straight (not premultiplied)
    // alpha; RGB32's alpha is always 0xff.
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage in = image.convertToFormat(format);
    QImage out(in.size(), format);
    if (out.isNull()) return {};
    out.setColorSpace(in.colorSpace());
    out.setDevicePixelRatio(in.devicePixelRatio());

    for (int y = 0; y < in.height(); ++y)
        applyRow(matrix, reinterpret_cast<const std::uint32_t*>(in.constScanLine(y)),
                 reinterpret_cast<std::uint32_t*>(out.scanLine(y)), in.width());
    return out;
}
