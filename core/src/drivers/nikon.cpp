/*
 * Takes pictures, collects camera events and runs live view through vendor operations, falling
 * back to standard PTP where the device information does not list them. A capture triggers the
 * shot, waits until the camera is ready and may arm a deadline. Later polls merge the interrupt
 * pipe with the camera's event list, translate both with the same function and drop repeated
 * handles. While the deadline is armed and no object has been announced, they also probe the
 * camera's memory for the image.
 */
#include "drivers/nikon.h"

#include "drivers/labels.h"
#include "drivers/nikon_events.h"
#include "log.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace kiravo::drivers {

namespace {

using std::chrono::seconds;

namespace nikon_op {
constexpr uint16_t CaptureToMemory = 0x90C0;
constexpr uint16_t GetEvent = 0x90C7;
constexpr uint16_t DeviceReady = 0x90C8;
constexpr uint16_t StartLiveView = 0x9201;
constexpr uint16_t EndLiveView = 0x9202;
constexpr uint16_t GetLiveViewImage = 0x9203;
constexpr uint16_t GetEventEx = 0x941C;
}  // namespace nikon_op

namespace nikon_rc {
constexpr uint16_t OutOfFocus = 0xA002;
constexpr uint16_t NotInLiveView = 0xA00B;
constexpr uint16_t FocusFailed = 0xA00C;
constexpr uint16_t FocusFailed2 = 0xA00D;
constexpr uint16_t BulbReleaseBusy = 0xA200;  // a long exposure is still running
}  // namespace nikon_rc

namespace nikon_event {
constexpr uint16_t ObjectAddedInSdram = 0xC101;
}  // namespace nikon_event

// The raw value packs a numerator and a denominator into 32 bits, which nikon_shutter unpacks.
constexpr uint16_t kShutterSpeedProp = 0xD100;
// The handle under which the camera holds an image captured into its memory.
constexpr uint32_t kSdramHandle = 0xFFFF0001;
// Time spent in a running bulb exposure counts towards this limit, because wait_ready treats it as
// busy.
constexpr seconds kCaptureReadyWait{30};
constexpr seconds kLiveViewReadyWait{5};
constexpr milliseconds kReadyPause{30};
constexpr milliseconds kLiveViewRestartPause{300};
// Counted from the moment the camera is ready again after the shot, not from the shutter press.
constexpr seconds kSdramWatch{30};
// Each probe costs a request to the camera, so polls that follow each other faster than this skip
// it.
constexpr milliseconds kSdramProbeInterval{250};
constexpr seconds kRecentWindow{10};

std::string hex_params(const std::vector<uint32_t>& params) {
    std::string out = "[";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("{:08X}", params[i]);
    }
    return out + "]";
}

// An ObjectAdded without parameters carries no handle to download and is dropped, as are codes not
// listed here.
std::optional<DriverEvent> map_event(uint16_t code, const std::vector<uint32_t>& params) {
    log::debug(log::target::nikon, "nikon event {:04X} {}", code, hex_params(params));
    switch (code) {
    case ptp::event::ObjectAdded:
        if (params.empty()) return std::nullopt;
        return ObjectReady{NewObject{params[0], std::nullopt, std::nullopt, std::nullopt}};
    case ptp::event::DevicePropChanged: return PropertiesChanged{};
    case nikon_event::ObjectAddedInSdram: {
        // A missing or zero handle still means an image in memory, so the fixed handle stands in
        // for it.
        uint32_t handle = !params.empty() && params[0] != 0 ? params[0] : kSdramHandle;
        return ObjectReady{NewObject{handle, std::nullopt, std::nullopt, std::nullopt}};
    }
    default: return std::nullopt;
    }
}

class Nikon final : public Driver {
public:
    // The probe time starts at construction because a time point has no empty state; the deadline,
    // not this value, decides whether probing happens at all.
    explicit Nikon(Clock& clock) : clock_(clock), last_sdram_probe_(clock.now()) {}

    Brand vendor() const override { return Brand::Nikon; }

    Result<std::vector<CameraProperty>> properties(ptp::Ptp& ptp) override {
        // A copy, since the standard table is shared and const. Replacing the row in place keeps
        // its position and kind, so set_property still finds the shutter speed under the same
        // kind.
        std::vector<StdPropRow> table = standard_property_table();
        if (ptp.device_info().supports_property(kShutterSpeedProp)) {
            for (auto& row : table)
                if (row.kind == PropKind::ShutterSpeed) row = StdPropRow{kShutterSpeedProp, row.kind, nikon_shutter};
        }
        return props_.read(ptp, table);
    }

    Status set_property(ptp::Ptp& ptp, PropKind kind, uint64_t value) override {
        return props_.set(ptp, kind, value);
    }

