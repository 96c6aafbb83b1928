// Readable texts for the raw values of the Canon EOS exposure properties.
// EOS bodies report exposure settings as APEX-like codes in 1/8 EV steps,
// with 3 and 5 in the low three bits meaning one and two thirds of a stop.
#pragma once

#include <cstdint>
#include <string>

namespace kiravo::drivers::canon {

std::string battery_label(uint32_t v);
std::string shutter_label(uint32_t v);
std::string aperture_label(uint32_t v);
std::string exposure_mode_label(uint32_t v);
std::string white_balance_label(uint32_t v);
std::string ev_label(uint32_t v);
std::string iso_label(uint32_t v);

}  // namespace kiravo::drivers::canon
