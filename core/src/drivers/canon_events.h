// The Canon EOS record streams: the event records of GetEvent (0x9116), which
// carry new objects and property values, and the viewfinder records of
// live view (0x9153). Both are parsed here so the parsers can be fuzzed alone.
#pragma once

#include "drivers/driver.h"
#include "ptp/canon_eos.h"
#include "ptp/data.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace kiravo::drivers::canon {

namespace record = ptp::eos::record;

// One property as the camera last reported it.
struct PropState {
    std::optional<uint32_t> current;
    std::vector<uint32_t> allowed;  // in the camera's order, replaced whole
    bool operator==(const PropState&) const = default;
};

// What the event records have told about the camera so far.
struct EosState {
    std::deque<NewObject> pending;        // announced, not yet handed out
    std::map<uint16_t, PropState> props;  // every code reported, shown or not
    bool props_changed = false;           // a shown property changed since the last read
};

// Whether the code is one of the seven exposure properties the driver shows.
bool is_shown_property(uint16_t code);

// Walks the records of one GetEvent answer and applies them to `state`.
// Reads stay inside each record and inside the data; the walk stops at a
// record whose size is below 8, whose type is 0 or that reaches past the
// end. A malformed record is logged and skipped. Returns the number of
// records visited (handled, skipped or malformed; the terminator is not one).
size_t apply_event_records(ptp::ByteView data, EosState& state);

// The JPEG of the first viewfinder record that carries one (types 0x01, 0x0B
// and 0x11), or nothing when the data holds none.
std::optional<ptp::Bytes> viewfinder_jpeg(ptp::ByteView data);

}  // namespace kiravo::drivers::canon
