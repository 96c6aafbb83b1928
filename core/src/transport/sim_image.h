// The simulated cameras' pictures: a sky-and-ground scene with three shaded
// discs and a vignette, brightened and tinted by the simulated exposure and
// white balance, a white block-font caption, and the JPEG encoding.
#pragma once

#include "error.h"
#include "ptp/data.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kiravo::transport::sim {

// What the camera settings do to the picture.
struct Scene {
    // Linear exposure gain: 1 at f/5.6, 1/125 s, ISO 100 and no compensation,
    // doubled by every stop more.
    float gain = 1.0f;
    // Red, green and blue multipliers of the white balance.
    std::array<float, 3> white_balance{1.0f, 1.0f, 1.0f};
    // Live-view animation: discs 1 and 2 move by this fraction of the image.
    float offset = 0.0f;
};

// Gain for an f-number, an exposure time in seconds, an ISO speed and an
// exposure compensation in stops, limited to 0.02 .. 50.
float exposure_gain(double f_number, double seconds, double iso, double compensation);

// 8-bit RGB pixels, rows top to bottom, three bytes per pixel.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = pixels.data() + (size_t(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// One channel's byte: the linear value limited to 0 .. 1, raised to 1/1.4
// (a display gamma), times 255, truncated.
uint8_t gamma_byte(float linear);

RgbImage draw_scene(uint32_t width, uint32_t height, const Scene& scene);

// Paints `text` in the 3 x 5 block font over the top left of the image, in
// white. Characters without a glyph stay blank but keep their place.
void draw_caption(RgbImage& image, std::string_view text);

// Baseline JPEG of the image at `quality` (1 to 100, 100 best).
Result<ptp::Bytes> encode_jpeg(const RgbImage& image, int quality);

}  // namespace kiravo::transport::sim
