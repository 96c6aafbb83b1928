/*
 * Parses the record streams of EOS cameras, in which each record opens with a 32-bit size, head
 * included, and a 32-bit type. apply_event_records() cuts the data into records and apply_record()
 * sends each to the parser for its type, which updates the caller's EosState. Each parser gets
 * only the bytes of its own record, so a wrong field cannot make it read into the next one.
 * viewfinder_jpeg() walks the same layout but keeps no state and returns the first image.
 */
#include "drivers/canon_events.h"

#include "log.h"

#include <algorithm>
#include <utility>

namespace kiravo::drivers::canon {

namespace {

namespace eos = ptp::eos;

constexpr uint16_t kFolderFormat = 0x3001;
// Room reserved up front for an allowed-value list; the record's own count is
// not trusted for memory.
constexpr uint32_t kAllowedReserve = 256;

// The name field: bytes up to the first NUL, as UTF-8 with bad sequences
// replaced. An empty name is no name.
std::optional<std::string> object_name(ptp::ByteView bytes) {
    // Without a NUL, the name runs to the end of the record.
    auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), size_t(end - bytes.begin()));
    if (raw.empty()) return std::nullopt;
    return ptp::utf16_to_utf8(ptp::utf8_to_utf16(raw));
}

Status apply_object_added(uint32_t type, ptp::ByteView rec, EosState& state) {
    ptp::Reader r(rec);
    KIRAVO_CHECK(r.skip(8));
    NewObject object;
    KIRAVO_TRY(object.handle, r.u32());
    uint16_t format = 0;
    if (type == record::ObjectAddedShort) {
        // handle at 8, format at 12, size at 20; these records carry no name.
        KIRAVO_TRY(format, r.u16());
        KIRAVO_CHECK(r.skip(6));
        KIRAVO_TRY(uint32_t size, r.u32());
        object.size = size;
    } else {
        KIRAVO_TRY(uint32_t storage, r.u32());
        (void)storage;
        KIRAVO_TRY(format, r.u16());
        if (rec.size() < 28) return ptp::Reader(rec).truncated(28);
        // After the handle at 8, the storage at 12 and the format at 16 the reader stands at 18,
        // so 10 bytes are skipped to reach the size at 28.
        KIRAVO_CHECK(r.skip(28 - r.position()));
        if (type == record::ObjectAdded64) {
            KIRAVO_TRY(uint64_t size, r.u64());
            object.size = size;
        } else {
            KIRAVO_TRY(uint32_t size, r.u32());
            object.size = size;
        }
        // The name is optional: a record that ends before this offset still announces its object,
        // which then gets its name at download.
        size_t name_at = type == record::ObjectAdded64 ? 44 : 40;
        if (rec.size() >= name_at) object.name = object_name(rec.subspan(name_at));
    }
    object.format = format;
    // Folders are left out because the queue holds objects to download.
    if (format == kFolderFormat) return {};
    state.pending.push_back(std::move(object));
    return {};
}

Status apply_transfer_request(ptp::ByteView rec, EosState& state) {
    ptp::Reader r(rec);
    KIRAVO_CHECK(r.skip(8));
    KIRAVO_TRY(uint32_t handle, r.u32());
    // An object still pending from an earlier record is not queued again, which would download it
    // twice. Otherwise only the handle is known, and the download finds the rest.
    bool queued = std::any_of(state.pending.begin(), state.pending.end(),
                              [&](const NewObject& o) { return o.handle == handle; });
    if (!queued) state.pending.push_back(NewObject{handle, std::nullopt, std::nullopt, std::nullopt});
    return {};
}

Status apply_prop_value(ptp::ByteView rec, EosState& state) {
    ptp::Reader r(rec);
    KIRAVO_CHECK(r.skip(8));
    KIRAVO_TRY(uint32_t code32, r.u32());
    // Some bodies send the code alone; such a record says nothing.
    if (rec.size() < 16) return {};
    KIRAVO_TRY(uint32_t value, r.u32());
    uint16_t code = uint16_t(code32);
    // Creates the entry when the code is new, so codes that are not shown are kept too; only the
    // shown ones raise props_changed.
    state.props[code].current = value;
    if (is_shown_property(code)) state.props_changed = true;
    return {};
}