    Status capture(ptp::Ptp& ptp) override {
        if (ptp.device_info().supports_operation(nikon_op::CaptureToMemory)) {
            // Sent raw so that the response code can be told apart below: focus failures and a
            // busy camera get their own messages.
            KIRAVO_TRY(auto reply, ptp.raw(nikon_op::CaptureToMemory, {0xFFFFFFFF}));
            switch (reply.response.code) {
            case ptp::rc::OK:
                KIRAVO_CHECK(wait_ready(ptp, kCaptureReadyWait));
                // Some bodies announce nothing for an image kept in memory.
                sdram_deadline_ = clock_.now() + kSdramWatch;
                return {};
            // A body may list the operation and still refuse it; the standard capture below then
            // takes over.
            case ptp::rc::OperationNotSupported: break;
            case ptp::rc::DeviceBusy: return Error::other("camera is busy");
            case nikon_rc::OutOfFocus:
            case nikon_rc::FocusFailed:
            case nikon_rc::FocusFailed2: return Error::other("camera could not focus");
            default: return ptp_error(nikon_op::CaptureToMemory, reply.response.code);
            }
        }
        // This path arms no memory watch, so its image has to be announced by an event.
        KIRAVO_CHECK(ptp.request(ptp::op::InitiateCapture, {0, 0}));
        return wait_ready(ptp, kCaptureReadyWait);
    }

    Result<std::vector<DriverEvent>> poll(ptp::Ptp& ptp, milliseconds timeout) override {
        std::vector<DriverEvent> found;
        // The time-out is spent here and at most one interrupt event is taken. The event list is
        // read afterwards even when the pipe stayed silent.
        KIRAVO_TRY(auto interrupt, wait_for_event(ptp, timeout));
        if (interrupt) {
            if (auto e = map_event(interrupt->code, interrupt->params)) found.push_back(std::move(*e));
        }
        KIRAVO_TRY(auto listed, read_event_list(ptp));
        for (const auto& entry : listed)
            if (auto e = map_event(entry.code, entry.params)) found.push_back(std::move(*e));

        const auto now = clock_.now();
        std::vector<DriverEvent> events;
        bool object_kept = false;
        bool sdram_kept = false;
        for (auto& e : found) {
            if (auto* ready = std::get_if<ObjectReady>(&e)) {
                // The interrupt pipe and the event list may both announce the
                // one image the camera's memory holds: one download per poll.
                // A later poll's announcement is the next capture's image.
                if (ready->object.handle == kSdramHandle) {
                    if (sdram_kept) continue;
                    sdram_kept = true;
                }
                // If the pipe and the list both report handle 0x12, the second report is dropped
                // here. The memory handle always passes this test, which is why sdram_kept guards
                // it separately.
                if (!recent_.first_time(ready->object.handle, now)) continue;
                object_kept = true;
            }
            events.push_back(std::move(e));
        }

        // Any newly announced object ends the watch, whether it lies in memory or not; otherwise a
        // probe could report the same image a second time.
        if (object_kept) {
            sdram_deadline_.reset();
        } else if (sdram_deadline_) {
            if (now > *sdram_deadline_) {
                sdram_deadline_.reset();
            } else if (now - last_sdram_probe_ >= kSdramProbeInterval) {
                // Noted before the request, so a probe that finds nothing also holds off the next
                // one for the full interval.
                last_sdram_probe_ = now;
                // A failure here means no image yet and is not passed on as an error of the poll.
                if (ptp.get_object_info(kSdramHandle).ok()) {
                    log::debug(log::target::nikon, "nikon: found unannounced image in SDRAM");
                    // Without this reset the next probe would find the same image and report it
                    // again.
                    sdram_deadline_.reset();
                    events.emplace_back(ObjectReady{NewObject{kSdramHandle, std::nullopt, std::nullopt, std::nullopt}});
                }
            }
        }
        return events;
    }

    Result<Downloaded> download(ptp::Ptp& ptp, const NewObject& object) override {
        return download_standard(ptp, object, Brand::Nikon);
    }

    bool supports_live_view(ptp::Ptp& ptp) override {
        const auto& info = ptp.device_info();
        return info.supports_operation(nikon_op::StartLiveView) && info.supports_operation(nikon_op::GetLiveViewImage);
    }

    Status start_live_view(ptp::Ptp& ptp) override {
        KIRAVO_TRY(auto reply, ptp.raw(nikon_op::StartLiveView, {}));
        if (reply.response.code != ptp::rc::OK) {
            // A live view left running (or half started) refuses a new start:
            // end it, give the body a moment, and start once more.
            (void)ptp.raw(nikon_op::EndLiveView, {});
            clock_.sleep_for(kLiveViewRestartPause);
            KIRAVO_CHECK(ptp.request(nikon_op::StartLiveView, {}));
        }
        KIRAVO_CHECK(wait_ready(ptp, kLiveViewReadyWait));
        // Tells shutdown that the camera still has a live view to end.
        live_view_ = true;
        return {};
    }

    Status stop_live_view(ptp::Ptp& ptp) override {
        // Cleared before the request, so the driver counts live view as over even when the camera
        // refuses to end it.
        live_view_ = false;
        turns_.reset();
        KIRAVO_CHECK(ptp.request(nikon_op::EndLiveView, {}));
        return {};
    }

