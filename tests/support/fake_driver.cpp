/*
 * Plays a camera from the FakeCamera the test shares with the driver. Each override here first
 * enters itself in `calls` through record(), then answers from a hook, the front of a queue or a
 * stored value. As the entry comes first, a call that fails or throws still shows in the record.
 * Nothing takes a lock, so hooks and queues need one thread at a time.
 */
#include "fake_driver.h"

#include <fmt/format.h>

#include <stdexcept>

namespace kiravo::testing {

using drivers::CameraProperty;
using drivers::PropKind;

namespace {
Status next(std::deque<Status>& results) {
    if (results.empty()) return {};
    Status s = std::move(results.front());
    results.pop_front();
    return s;
}
}  // namespace

std::vector<std::string> FakeCamera::ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.op);
    return out;
}

std::vector<std::string> FakeCamera::ops_without_polls() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.op != "poll") out.push_back(c.op);
    return out;
}

std::vector<FakeCamera::Call> FakeCamera::calls_of(std::string_view op) const {
    std::vector<Call> out;
    for (const auto& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

void FakeCamera::advance_to(Clock::time_point when) {
    // The jump goes through sleep_for, so a TestClock also lists it among its sleeps.
    if (auto now = clock.now(); when > now) clock.sleep_for(when - now);
}

std::vector<CameraProperty> FakeCamera::default_properties() {
    return {
        CameraProperty{PropKind::Aperture, 28, "f/2.8", {{28, "f/2.8"}, {40, "f/4"}}, true},
        CameraProperty{PropKind::Iso, 100, "100", {{100, "100"}, {200, "200"}}, true},
        CameraProperty{PropKind::Battery, 80, "80%", {}, false},
    };
}

void FakeDriver::record(std::string op, drivers::milliseconds timeout) {
    c_->calls.push_back({op, c_->clock.now(), timeout});
    if (c_->throw_in == op) throw std::runtime_error("driver exploded");
}

Status FakeDriver::init(ptp::Ptp&) {
    record("init");
    return c_->init_result;
}

Result<std::vector<CameraProperty>> FakeDriver::properties(ptp::Ptp&) {
    record("properties");
    if (c_->properties_error) return *c_->properties_error;
    return c_->properties;
}

Status FakeDriver::set_property(ptp::Ptp&, PropKind kind, uint64_t value) {
    record("set_property");
    // A hook replaces the default wholly: `properties` then changes only if the hook changes it.
    if (c_->on_set) return c_->on_set(kind, value);
    for (auto& p : c_->properties) {
        if (p.kind == kind) {
            p.value = value;
            // The label becomes the bare number, not the choice's text: setting Aperture to 40
            // gives "40", not "f/4".
            p.label = std::to_string(value);
            return {};
        }
    }
    return Error::unsupported("that property on this camera");
}

Status FakeDriver::capture(ptp::Ptp&) {
    record("capture");
    // Runs before the queue is read, so the hook can still queue the result this very call
    // returns.
    if (c_->on_capture) c_->on_capture();
    return next(c_->capture_results);
}

Result<std::vector<drivers::DriverEvent>> FakeDriver::poll(ptp::Ptp&, drivers::milliseconds timeout) {
    record("poll", timeout);
    if (c_->polls.empty()) {
        // The exchange clears the hook before running it, so one that installs a successor keeps
        // it for the next empty poll. Steps it queues answer later polls, as this one still
        // returns no events.
        if (auto done = std::exchange(c_->on_polls_done, nullptr)) done();
        wait_in_poll(c_->clock, timeout);
        return std::vector<drivers::DriverEvent>{};
    }
    // Taken off the queue before `before` runs, so that hook may add to `polls` without disturbing
    // this step.
    FakeCamera::Poll step = std::move(c_->polls.front());
    c_->polls.pop_front();
    if (step.before) step.before();
    // As a real driver waits: through the session's wait, which a queued
    // command cuts short.
    wait_in_poll(c_->clock, step.advance);
    if (auto* e = std::get_if<Error>(&step.result)) return *e;
    return std::get<std::vector<drivers::DriverEvent>>(std::move(step.result));
}

Result<drivers::Downloaded> FakeDriver::download(ptp::Ptp&, const drivers::NewObject& object) {
    record("download");
    if (c_->on_download) return c_->on_download(object);
    // An empty name counts as none. Handle 0x1A gives IMG_001A.JPG; handles above 0xFFFF simply
    // print more digits.
    std::string name = object.name && !object.name->empty() ? *object.name : fmt::format("IMG_{:04X}.JPG", object.handle);
    return drivers::Downloaded{name, c_->image};
}

bool FakeDriver::supports_live_view(ptp::Ptp&) {
    record("supports_live_view");
    return c_->live_view_supported;
}

Status FakeDriver::start_live_view(ptp::Ptp&) {
    record("start_live_view");
    return next(c_->start_live_view_results);
}

Status FakeDriver::stop_live_view(ptp::Ptp&) {
    record("stop_live_view");
    return next(c_->stop_live_view_results);
}

Result<std::optional<ptp::Bytes>> FakeDriver::live_view_frame(ptp::Ptp&) {
    record("live_view_frame");
    if (c_->frames.empty()) return std::optional<ptp::Bytes>(c_->frame);
    auto f = std::move(c_->frames.front());
    c_->frames.pop_front();
    return f;
}

void FakeDriver::shutdown(ptp::Ptp&) { record("shutdown"); }

}  // namespace kiravo::testing
