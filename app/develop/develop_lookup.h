// The lookup texture of a look: 256 × 2 RGBA8 pixels that let the develop
// fragment program apply every tone curve (row 0) and the eight-band colour
// mixer (row 1) with one texture read each, whatever the number of curve
// points. Pure computation on the settings.
#pragma once

#include "develop/develop_settings.h"

#include <QString>

#include <array>
#include <cstdint>

namespace DevelopLookup {

inline constexpr int width = 256;
inline constexpr int rows = 2;

// Row 0 first, 4 bytes a pixel in the order red, green, blue, alpha.
using Pixels = std::array<std::uint8_t, width * rows * 4>;

// Row 0: pixel i is the input level i/255 after the parametric curve, the
// master point curve and the channel's own point curve, in that order, as
// level × 255 rounded and clamped. Row 1: pixel i is the hue i × 360/256
// degrees; red holds the hue shift (±90 degrees), green the saturation and
// blue the luminance change (±100), each as value/scale × 127 + 128 rounded
// and clamped to 1..255, so 128 is no change. Alpha is 255 throughout.
// Rounding is to the nearest integer, halves away from zero.
Pixels pixels(const DevelopSettings& settings);

// The parametric tone curve sampled at i/255, i = 0..255: never falling,
// 0 at 0 and 1 at 1.
std::array<double, width> parametricCurve(const DevelopSettings& settings);

// The mixer's hue shift in degrees at a hue in degrees: the shifts of the two
// bands that enclose it, interpolated. A band at +100 moves 0.8 of the way
// towards its neighbour, at most 72 degrees.
double hueShift(const DevelopSettings& settings, double hue);

// The text that identifies the lookup texture of `settings`: the four curves,
// the seven parametric values and the 24 mixer values, joined with "|".
// Settings with equal curves, parametric and mixer values (0 and −0 alike)
// give the same key.
QString key(const DevelopSettings& settings);

}  // namespace DevelopLookup