    Result<std::optional<ptp::Bytes>> live_view_frame(ptp::Ptp& ptp) override {
        KIRAVO_TRY(auto reply, ptp.raw(nikon_op::GetLiveViewImage, {}));
        uint16_t code = reply.response.code;
        // Both codes mean that there is no frame at the moment, so the caller gets none and can
        // ask again.
        if (code == ptp::rc::DeviceBusy || code == nikon_rc::NotInLiveView) return std::optional<ptp::Bytes>();
        if (code != ptp::rc::OK) return ptp_error(nikon_op::GetLiveViewImage, code);
        auto image = nikon::find_live_view_image(reply.data);
        if (!image) return std::optional<ptp::Bytes>();
        turns_ = image->turns;
        // Drops whatever precedes the JPEG in the reply and keeps everything from its first byte
        // to the end.
        return std::optional<ptp::Bytes>(ptp::Bytes(reply.data.begin() + ptrdiff_t(image->jpeg_offset), reply.data.end()));
    }

    std::optional<uint8_t> live_view_turns() const override { return turns_; }

    void shutdown(ptp::Ptp& ptp) override {
        if (!live_view_) return;
        live_view_ = false;
        turns_.reset();
        (void)ptp.request(nikon_op::EndLiveView, {});
    }

private:
    // Asks with GetEventEx when the camera lists it, else with GetEvent. With neither, the list is
    // empty and poll depends on the interrupt pipe.
    Result<std::vector<nikon::Event>> read_event_list(ptp::Ptp& ptp) {
        const auto& info = ptp.device_info();
        if (info.supports_operation(nikon_op::GetEventEx)) {
            KIRAVO_TRY(auto reply, ptp.request_in(nikon_op::GetEventEx, {}));
            return nikon::parse_event_ex(reply.data);
        }
        if (info.supports_operation(nikon_op::GetEvent)) {
            KIRAVO_TRY(auto reply, ptp.request_in(nikon_op::GetEvent, {}));
            return nikon::parse_event_list(reply.data);
        }
        return std::vector<nikon::Event>();
    }

    // Asks DeviceReady until the camera stops answering busy. A bulb
    // exposure in progress answers 0xA200, which is busy too, not a failure.
    Status wait_ready(ptp::Ptp& ptp, seconds timeout) {
        // Without this operation there is nothing to ask, so the camera counts as ready at once.
        if (!ptp.device_info().supports_operation(nikon_op::DeviceReady)) return {};
        const auto start = clock_.now();
        for (;;) {
            KIRAVO_TRY(auto reply, ptp.raw(nikon_op::DeviceReady, {}));
            uint16_t code = reply.response.code;
            if (code == ptp::rc::OK) return {};
            if (code != ptp::rc::DeviceBusy && code != nikon_rc::BulbReleaseBusy)
                return ptp_error(nikon_op::DeviceReady, code);
            // Checked after a busy answer, so the camera is asked at least once and an OK that
            // comes late still counts as success.
            if (clock_.now() - start > timeout) return Error::timeout("camera stayed busy");
            clock_.sleep_for(kReadyPause);
        }
    }

    Clock& clock_;
    RecentHandles recent_;
    Clock::time_point last_sdram_probe_;
    // Set while an image may sit in memory unannounced; empty means poll does not probe.
    std::optional<Clock::time_point> sdram_deadline_;
    StdProps props_;
    bool live_view_ = false;
    // Taken from the last reply that held an image; a poll for a frame that yields none leaves it
    // unchanged.
    std::optional<uint8_t> turns_;
};

}  // namespace

// Entries are appended in time order, so expired ones are at the front. A repeat does not renew
// its entry: a handle seen at 0 s is refused at 4 s and accepted again at 11 s, when the first
// entry is older than the 10 s window.
bool RecentHandles::first_time(uint32_t handle, Clock::time_point now) {
    while (!entries_.empty() && now - entries_.front().second > kRecentWindow) entries_.pop_front();
    // The camera reuses this one handle for successive captures, so a repeat may well be a new
    // image.
    if (handle != kSdramHandle) {
        for (const auto& [h, when] : entries_)
            if (h == handle) return false;
    }
    entries_.emplace_back(handle, now);
    return true;
}

// The upper 16 bits are the numerator and the lower 16 the denominator: 0x000100FA is 1 over 250
// and reads 1/250, 0x000D000A is 13 over 10 and reads 1.3". The two special values must be tested
// first, since 0xFFFFFFFF would otherwise split into 65535 over 65535 and read as one second. A
// value without a raw form counts as 0 and gets the dash.
std::string nikon_shutter(const ptp::PropValue& value) {
    uint64_t raw = value.as_raw().value_or(0);
    if (raw == 0xFFFFFFFD) return "Time";
    if (raw == 0xFFFFFFFF) return "Bulb";
    uint32_t low = uint32_t(raw);
    uint32_t numerator = low >> 16, denominator = low & 0xFFFF;
    if (denominator == 0) return "\u2014";
    return shutter_seconds(double(numerator) / double(denominator));
}

DriverPtr make_nikon_driver(Clock& clock) { return std::make_unique<Nikon>(clock); }

}  // namespace kiravo::drivers