Status apply_allowed_values(ptp::ByteView rec, EosState& state) {
    ptp::Reader r(rec);
    KIRAVO_CHECK(r.skip(8));
    KIRAVO_TRY(uint32_t code32, r.u32());
    KIRAVO_TRY(uint32_t datatype, r.u32());
    (void)datatype;  // every value is sent as four bytes whatever the type
    KIRAVO_TRY(uint32_t count, r.u32());
    std::vector<uint32_t> values;
    values.reserve(std::min(count, kAllowedReserve));
    // Ends at the count or at the end of the record, whichever comes first: a count of 1000 with
    // 40 bytes left gives 10 values. The check for 4 remaining bytes is what lets value() be
    // called without testing the result.
    for (uint32_t i = 0; i < count && r.remaining() >= 4; ++i) values.push_back(r.u32().value());
    uint16_t code = uint16_t(code32);
    state.props[code].allowed = std::move(values);
    if (is_shown_property(code)) state.props_changed = true;
    return {};
}

Status apply_record(uint32_t type, ptp::ByteView rec, EosState& state) {
    switch (type) {
    case record::ObjectAdded:
    case record::ObjectAdded64:
    case record::ObjectAddedShort: return apply_object_added(type, rec, state);
    case record::TransferRequest:
    case record::TransferRequest2: return apply_transfer_request(rec, state);
    case record::PropValue: return apply_prop_value(rec, state);
    case record::AllowedValues: return apply_allowed_values(rec, state);
    // An unknown type counts as handled, so the walk goes on past it.
    default: return {};
    }
}

// The size and type words that open every record; at least 8 bytes must remain at `at`.
std::pair<uint64_t, uint32_t> record_head(ptp::ByteView data, uint64_t at) {
    ptp::Reader r(data.subspan(size_t(at), 8));
    // Held in 64 bits so that the comparisons and sums with positions in the data cannot wrap.
    uint64_t size = r.u32().value();
    return {size, r.u32().value()};
}

}  // namespace

bool is_shown_property(uint16_t code) {
    switch (code) {
    case eos::prop::Aperture:
    case eos::prop::ShutterSpeed:
    case eos::prop::Iso:
    case eos::prop::ExposureCompensation:
    case eos::prop::ExposureMode:
    case eos::prop::WhiteBalance:
    case eos::prop::Battery: return true;
    default: return false;
    }
}

size_t apply_event_records(ptp::ByteView data, EosState& state) {
    size_t visited = 0;
    uint64_t at = 0;
    const uint64_t end = data.size();
    while (end - at >= 8) {
        auto [size, type] = record_head(data, at);
        // This check also keeps at from passing end, so end - at cannot wrap. With records of 12
        // and 8 bytes followed by a terminator, at goes 0, 12, 20 and the result is 2.
        if (size < 8 || type == 0 || size > end - at) break;
        ++visited;
        ptp::ByteView rec = data.subspan(size_t(at), size_t(size));
        // A failed record does not end the walk, since its declared size still tells where the
        // next one starts.
        if (auto applied = apply_record(type, rec, state); !applied.ok())
            log::debug(log::target::canon, "EOS event 0x{:04x}: {}", type, applied.error().display());
        at += size;
    }
    return visited;
}

std::optional<ptp::Bytes> viewfinder_jpeg(ptp::ByteView data) {
    uint64_t at = 0;
    const uint64_t end = data.size();
    while (end - at >= 8) {
        auto [size, type] = record_head(data, at);
        // A record that does not fit ends the search with no image. Type 0 is not a terminator
        // here, unlike in the event walk.
        if (size < 8 || size > end - at) return std::nullopt;
        // 0x01 and 0x11 on most bodies; later bodies use 0x0B.
        if (type == eos::viewfinder::Jpeg || type == eos::viewfinder::JpegLater || type == eos::viewfinder::JpegAlt)
            return ptp::Bytes(data.begin() + ptrdiff_t(at + 8), data.begin() + ptrdiff_t(at + size));
        at += size;
    }
    return std::nullopt;
}

}  // namespace kiravo::drivers::canon
