#include "drivers/canon.h"

#include "drivers/canon_events.h"
#include "drivers/canon_labels.h"
#include "log.h"

#include <algorithm>
#include <array>

namespace kiravo::drivers {

namespace {

using namespace canon;

namespace eos_op {
constexpr uint16_t SetDevicePropValue = 0x9110;
constexpr uint16_t RemoteRelease = 0x910F;
constexpr uint16_t SetRemoteMode = 0x9114;
constexpr uint16_t SetEventMode = 0x9115;
constexpr uint16_t GetEvent = 0x9116;
constexpr uint16_t TransferComplete = 0x9117;
constexpr uint16_t RequestInfoGroups = 0x911A;
constexpr uint16_t RemoteReleaseOn = 0x9128;
constexpr uint16_t RemoteReleaseOff = 0x9129;
constexpr uint16_t GetViewFinderData = 0x9153;
}  // namespace eos_op

namespace eos_prop {
constexpr uint16_t Aperture = 0xD101;
constexpr uint16_t ShutterSpeed = 0xD102;
constexpr uint16_t Iso = 0xD103;
constexpr uint16_t ExposureCompensation = 0xD104;
constexpr uint16_t ExposureMode = 0xD105;
constexpr uint16_t WhiteBalance = 0xD109;
constexpr uint16_t Battery = 0xD111;
constexpr uint16_t HostMode = 0xD11C;  // written only: 4 while tethered, 2 to hand the body back
constexpr uint16_t LiveViewOutput = 0xD1B0;  // written only: 2 to the computer, 0 off
}  // namespace eos_prop

constexpr uint16_t kNotReady = 0xA102;
constexpr uint16_t kFocusFailed = 0xA009;
constexpr uint16_t kStorageFull = 0x200C;
// GetEvent answers fetched per drain: a camera that never stops sending
// records cannot hold the session thread in one call.
constexpr int kMaxEventBatches = 8;
constexpr milliseconds kMaxPollSleep{100};

struct PropRow {
    uint16_t code;
    PropKind kind;
    std::string (*label)(uint32_t);
};

// The order of the rows is the order of the property list.
constexpr std::array<PropRow, 7> kPropRows{{
    {eos_prop::ExposureMode, PropKind::ExposureMode, exposure_mode_label},
    {eos_prop::ShutterSpeed, PropKind::ShutterSpeed, shutter_label},
    {eos_prop::Aperture, PropKind::Aperture, aperture_label},
    {eos_prop::Iso, PropKind::Iso, iso_label},
    {eos_prop::ExposureCompensation, PropKind::ExposureCompensation, ev_label},
    {eos_prop::WhiteBalance, PropKind::WhiteBalance, white_balance_label},
    {eos_prop::Battery, PropKind::Battery, battery_label},
}};

class CanonEos final : public Driver {
public:
    explicit CanonEos(Clock& clock) : clock_(clock) {}

    Brand vendor() const override { return Brand::Canon; }

    Status init(ptp::Ptp& ptp) override {
        KIRAVO_CHECK(ptp.request(eos_op::SetRemoteMode, {1}));
        KIRAVO_CHECK(ptp.request(eos_op::SetEventMode, {1}));
        KIRAVO_CHECK(drain_events(ptp));
        KIRAVO_CHECK(set_prop(ptp, eos_prop::HostMode, 4));
        if (ptp.device_info().supports_operation(eos_op::RequestInfoGroups))
            (void)ptp.request(eos_op::RequestInfoGroups, {0x0FFFFFF8, 0x1000, 1});
        return drain_events(ptp);
    }

    Result<std::vector<CameraProperty>> properties(ptp::Ptp& ptp) override {
        KIRAVO_CHECK(drain_events(ptp));
        state_.props_changed = false;
        std::vector<CameraProperty> out;
        for (const auto& row : kPropRows) {
            auto found = state_.props.find(row.code);
            if (found == state_.props.end() || !found->second.current) continue;
            const PropState& p = found->second;
            CameraProperty prop;
            prop.kind = row.kind;
            prop.value = *p.current;
            prop.label = row.label(*p.current);
            for (uint32_t v : p.allowed) prop.options.push_back(PropOption{v, row.label(v)});
            prop.writable = p.allowed.size() >= 2;
            out.push_back(std::move(prop));
        }
        return out;
    }

    Status set_property(ptp::Ptp& ptp, PropKind kind, uint64_t value) override {
        if (kind == PropKind::Battery)
            return Error::unsupported(fmt::format("setting {}", prop_kind_text(PropKind::Battery)));
        auto row = std::find_if(kPropRows.begin(), kPropRows.end(), [&](const PropRow& r) { return r.kind == kind; });
        if (row == kPropRows.end()) return Error::unsupported(fmt::format("setting {}", prop_kind_text(kind)));
        KIRAVO_CHECK(set_prop(ptp, row->code, uint32_t(value)));
        return drain_events(ptp);
    }

