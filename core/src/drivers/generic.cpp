#include "drivers/generic.h"

#include "log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kiravo::drivers {

namespace {

namespace event = ptp::event;

// Events that arrive together are drained with this short wait each.
constexpr milliseconds kDrainWait{1};
// A camera that never stops sending events must not hold the session in one
// poll; what is left waits in the transport for the next poll.
constexpr size_t kMaxEventsPerPoll = 256;

class Generic final : public Driver {
public:
    Generic(Clock& clock, Brand brand) : clock_(clock), brand_(brand) {}

    Brand vendor() const override { return brand_; }

    Result<std::vector<CameraProperty>> properties(ptp::Ptp& ptp) override {
        return props_.read(ptp, standard_property_table());
    }

    Status set_property(ptp::Ptp& ptp, PropKind kind, uint64_t value) override { return props_.set(ptp, kind, value); }

    Status capture(ptp::Ptp& ptp) override {
        if (!ptp.device_info().supports_operation(ptp::op::InitiateCapture)) {
            return Error::unsupported("this camera does not support remote capture");
        }
        // Storage 0 and format 0: wherever and however the camera stores by default.
        KIRAVO_CHECK(ptp.request(ptp::op::InitiateCapture, {0, 0}));
        return {};
    }

    Result<std::vector<DriverEvent>> poll(ptp::Ptp& ptp, milliseconds timeout) override {
        std::vector<DriverEvent> out;
        KIRAVO_TRY(auto first, wait_for_event(ptp, timeout));
        if (!first) return out;
        translate(*first, out);
        for (size_t received = 1; received < kMaxEventsPerPoll; ++received) {
            KIRAVO_TRY(auto next, ptp.transport().poll_event(kDrainWait));
            if (!next) break;
            translate(*next, out);
        }
        return out;
    }

private:
    static void translate(const ptp::Response& ev, std::vector<DriverEvent>& out) {
        log::debug(log::target::generic, "event 0x{:04x} [{:x}]", ev.code, fmt::join(ev.params, ", "));
        if (ev.code == event::ObjectAdded && !ev.params.empty()) {
            out.emplace_back(ObjectReady{NewObject{ev.params[0], std::nullopt, std::nullopt, std::nullopt}});
        } else if (ev.code == event::DevicePropChanged) {
            out.emplace_back(PropertiesChanged{});
        }
    }

    [[maybe_unused]] Clock& clock_;  // plain PTP needs no waits of the driver's own
    Brand brand_;
    StdProps props_;
};

}  // namespace

DriverPtr make_generic_driver(Clock& clock, Brand brand) { return std::make_unique<Generic>(clock, brand); }

}  // namespace kiravo::drivers
