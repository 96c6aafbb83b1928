/*
 * Turns the bytes of Nikon answers into event lists and the position of a live-view JPEG. Both
 * list parsers take the leading count only as an upper bound: reading stops at the first entry the
 * data cannot fill, and the complete ones before it are returned. No state is kept and no error is
 * returned, so callers see bad input as a shorter list or an empty optional.
 */
#include "drivers/nikon_events.h"

#include "log.h"

#include <fmt/format.h>

namespace kiravo::drivers::nikon {

namespace {

// The live-view header of the bodies whose layout is known: the JPEG follows
// it at 0x180 and the byte at 0x25 holds the camera's orientation.
constexpr size_t kKnownHeaderSize = 0x180;
constexpr size_t kOrientationAt = 0x25;

Result<Event> read_event_ex(ptp::Reader& r) {
    Event e;
    KIRAVO_TRY(e.code, r.u16());
    KIRAVO_TRY(uint16_t count, r.u16());
    // Each parameter is read, and so bounded by the data, before it is kept.
    for (uint16_t i = 0; i < count; ++i) {
        KIRAVO_TRY(uint32_t p, r.u32());
        e.params.push_back(p);
    }
    return e;
}

std::string hex_bytes(ptp::ByteView data) {
    std::string out = "[";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("{:02X}", data[i]);
    }
    return out + "]";
}

}  // namespace

std::vector<Event> parse_event_ex(ptp::ByteView data) {
    std::vector<Event> events;
    // The count itself needs 4 bytes; with fewer, value() below would be called on a failed read.
    if (data.size() < 4) return events;
    ptp::Reader r(data);
    uint32_t count = r.u32().value();
    for (uint32_t i = 0; i < count; ++i) {
        auto e = read_event_ex(r);
        if (!e.ok()) break;
        events.push_back(std::move(e).value());
    }
    // Fewer events than announced means the loop broke early. The level is tested first so the hex
    // dump is built only when it will be logged.
    if (events.size() < count && log::enabled(log::target::nikon, log::Level::Warn))
        log::warn(log::target::nikon, "nikon: malformed GetEventEx data {}", hex_bytes(data));
    return events;
}

std::vector<Event> parse_event_list(ptp::ByteView data) {
    std::vector<Event> events;
    if (data.size() < 2) return events;
    ptp::Reader r(data);
    uint16_t count = r.u16().value();
    for (uint16_t i = 0; i < count; ++i) {
        auto code = r.u16();
        if (!code.ok()) break;
        auto param = r.u32();
        if (!param.ok()) break;
        events.push_back(Event{*code, {*param}});
    }
    return events;
}

std::optional<LiveViewImage> find_live_view_image(ptp::ByteView data) {
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] != 0xFF || data[i + 1] != 0xD8 || data[i + 2] != 0xFF) continue;
        LiveViewImage image{i, std::nullopt};
        if (i == kKnownHeaderSize) {
            // In range without a check of its own: a match at 0x180 means the data reaches past
            // 0x25.
            switch (data[kOrientationAt]) {
            case 0: image.turns = 0; break;
            case 1: image.turns = 3; break;
            case 2: image.turns = 1; break;
            default: break;
            }
        }
        return image;
    }
    return std::nullopt;
}

}  // namespace kiravo::drivers::nikon
