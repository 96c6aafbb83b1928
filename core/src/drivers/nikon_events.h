// Nikon's own data phases: the event lists of GetEventEx (0x941C) and
// GetEvent (0x90C7), and the live-view image (0x9203) with its header.
#pragma once

#include "ptp/data.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kiravo::drivers::nikon {

struct Event {
    uint16_t code = 0;
    std::vector<uint32_t> params;
    bool operator==(const Event&) const = default;
};

// The extended list: a u32 count, then per event a u16 code, a u16 parameter
// count and the parameters. Entries cut off by the end of the data are
// dropped (with a warning naming the bytes); the complete ones before stay.
std::vector<Event> parse_event_ex(ptp::ByteView data);

// The plain list: a u16 count, then per event a u16 code and one u32
// parameter. A cut list keeps the complete entries, silently.
std::vector<Event> parse_event_list(ptp::ByteView data);

struct LiveViewImage {
    size_t jpeg_offset = 0;          // where FF D8 FF starts
    std::optional<uint8_t> turns;    // quarter turns, from the known header only
    bool operator==(const LiveViewImage&) const = default;
};

// Finds the JPEG in a live-view answer; nothing when it holds none.
std::optional<LiveViewImage> find_live_view_image(ptp::ByteView data);

}  // namespace kiravo::drivers::nikon
