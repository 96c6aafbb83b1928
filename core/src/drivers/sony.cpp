/*
 * Drives a Sony body over PTP around one cached table of property descriptions, props_. The
 * hand-shake in init ends once a refresh has filled that table; properties and poll refresh it
 * again, while set_property only looks values up in it. A finished capture or download starts a 60
 * s watch in which poll refreshes even when no event arrives. When the table shows an image
 * waiting, poll reports it under a fixed handle and ends the watch, and the download that follows
 * starts it anew.
 */
#include "drivers/sony.h"

#include "drivers/labels.h"
#include "log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace kiravo::drivers {

namespace {

using std::chrono::seconds;

namespace sony_op {
constexpr uint16_t Connect = 0x9201;
constexpr uint16_t GetExtDeviceInfo = 0x9202;
constexpr uint16_t SetProperty = 0x9205;
constexpr uint16_t PressButton = 0x9207;
constexpr uint16_t GetAllDevicePropData = 0x9209;
}  // namespace sony_op

namespace sony_event {
constexpr uint16_t ObjectAddedSony = 0xC201;
constexpr uint16_t PropChanged = 0xC203;
}  // namespace sony_event

constexpr uint16_t kShutterHalf = 0xD2C1;  // first stage: pressed first, let go last
constexpr uint16_t kShutterFull = 0xD2C2;  // second stage
constexpr uint16_t kButtonDown = 2;
constexpr uint16_t kButtonUp = 1;
// Value of 0xD215 from which an image waits in the camera's memory.
constexpr uint16_t kPendingObjectProp = 0xD215;
constexpr uint64_t kPendingObjectMin = 0x8001;
// The same handle stands for whichever image is waiting, so successive images are reported under
// one number.
constexpr uint32_t kCapturedHandle = 0xFFFFC001;
constexpr uint32_t kLiveViewHandle = 0xFFFFC002;
// Protocol version the hand-shake announces, in hundredths.
constexpr uint32_t kProtocolVersion = 200;
// Enabled byte of a description shown on the body but not settable.
constexpr uint8_t kDisplayOnly = 2;
// Newer bodies append a second value list after a description's form; its
// u16 count is below any property code.
constexpr uint16_t kLowestPropertyCode = 0x200;

constexpr milliseconds kHandshakeWait{5000};
constexpr milliseconds kHandshakePause{200};
constexpr milliseconds kShutterHold{100};
constexpr seconds kWatchAfterCapture{60};
constexpr milliseconds kRefreshInterval{200};
// Used once a relevant event has been seen: queued events are collected without waiting the
// caller's full timeout again.
constexpr milliseconds kDrainWait{1};
// A body that keeps sending events cannot hold one poll for ever.
constexpr int kMaxEventsPerPoll = 256;

// The row order is the order in which properties() lists them. set_property takes the first row of
// a kind, so a second row with the same kind would never be set.
constexpr std::array<StdPropRow, 7> kPropRows{{
    {0x500E, PropKind::ExposureMode, std_exposure_program},
    {0xD20D, PropKind::ShutterSpeed, sony_shutter},
    {0x5007, PropKind::Aperture, std_f_number},
    {0xD21E, PropKind::Iso, sony_iso},
    {0x5010, PropKind::ExposureCompensation, std_exposure_bias},
    {0x5005, PropKind::WhiteBalance, std_white_balance},
    {0x5001, PropKind::Battery, percent},
}};

Result<ptp::DevicePropDesc> read_description(ptp::Reader& r) {
    // code (2), data type (2), GetSet (1), then the enabled byte.
    const size_t enabled_at = r.position() + 5;
    // Peeked before the description is read, since reading moves the position. A description
    // starting at 8 has its enabled byte at 8 + 5 = 13; more than 5 bytes must remain for that
    // index to exist.
    bool display_only = r.remaining() > 5 && r.data()[enabled_at] == kDisplayOnly;
    KIRAVO_TRY(auto desc, ptp::DevicePropDesc::read(r, true));
    if (display_only) desc.writable = false;
    return desc;
}

// Skips the second value list a newer body may put after the description
// just read; nothing when the next word is a property code.
Status skip_second_list(ptp::Reader& r, uint16_t datatype) {
    // Too little data for another word is not an error here; the read of the next description then
    // fails and ends the run.
    if (r.remaining() < 2) return {};
    ptp::ByteView next = r.rest();
    // Looks at the little-endian word without consuming it. Bytes 05 00 give 5, a list count to
    // skip; bytes 0D D2 give 0xD20D, a property code that must stay for the next description.
    uint16_t word = uint16_t(next[0] | next[1] << 8);
    if (word >= kLowestPropertyCode) return {};
    KIRAVO_TRY(uint16_t count, r.u16());
    // The list's values have the type of the description before it; another type could consume the
    // wrong number of bytes and misplace everything after.
    for (uint16_t i = 0; i < count; ++i) KIRAVO_CHECK(r.value(datatype));
    return {};
}

class Sony final : public Driver {
public:
    explicit Sony(Clock& clock) : clock_(clock), last_refresh_(clock.now()) {}

