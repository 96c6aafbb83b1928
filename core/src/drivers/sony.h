// The Sony driver for bodies whose USB connection is set to "PC Remote": the
// phased hand-shake, all property descriptions in one answer, properties set
// by control operation, the shutter pressed by button controls, and fixed
// in-memory objects for new images and live view.
#pragma once

#include "clock.h"
#include "drivers/driver.h"
#include "ptp/types.h"

#include <cstdint>
#include <map>
#include <string>

namespace kiravo::drivers {

// A fresh driver for one connection; waits go through `clock`.
DriverPtr make_sony_driver(Clock& clock);

// Reads the answer of GetAllDevicePropData (0x9209): a u64 count, then the
// extended descriptions one after another, into `props` (replacing older
// ones). Data shorter than 8 bytes fails with the truncation error; a
// description that cannot be read ends the run (logged) and the ones before
// it stay. An enabled byte of 2 (display only) makes a property read-only,
// and the second enumeration that newer bodies append to a description is
// skipped.
Status read_sony_properties(ptp::ByteView data, std::map<uint16_t, ptp::DevicePropDesc>& props);

// Shutter speed (0xD20D): numerator in the high, denominator in the low 16
// bits; 0 means Bulb.
std::string sony_shutter(const ptp::PropValue& value);
// ISO (0xD21E): the speed in the low 24 bits; 0xFFFFFF is Auto.
std::string sony_iso(const ptp::PropValue& value);

// The JPEG of a live-view answer: a u32 offset and a u32 size at its start.
// Nothing when the data is too short or the image lies past its end.
std::optional<ptp::Bytes> sony_live_view_jpeg(ptp::ByteView data);

}  // namespace kiravo::drivers
