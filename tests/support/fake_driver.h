// A driver answered from a script, for the capture session's tests. The test
// keeps the FakeCamera (shared) and hands the FakeDriver to the session; the
// session thread alone calls it, and the test reads the record after the
// session has ended.
#pragma once

#include "clock.h"
#include "drivers/driver.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiravo::testing {

struct FakeCamera {
    // One answer of poll: how long the call waits (the clock moves that far
    // unless a command is queued, which ends the wait at once), then the
    // events or the failure. `before` runs first, on the session thread.
    struct Poll {
        Clock::duration advance = Clock::duration::zero();
        std::variant<std::vector<drivers::DriverEvent>, Error> result = std::vector<drivers::DriverEvent>{};
        std::function<void()> before;
    };
    struct Call {
        std::string op;              // "init", "poll", "capture", ...
        Clock::time_point at;        // the clock when the call began
        drivers::milliseconds timeout{0};  // poll only
    };

    explicit FakeCamera(Clock& clock) : clock(clock) {}

    Clock& clock;

    // Behaviour.
    drivers::Brand brand = drivers::Brand::Generic;
    bool live_view_supported = true;
    Status init_result;
    std::vector<drivers::CameraProperty> properties = default_properties();
    std::optional<Error> properties_error;  // when set, every property read fails with it
    // Default: stores the value in `properties`, or Unsupported for a kind it lacks.
    std::function<Status(drivers::PropKind, uint64_t)> on_set;
    std::deque<Status> capture_results;  // one per call; success when empty
    // Runs inside each capture call, on the session thread, while the camera
    // takes the picture (before its result is taken from capture_results).
    std::function<void()> on_capture;
    // One per call. When empty, poll waits its time-out and returns
    // nothing; `on_polls_done` runs once at that moment.
    std::deque<Poll> polls;
    std::function<void()> on_polls_done;
    // Default: the announced name (or IMG_<handle>.JPG) and `image`.
    std::function<Result<drivers::Downloaded>(const drivers::NewObject&)> on_download;
    ptp::Bytes image = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0xFF, 0xD9};
    std::deque<Status> start_live_view_results;
    std::deque<Status> stop_live_view_results;
    // One per call; when empty every call returns `frame`.
    std::deque<Result<std::optional<ptp::Bytes>>> frames;
    ptp::Bytes frame = {0xFF, 0xD8, 0xFF, 0xD9};
    std::optional<uint8_t> turns;
    // The operation named here throws std::runtime_error("driver exploded").
    std::string throw_in;

    // Record.
    std::vector<Call> calls;
    bool destroyed = false;

    std::vector<std::string> ops() const;
    // The op names without "poll", which most tests do not care about.
    std::vector<std::string> ops_without_polls() const;
    std::vector<Call> calls_of(std::string_view op) const;
    // Moves the clock forward to `when` (never back).
    void advance_to(Clock::time_point when);

    static std::vector<drivers::CameraProperty> default_properties();
};

class FakeDriver final : public drivers::Driver {
public:
    explicit FakeDriver(std::shared_ptr<FakeCamera> camera) : c_(std::move(camera)) {}
    ~FakeDriver() override { c_->destroyed = true; }

    drivers::Brand vendor() const override { return c_->brand; }
    Status init(ptp::Ptp& ptp) override;
    Result<std::vector<drivers::CameraProperty>> properties(ptp::Ptp& ptp) override;
    Status set_property(ptp::Ptp& ptp, drivers::PropKind kind, uint64_t value) override;
    Status capture(ptp::Ptp& ptp) override;
    Result<std::vector<drivers::DriverEvent>> poll(ptp::Ptp& ptp, drivers::milliseconds timeout) override;
    Result<drivers::Downloaded> download(ptp::Ptp& ptp, const drivers::NewObject& object) override;
    bool supports_live_view(ptp::Ptp& ptp) override;
    Status start_live_view(ptp::Ptp& ptp) override;
    Status stop_live_view(ptp::Ptp& ptp) override;
    Result<std::optional<ptp::Bytes>> live_view_frame(ptp::Ptp& ptp) override;
    std::optional<uint8_t> live_view_turns() const override { return c_->turns; }
    void shutdown(ptp::Ptp& ptp) override;

private:
    void record(std::string op, drivers::milliseconds timeout = drivers::milliseconds(0));

    std::shared_ptr<FakeCamera> c_;
};

}  // namespace kiravo::testing