    Status capture(ptp::Ptp& ptp) override {
        Status result;
        if (ptp.device_info().supports_operation(eos_op::RemoteReleaseOn)) {
            // Always let go after the press, so a refused press does not leave
            // the shutter held down.
            auto press = ptp.request(eos_op::RemoteReleaseOn, {3, 0});
            auto release = ptp.request(eos_op::RemoteReleaseOff, {3});
            if (!press.ok()) result = std::move(press).error();
            else if (!release.ok()) result = std::move(release).error();
        } else if (auto shot = ptp.request(eos_op::RemoteRelease, {}); !shot.ok()) {
            result = std::move(shot).error();
        }
        if (result.ok()) return result;
        const Error& e = result.error();
        if (e.is(Error::Kind::Ptp)) {
            if (e.code() == kStorageFull) return Error::other("camera reports storage full");
            if (e.code() == ptp::rc::DeviceBusy || e.code() == kFocusFailed)
                return Error::other("camera is busy or could not focus");
        }
        return result;
    }

    Result<std::vector<DriverEvent>> poll(ptp::Ptp& ptp, milliseconds timeout) override {
        milliseconds wait = std::min(timeout, kMaxPollSleep);
        if (wait > milliseconds::zero()) clock_.sleep_for(wait);
        KIRAVO_CHECK(drain_events(ptp));
        std::vector<DriverEvent> events;
        while (!state_.pending.empty()) {
            events.emplace_back(ObjectReady{std::move(state_.pending.front())});
            state_.pending.pop_front();
        }
        // Cleared only when the properties are read, so every poll reminds the session.
        if (state_.props_changed) events.emplace_back(PropertiesChanged{});
        return events;
    }

    Result<Downloaded> download(ptp::Ptp& ptp, const NewObject& object) override {
        auto result = download_standard(ptp, object, Brand::Canon);
        // Tells the camera the transfer is over, whatever became of it, so it
        // frees its buffer for the next shot.
        (void)ptp.request(eos_op::TransferComplete, {object.handle});
        return result;
    }

    bool supports_live_view(ptp::Ptp& ptp) override {
        return ptp.device_info().supports_operation(eos_op::GetViewFinderData);
    }
    Status start_live_view(ptp::Ptp& ptp) override { return set_prop(ptp, eos_prop::LiveViewOutput, 2); }
    Status stop_live_view(ptp::Ptp& ptp) override { return set_prop(ptp, eos_prop::LiveViewOutput, 0); }

    Result<std::optional<ptp::Bytes>> live_view_frame(ptp::Ptp& ptp) override {
        KIRAVO_TRY(auto reply, ptp.raw(eos_op::GetViewFinderData, {0x00200000}));
        uint16_t code = reply.response.code;
        // Not ready or busy: the camera has no new frame yet.
        if (code == kNotReady || code == ptp::rc::DeviceBusy) return std::optional<ptp::Bytes>();
        if (code != ptp::rc::OK) return ptp_error(eos_op::GetViewFinderData, code);
        return viewfinder_jpeg(reply.data);
    }

    void shutdown(ptp::Ptp& ptp) override {
        (void)set_prop(ptp, eos_prop::LiveViewOutput, 0);
        (void)set_prop(ptp, eos_prop::HostMode, 2);
        (void)ptp.request(eos_op::SetEventMode, {0});
        (void)ptp.request(eos_op::SetRemoteMode, {0});
    }

private:
    Status drain_events(ptp::Ptp& ptp) {
        for (int batch = 0; batch < kMaxEventBatches; ++batch) {
            KIRAVO_TRY(auto reply, ptp.request_in(eos_op::GetEvent, {}));
            if (reply.data.size() < 8) return {};
            if (apply_event_records(reply.data, state_) == 0) return {};
        }
        return {};
    }

    Status set_prop(ptp::Ptp& ptp, uint16_t code, uint32_t value) {
        ptp::Writer w;
        w.u32(12).u32(code).u32(value);
        ptp::Bytes data = w.take();
        KIRAVO_TRY(auto reply, ptp.raw(eos_op::SetDevicePropValue, {}, &data));
        if (reply.response.code != ptp::rc::OK) return ptp_error(eos_op::SetDevicePropValue, reply.response.code);
        return {};
    }

    Clock& clock_;
    EosState state_;
};

}  // namespace

DriverPtr make_canon_driver(Clock& clock) { return std::make_unique<CanonEos>(clock); }

}  // namespace kiravo::drivers
