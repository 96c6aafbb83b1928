// The short English texts of exposure values as the user sees them in the
// property controls: the number formatters every driver shares, and the label
// functions of the standard PTP exposure properties. All are pure.
#pragma once

#include "ptp/data.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kiravo::drivers {

// Shown where a value has no meaningful reading (zero or negative time, f/0).
inline constexpr std::string_view kDash = "\u2014";

// A number with one decimal, the ".0" of whole numbers dropped: 2, 0.3, -1.
std::string trim(double x);
// An exposure time in seconds: 1/250 below 0.29 s, else 1.3" (snapped to the
// usual long-exposure steps when within 8 %).
std::string shutter_seconds(double seconds);
// f/2.8 below 10, whole numbers from f/10 up.
std::string f_number(double x);
// Exposure compensation in stops, signed and to a tenth: +0.7, 0, -1.
std::string ev(double stops);
// "0x" and at least four upper-case hexadecimal digits: the label of a code
// that no table names.
std::string hex_form(uint64_t raw);

// Label functions of the standard properties; each takes the property value
// as the camera sent it. Strings and arrays get the text for 0 unless noted.
std::string percent(const ptp::PropValue& v);
// ExposureTime (0x500D), in 0.1 ms; 0xFFFFFFFF is bulb.
std::string std_exposure_time(const ptp::PropValue& v);
// FNumber (0x5007), in hundredths.
std::string std_f_number(const ptp::PropValue& v);
// ExposureBiasCompensation (0x5010), in thousandths of a stop.
std::string std_exposure_bias(const ptp::PropValue& v);
// ExposureIndex (0x500F); 0, 0xFFFF and 0xFFFFFFFF mean automatic.
std::string std_iso(const ptp::PropValue& v);
// WhiteBalance (0x5005).
std::string std_white_balance(const ptp::PropValue& v);
// ExposureProgramMode (0x500E). Codes from 0x8000 up other than 0x8010 mean
// different things on different makers' bodies and keep the hexadecimal form.
std::string std_exposure_program(const ptp::PropValue& v);

}  // namespace kiravo::drivers