    Brand vendor() const override { return Brand::Sony; }

    // Phases 1 and 2 and the device info request run once, in this order, and any failure there
    // ends init. Only phase 3 is repeated, until a refresh both succeeds and leaves at least one
    // property.
    Status init(ptp::Ptp& ptp) override {
        KIRAVO_CHECK(ptp.request(sony_op::Connect, {1, 0, 0}));
        KIRAVO_CHECK(ptp.request(sony_op::Connect, {2, 0, 0}));
        KIRAVO_CHECK(ptp.request_in(sony_op::GetExtDeviceInfo, {kProtocolVersion}));
        const auto start = clock_.now();
        for (;;) {
            KIRAVO_CHECK(ptp.request(sony_op::Connect, {3, 0, 0}));
            // The body needs a moment after the third phase before it describes anything.
            if (refresh(ptp).ok() && !props_.empty()) return {};
            // Tested after an attempt, so at least one is made. A failed refresh is not returned
            // itself; if it persists beyond 5 s, this message replaces it.
            if (clock_.now() - start > kHandshakeWait)
                return Error::other("camera did not enter PC Remote mode; set USB connection to \"PC Remote\"");
            clock_.sleep_for(kHandshakePause);
        }
    }

    Result<std::vector<CameraProperty>> properties(ptp::Ptp& ptp) override {
        KIRAVO_CHECK(refresh(ptp));
        std::vector<CameraProperty> out;
        for (const auto& row : kPropRows) {
            auto found = props_.find(row.code);
            if (found == props_.end()) continue;
            out.push_back(describe_property(row, found->second));
        }
        return out;
    }

    Status set_property(ptp::Ptp& ptp, PropKind kind, uint64_t value) override {
        auto row = std::find_if(kPropRows.begin(), kPropRows.end(), [&](const StdPropRow& r) { return r.kind == kind; });
        // A kind without a row and a row the camera did not describe both end as props_.end(), and
        // so give the same unsupported error.
        auto found = row == kPropRows.end() ? props_.end() : props_.find(row->code);
        if (found == props_.end()) return Error::unsupported(fmt::format("{} on this camera", prop_kind_text(kind)));
        const ptp::DevicePropDesc& d = found->second;
        ptp::Writer w;
        // The type comes from the camera's own description, so the value is encoded as the body
        // declared it. The cached value stays as it was until the next refresh.
        KIRAVO_CHECK(w.value(d.datatype, ptp::PropValue::from_raw(d.datatype, value)));
        ptp::Bytes data = w.take();
        KIRAVO_TRY(auto reply, ptp.raw(sony_op::SetProperty, {row->code}, &data));
        if (reply.response.code != ptp::rc::OK) return ptp_error(sony_op::SetProperty, reply.response.code);
        return {};
    }

    // Half press, full press, a 100 ms hold, then release in reverse order. The watch starts only
    // after all four button requests have succeeded.
    Status capture(ptp::Ptp& ptp) override {
        KIRAVO_CHECK(press(ptp, kShutterHalf, kButtonDown));
        KIRAVO_CHECK(press(ptp, kShutterFull, kButtonDown));
        clock_.sleep_for(kShutterHold);
        KIRAVO_CHECK(press(ptp, kShutterFull, kButtonUp));
        KIRAVO_CHECK(press(ptp, kShutterHalf, kButtonUp));
        last_capture_ = clock_.now();
        return {};
    }

    Result<std::vector<DriverEvent>> poll(ptp::Ptp& ptp, milliseconds timeout) override {
        bool seen = false;
        for (int i = 0; i < kMaxEventsPerPoll; ++i) {
            // The first wait uses the caller's timeout. However many relevant events are then
            // drained, they lead to a single refresh below.
            KIRAVO_TRY(auto event, seen ? ptp.transport().poll_event(kDrainWait) : wait_for_event(ptp, timeout));
            if (!event) break;
            uint16_t code = event->code;
            if (code == ptp::event::ObjectAdded || code == sony_event::ObjectAddedSony || code == sony_event::PropChanged)
                seen = true;
        }
        const auto now = clock_.now();
        if (last_capture_ && now - *last_capture_ > kWatchAfterCapture) last_capture_.reset();
        // An event makes a refresh due at once. Without one, the watch must be running and more
        // than 200 ms must have passed since the last refresh.
        bool due = seen || (last_capture_ && now - last_refresh_ > kRefreshInterval);
        if (!due) return std::vector<DriverEvent>();

        // Set before the request, so a failing refresh is also held to the interval during the
        // watch.
        last_refresh_ = now;
        KIRAVO_CHECK(refresh(ptp));
        std::vector<DriverEvent> events{PropertiesChanged{}};
        // 0x8001 reports an image, 0x8000 does not. The integer test comes first because as_raw()
        // is dereferenced without a check.
        if (auto found = props_.find(kPendingObjectProp); found != props_.end() && found->second.current.is_integer() &&
                                                           *found->second.current.as_raw() >= kPendingObjectMin) {
            events.emplace_back(ObjectReady{NewObject{kCapturedHandle, std::nullopt, std::nullopt, std::nullopt}});
            last_capture_.reset();
        }
        return events;
    }

