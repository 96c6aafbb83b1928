#include "transport/sim_image.h"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace kiravo::transport::sim {

namespace {

// log2(5.6² x 125): the exposure that the gain takes as 1.
constexpr double kNeutralExposure = 11.93663793900257;
// The display gamma the pixel values are raised by: 1 / 1.4.
constexpr float kGammaExponent = 0.71428573f;

struct Disc {
    float cu, cv, r;
    std::array<float, 3> rgb;
};

// Each row three bits, left to right, the top row first.
struct Glyph {
    char c;
    std::array<uint8_t, 5> rows;
};

constexpr Glyph kGlyphs[] = {
    {'#', {0b101, 0b111, 0b101, 0b111, 0b101}}, {'0', {0b111, 0b101, 0b101, 0b101, 0b111}},
    {'1', {0b010, 0b110, 0b010, 0b010, 0b111}}, {'2', {0b111, 0b001, 0b111, 0b100, 0b111}},
    {'3', {0b111, 0b001, 0b111, 0b001, 0b111}}, {'4', {0b101, 0b101, 0b111, 0b001, 0b001}},
    {'5', {0b111, 0b100, 0b111, 0b001, 0b111}}, {'6', {0b111, 0b100, 0b111, 0b101, 0b111}},
    {'7', {0b111, 0b001, 0b010, 0b010, 0b010}}, {'8', {0b111, 0b101, 0b111, 0b101, 0b111}},
    {'9', {0b111, 0b101, 0b111, 0b001, 0b111}}, {'E', {0b111, 0b100, 0b111, 0b100, 0b111}},
    {'I', {0b111, 0b010, 0b010, 0b010, 0b111}}, {'L', {0b100, 0b100, 0b100, 0b100, 0b111}},
    {'V', {0b101, 0b101, 0b101, 0b101, 0b010}},
};

const Glyph* glyph_for(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// The display form of one linear channel value: limited to 0 .. 1, raised to
// 1/1.4, scaled to 0 .. 255 and truncated.
uint8_t gamma_byte_exact(float value) {
    float v = std::clamp(value, 0.0f, 1.0f);
    v = std::pow(v, kGammaExponent) * 255.0f;
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// The same by table, in place of a power function for each of the 6.5
// million channels of a capture. Buckets are runs of 2^15 float bit patterns
// (a relative width of 2^-8), whose order is the order of their values. The
// output rises by at most 0.714 x 2^-8 x 255 < 1 level across one bucket, so
// a bucket holds at most one step: its level at the start and the first value
// of the next level. Below 2^-12 the output is 0 (255 x 2^(-12/1.4) < 1).
class GammaTable {
public:
    GammaTable() {
        for (uint32_t b = 0; b < kBuckets; ++b) {
            const uint32_t lo = kLowest + (b << kShift), hi = lo + (1u << kShift);
            const uint8_t at_lo = gamma_byte_exact(std::bit_cast<float>(lo));
            base_[b] = at_lo;
            if (gamma_byte_exact(std::bit_cast<float>(hi - 1)) == at_lo) {
                next_[b] = std::numeric_limits<float>::infinity();
                continue;
            }
            // The function only rises, so the step is found by bisection.
            uint32_t first = lo + 1, last = hi - 1;
            while (first < last) {
                uint32_t mid = first + (last - first) / 2;
                if (gamma_byte_exact(std::bit_cast<float>(mid)) > at_lo) last = mid;
                else first = mid + 1;
            }
            next_[b] = std::bit_cast<float>(first);
            // More than one step in a bucket cannot happen (see above); should
            // it, that bucket is computed exactly.
            if (gamma_byte_exact(std::bit_cast<float>(hi - 1)) > at_lo + 1) next_[b] = std::nanf("");
        }
    }

    uint8_t operator()(float value) const {
        // NaN, negatives and tiny values give 0, as the limiting does.
        if (!(value >= kLowestValue)) return 0;
        if (value >= 1.0f) return 255;
        const uint32_t b = (std::bit_cast<uint32_t>(value) - kLowest) >> kShift;
        const float next = next_[b];
        if (std::isnan(next)) return gamma_byte_exact(value);
        return uint8_t(base_[b] + (value >= next ? 1 : 0));
    }

private:
    static constexpr float kLowestValue = 0x1p-12f;
    static constexpr uint32_t kLowest = std::bit_cast<uint32_t>(kLowestValue);
    static constexpr uint32_t kShift = 15;
    static constexpr uint32_t kBuckets = (std::bit_cast<uint32_t>(1.0f) - kLowest) >> kShift;

    std::array<uint8_t, kBuckets> base_{};
    std::array<float, kBuckets> next_{};
};

const GammaTable& gamma_table() {
    static const GammaTable table;
    return table;
}

struct TjCompressor {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjBuffer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

uint8_t gamma_byte(float linear) { return gamma_table()(linear); }

float exposure_gain(double f_number, double seconds, double iso, double compensation) {
    double stops = std::log2(std::max(seconds, 0.000001)) - 2.0 * std::log2(std::max(f_number, 0.5)) +
                   std::log2(iso / 100.0) + kNeutralExposure + compensation;
    // An ISO of 0 gives minus infinity stops, which the lower limit catches.
    double gain = std::exp2(stops);
    if (std::isnan(gain)) gain = 0.02;
    return float(std::clamp(gain, 0.02, 50.0));
}

RgbImage draw_scene(uint32_t width, uint32_t height, const Scene& scene) {
    RgbImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    if (width == 0 || height == 0) return image;

    const float k = scene.offset;
    const Disc discs[3] = {
        {0.3f + k, 0.58f, 0.17f, {0.85f, 0.25f, 0.2f}},
        {0.52f, 0.5f - k, 0.22f, {0.95f, 0.8f, 0.3f}},
        {0.74f, 0.6f, 0.15f, {0.25f, 0.45f, 0.85f}},
    };
    const float fw = float(width), fh = float(height);

    const GammaTable& gamma = gamma_table();
    uint8_t* out = image.pixels.data();
    for (uint32_t y = 0; y < height; ++y) {
        const float v = float(y) / fh;
        const std::array<float, 3> background =
            v > 0.72f ? std::array<float, 3>{0.42f, 0.40f, 0.38f}
                      : std::array<float, 3>{0.30f + 0.20f * v, 0.33f + 0.20f * v, 0.38f + 0.15f * v};
        // A disc whose distance from this row alone reaches its radius misses
        // the whole row (the distance only grows with dx), so it is not tested.
        const Disc* row_discs[3];
        int row_count = 0;
        for (const Disc& disc : discs) {
            float dy = v - disc.cv;
            if (disc.r > std::sqrt(dy * dy)) row_discs[row_count++] = &disc;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const float u = float(x) / fw;
            std::array<float, 3> colour = background;
            for (int i = 0; i < row_count; ++i) {
                const Disc& disc = *row_discs[i];
                // Scaled by the aspect ratio so the discs are round on the image.
                float dx = (u - disc.cu) * fw / fh;
                float dy = v - disc.cv;
                float d = std::sqrt(dx * dx + dy * dy);
                if (!(disc.r > d)) continue;
                float q = d / disc.r;
                // Highlight toward the upper left.
                float s = 1.0f - 0.55f * q * q + 0.25f * std::max(0.0f, -(dx + dy) / disc.r);
                colour = {s * disc.rgb[0], s * disc.rgb[1], s * disc.rgb[2]};
            }
            const float w = 1.0f - 0.6f * ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
            for (int c = 0; c < 3; ++c) *out++ = gamma(colour[c] * w * scene.gain * scene.white_balance[c]);
        }
    }
    return image;
}

void draw_caption(RgbImage& image, std::string_view text) {
    const uint64_t b = image.height / 90;
    const uint64_t top = image.height / 30;
    const uint64_t left = image.width / 40;
    if (b == 0) return;
    for (size_t j = 0; j < text.size(); ++j) {
        const Glyph* glyph = glyph_for(text[j]);
        if (!glyph) continue;
        const uint64_t x0 = left + 4 * b * j;
        for (uint64_t row = 0; row < 5; ++row) {
            for (uint64_t col = 0; col < 3; ++col) {
                if (!(glyph->rows[row] >> (2 - col) & 1)) continue;
                for (uint64_t y = top + row * b; y < top + (row + 1) * b && y < image.height; ++y) {
                    for (uint64_t x = x0 + col * b; x < x0 + (col + 1) * b && x < image.width; ++x) {
                        uint8_t* p = image.pixels.data() + (y * image.width + x) * 3;
                        p[0] = p[1] = p[2] = 255;
                    }
                }
            }
        }
    }
}

Result<ptp::Bytes> encode_jpeg(const RgbImage& image, int quality) {
    std::unique_ptr<void, TjCompressor> compressor(tjInitCompress());
    if (!compressor) return Error::other(fmt::format("JPEG encoder unavailable: {}", tjGetErrorStr2(nullptr)));
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(compressor.get(), image.pixels.data(), int(image.width), 0, int(image.height), TJPF_RGB,
                         &raw, &size, TJSAMP_420, quality, 0);
    std::unique_ptr<unsigned char, TjBuffer> buffer(raw);
    if (rc != 0) return Error::other(fmt::format("JPEG encoding failed: {}", tjGetErrorStr2(compressor.get())));
    return ptp::Bytes(buffer.get(), buffer.get() + size);
}

}  // namespace kiravo::transport::sim
