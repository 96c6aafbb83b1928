/*
 * Drives a Canon EOS camera over PTP and keeps what it reports in state_. drain_events() fetches
 * event records and apply_event_records() folds them into that state, from which properties() and
 * poll() build their answers. A property that is set therefore shows its new value once the camera
 * reports it, not when it is sent. init() comes first, because it switches on the remote and event
 * modes, and shutdown() switches them off again. Live view frames bypass the state and are read
 * straight from the camera.
 */
#include "drivers/canon.h"

#include "drivers/canon_events.h"
#include "drivers/canon_labels.h"
#include "log.h"
#include "ptp/canon_eos.h"

#include <algorithm>
#include <array>

namespace kiravo::drivers {

namespace {

using namespace canon;

namespace eos = ptp::eos;

// GetEvent answers fetched per drain: a camera that never stops sending
// records cannot hold the session thread in one call.
constexpr int kMaxEventBatches = 8;
// The longest wait in one poll(), whatever the caller allows: a timeout of 500 ms still asks the
// camera after about 100 ms.
constexpr milliseconds kMaxPollSleep{100};

// Ties a property code to its kind and to the function that words its raw value. A code added to
// the table also belongs in is_shown_property(), or its changes will not raise PropertiesChanged.
struct PropRow {
    uint16_t code;
    PropKind kind;
    std::string (*label)(uint32_t);
};

// The order of the rows is the order of the property list.
constexpr std::array<PropRow, 7> kPropRows{{
    {eos::prop::ExposureMode, PropKind::ExposureMode, exposure_mode_label},
    {eos::prop::ShutterSpeed, PropKind::ShutterSpeed, shutter_label},
    {eos::prop::Aperture, PropKind::Aperture, aperture_label},
    {eos::prop::Iso, PropKind::Iso, iso_label},
    {eos::prop::ExposureCompensation, PropKind::ExposureCompensation, ev_label},
    {eos::prop::WhiteBalance, PropKind::WhiteBalance, white_balance_label},
    {eos::prop::Battery, PropKind::Battery, battery_label},
}};

class CanonEos final : public Driver {
public:
    explicit CanonEos(Clock& clock) : clock_(clock) {}

    Brand vendor() const override { return Brand::Canon; }

    Status init(ptp::Ptp& ptp) override {
        KIRAVO_CHECK(ptp.request(eos::op::SetRemoteMode, {1}));
        KIRAVO_CHECK(ptp.request(eos::op::SetEventMode, {1}));
        // This first drain collects what the camera has to say once event mode is on, before the
        // host mode is changed.
        KIRAVO_CHECK(drain_events(ptp));
        KIRAVO_CHECK(set_prop(ptp, eos::prop::HostMode, 4));
        // The result is ignored, so a body that refuses the request is still initialised; the
        // drain that follows takes in any records it leads to.
        if (ptp.device_info().supports_operation(eos::op::RequestInfoGroups))
            (void)ptp.request(eos::op::RequestInfoGroups, {0x0FFFFFF8, 0x1000, 1});
        return drain_events(ptp);
    }