    Result<Downloaded> download(ptp::Ptp& ptp, const NewObject& object) override {
        // A failed download returns here and does not restart the watch.
        KIRAVO_TRY(auto file, download_standard(ptp, object, Brand::Sony));
        // A burst leaves more images behind the first: keep watching.
        last_capture_ = clock_.now();
        return file;
    }

    // Starting and stopping send nothing to the camera; each frame is simply fetched as an object
    // by its fixed handle.
    bool supports_live_view(ptp::Ptp&) override { return true; }
    Status start_live_view(ptp::Ptp&) override { return {}; }
    Status stop_live_view(ptp::Ptp&) override { return {}; }

    Result<std::optional<ptp::Bytes>> live_view_frame(ptp::Ptp& ptp) override {
        auto reply = ptp.request_in(ptp::op::GetObject, {kLiveViewHandle});
        if (!reply.ok()) {
            // A refusal by the camera means no frame this time, not a failure; other errors, such
            // as a lost connection, go to the caller.
            if (reply.error().is(Error::Kind::Ptp)) return std::optional<ptp::Bytes>();
            return std::move(reply).error();
        }
        return sony_live_view_jpeg(reply->data);
    }

private:
    // Success does not promise a complete table: a parse that stops midway still returns OK, which
    // is why init also checks that props_ is not empty.
    Status refresh(ptp::Ptp& ptp) {
        KIRAVO_TRY(auto reply, ptp.request_in(sony_op::GetAllDevicePropData, {}));
        return read_sony_properties(reply.data, props_);
    }

    // The control code travels as the operation's parameter, the button state as a u16 in the data
    // phase.
    Status press(ptp::Ptp& ptp, uint16_t control, uint16_t value) {
        ptp::Writer w;
        w.u16(value);
        ptp::Bytes data = w.take();
        KIRAVO_TRY(auto reply, ptp.raw(sony_op::PressButton, {control}, &data));
        if (reply.response.code != ptp::rc::OK) return ptp_error(sony_op::PressButton, reply.response.code);
        return {};
    }

    // Borrowed, so the clock must outlive the driver.
    Clock& clock_;
    // Refreshes add and replace entries but never remove them; a property absent from a later
    // answer keeps its last description.
    std::map<uint16_t, ptp::DevicePropDesc> props_;
    // Set only while the watch runs.
    std::optional<Clock::time_point> last_capture_;
    Clock::time_point last_refresh_;
};

}  // namespace

Status read_sony_properties(ptp::ByteView data, std::map<uint16_t, ptp::DevicePropDesc>& props) {
    ptp::Reader r(data);
    KIRAVO_TRY(uint64_t count, r.u64());
    // Every description read consumes bytes, so a huge count ends with the data.
    std::optional<uint16_t> previous_type;
    for (uint64_t i = 0; i < count; ++i) {
        // The list belongs to the description before, so it is skipped only
        // when another description is due: the last one is never lost to it.
        Status skipped = previous_type ? skip_second_list(r, *previous_type) : Status();
        // A failed skip is carried into desc, so it leaves the loop by the same logged exit as an
        // unreadable description.
        auto desc = skipped.ok() ? read_description(r) : Result<ptp::DevicePropDesc>(std::move(skipped).error());
        if (!desc.ok()) {
            log::debug(log::target::sony, "stopping Sony property parse: {}", desc.error().display());
            break;
        }
        // Type and code are copied out before desc is moved into the map.
        previous_type = desc->datatype;
        uint16_t code = desc->code;
        props.insert_or_assign(code, std::move(desc).value());
    }
    return {};
}

std::string sony_shutter(const ptp::PropValue& value) {
    auto raw = value.as_raw();
    if (!raw || *raw == 0) return "Bulb";
    // For example 0x000100FA splits into 1 and 250, and 1/250 = 0.004 s goes to the label.
    uint32_t low = uint32_t(*raw);
    uint32_t numerator = low >> 16, denominator = low & 0xFFFF;
    if (denominator == 0) return "\u2014";
    return shutter_seconds(double(numerator) / double(denominator));
}

std::string sony_iso(const ptp::PropValue& value) {
    // The top byte is masked off: 0x01000064 becomes 0x64 and reads "100".
    uint64_t n = value.as_raw().value_or(0) & 0xFFFFFF;
    if (n == 0xFFFFFF) return "Auto";
    return fmt::format("{}", n);
}

std::optional<ptp::Bytes> sony_live_view_jpeg(ptp::ByteView data) {
    if (data.size() < 8) return std::nullopt;
    ptp::Reader r(data);
    // Held in 64 bits so the sum below cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and
    // pass the check.
    uint64_t offset = r.u32().value();
    uint64_t size = r.u32().value();
    if (offset + size > data.size()) return std::nullopt;
    return ptp::Bytes(data.begin() + ptrdiff_t(offset), data.begin() + ptrdiff_t(offset + size));
}

DriverPtr make_sony_driver(Clock& clock) { return std::make_unique<Sony>(clock); }

}  // namespace kiravo::drivers