    Result<std::vector<CameraProperty>> properties(ptp::Ptp& ptp) override {
        KIRAVO_CHECK(drain_events(ptp));
        // Cleared after the drain, because the list built below already contains the changes those
        // records brought.
        state_.props_changed = false;
        std::vector<CameraProperty> out;
        for (const auto& row : kPropRows) {
            auto found = state_.props.find(row.code);
            // A property may be known from its allowed values alone; without a current value there
            // is nothing to show, so it is left out.
            if (found == state_.props.end() || !found->second.current) continue;
            const PropState& p = found->second;
            CameraProperty prop;
            prop.kind = row.kind;
            prop.value = *p.current;
            prop.label = row.label(*p.current);
            for (uint32_t v : p.allowed) prop.options.push_back(PropOption{v, row.label(v)});
            // With one allowed value or none there is no choice to offer, so the property is shown
            // as read-only.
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
        // Only the low 32 bits are sent, the width of every EOS value here. The cached state is
        // not touched; the drain picks up the camera's own report if it is already there.
        KIRAVO_CHECK(set_prop(ptp, row->code, uint32_t(value)));
        return drain_events(ptp);
    }

    Status capture(ptp::Ptp& ptp) override {
        Status result;
        if (ptp.device_info().supports_operation(eos::op::RemoteReleaseOn)) {
            // Always let go after the press, so a refused press does not leave
            // the shutter held down.
            auto press = ptp.request(eos::op::RemoteReleaseOn, {3, 0});
            auto release = ptp.request(eos::op::RemoteReleaseOff, {3});
            // When both requests fail, the error of the press is the one reported, as it is the
            // cause the user needs to know.
            if (!press.ok()) result = std::move(press).error();
            else if (!release.ok()) result = std::move(release).error();
        } else if (auto shot = ptp.request(eos::op::RemoteRelease, {}); !shot.ok()) {
            result = std::move(shot).error();
        }
        if (result.ok()) return result;
        const Error& e = result.error();
        // Only response codes from the camera are reworded; other kinds of error, and other codes,
        // go to the caller unchanged.
        if (e.is(Error::Kind::Ptp)) {
            if (e.code() == ptp::rc::StorageFull) return Error::other("camera reports storage full");
            if (e.code() == ptp::rc::DeviceBusy || e.code() == eos::rc::FocusFailed)
                return Error::other("camera is busy or could not focus");
        }
        return result;
    }

    Result<std::vector<DriverEvent>> poll(ptp::Ptp& ptp, milliseconds timeout) override {
        // The camera is asked after the wait, also when a command cut it
        // short: the events are then no older than the command.
        wait_in_poll(clock_, std::min(timeout, kMaxPollSleep));
        KIRAVO_CHECK(drain_events(ptp));
        std::vector<DriverEvent> events;
        // Objects are moved out of the queue, so each entry is handed to the session once.
        while (!state_.pending.empty()) {
            events.emplace_back(ObjectReady{std::move(state_.pending.front())});
            state_.pending.pop_front();
        }
        // Cleared only when the properties are read, so every poll reminds the session.
        if (state_.props_changed) events.emplace_back(PropertiesChanged{});
        return events;
    }

    Result<Downloaded> download(ptp::Ptp& ptp, const NewObject& object) override {
        // The result is kept while TransferComplete is sent, so a failure there does not hide how
        // the download went.
        auto result = download_standard(ptp, object, Brand::Canon);
        // Tells the camera the transfer is over, whatever became of it, so it
        // frees its buffer for the next shot.
        (void)ptp.request(eos::op::TransferComplete, {object.handle});
        return result;
    }

    bool supports_live_view(ptp::Ptp& ptp) override {
        return ptp.device_info().supports_operation(eos::op::GetViewFinderData);
    }
    Status start_live_view(ptp::Ptp& ptp) override { return set_prop(ptp, eos::prop::LiveViewOutput, 2); }
    Status stop_live_view(ptp::Ptp& ptp) override { return set_prop(ptp, eos::prop::LiveViewOutput, 0); }

    Result<std::optional<ptp::Bytes>> live_view_frame(ptp::Ptp& ptp) override {
        // raw() hands back the response code instead of turning it into an error, which lets a
        // busy camera be told apart from a failed request. An empty optional means no frame this
        // time, and the caller can simply ask again.
        KIRAVO_TRY(auto reply, ptp.raw(eos::op::GetViewFinderData, {0x00200000}));
        uint16_t code = reply.response.code;
        // Not ready or busy: the camera has no new frame yet.
        if (code == eos::rc::NotReady || code == ptp::rc::DeviceBusy) return std::optional<ptp::Bytes>();
        if (code != ptp::rc::OK) return ptp_error(eos::op::GetViewFinderData, code);
        return viewfinder_jpeg(reply.data);
    }

    // Goes back through the modes in the reverse order of init(), with live view first. Results
    // are ignored so that every step is tried even when an earlier one failed.
    void shutdown(ptp::Ptp& ptp) override {
        (void)set_prop(ptp, eos::prop::LiveViewOutput, 0);
        (void)set_prop(ptp, eos::prop::HostMode, 2);
        (void)ptp.request(eos::op::SetEventMode, {0});
        (void)ptp.request(eos::op::SetRemoteMode, {0});
    }

private:
    // Stops at an answer too short for a record head, at one with no usable record, or after
    // kMaxEventBatches answers; anything the camera still holds waits for the next drain. On an
    // error, records applied from earlier batches stay in state_.
    Status drain_events(ptp::Ptp& ptp) {
        for (int batch = 0; batch < kMaxEventBatches; ++batch) {
            KIRAVO_TRY(auto reply, ptp.request_in(eos::op::GetEvent, {}));
            if (reply.data.size() < 8) return {};
            if (apply_event_records(reply.data, state_) == 0) return {};
        }
        return {};
    }

    Status set_prop(ptp::Ptp& ptp, uint16_t code, uint32_t value) {
        ptp::Writer w;
        // The block is three 32-bit words, and the first is its full length, itself included: 4 +
        // 4 + 4 = 12.
        w.u32(12).u32(code).u32(value);
        ptp::Bytes data = w.take();
        KIRAVO_TRY(auto reply, ptp.raw(eos::op::SetDevicePropValue, {}, &data));
        if (reply.response.code != ptp::rc::OK) return ptp_error(eos::op::SetDevicePropValue, reply.response.code);
        return {};
    }

    Clock& clock_;
    // Filled by drain_events() and kept between calls; objects leave it in poll(), while property
    // values stay.
    EosState state_;
};

}  // namespace

DriverPtr make_canon_driver(Clock& clock) { return std::make_unique<CanonEos>(clock); }

}  // namespace kiravo::drivers
