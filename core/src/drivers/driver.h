// The contract between the capture session and the vendor drivers, and the
// shared routines drivers build on: the standard exposure properties and the
// standard download.
#pragma once

#include "clock.h"
#include "error.h"
#include "ptp/ptp.h"
#include "transport/transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiravo::drivers {

using transport::Brand;
using std::chrono::milliseconds;

enum class PropKind : uint8_t {
    Aperture = 0,
    ShutterSpeed = 1,
    Iso = 2,
    ExposureCompensation = 3,
    WhiteBalance = 4,
    ExposureMode = 5,
    Battery = 6,
};

std::string_view prop_kind_text(PropKind kind);

struct PropOption {
    uint64_t value = 0;  // the camera's raw value
    std::string label;
    bool operator==(const PropOption&) const = default;
};

struct CameraProperty {
    PropKind kind = PropKind::Aperture;
    uint64_t value = 0;
    std::string label;
    std::vector<PropOption> options;  // in the camera's order; may be empty
    bool writable = false;
    bool operator==(const CameraProperty&) const = default;
};

struct NewObject {
    uint32_t handle = 0;
    std::optional<std::string> name;
    std::optional<uint64_t> size;
    std::optional<uint16_t> format;
    bool operator==(const NewObject&) const = default;
};

struct ObjectReady {
    NewObject object;
    bool operator==(const ObjectReady&) const = default;
};
struct PropertiesChanged {
    bool operator==(const PropertiesChanged&) const = default;
};
using DriverEvent = std::variant<ObjectReady, PropertiesChanged>;

struct Downloaded {
    std::string name;  // the camera's file name; the capture store sanitises it
    ptp::Bytes data;
    bool operator==(const Downloaded&) const = default;
};

// What a poll waits on besides the camera: the session's command channel. A
// shutter press must not wait out a whole poll before it is even sent, so a
// driver's poll ends its wait as soon as a command is queued.
class PollWait {
public:
    virtual ~PollWait() = default;
    // Waits up to `d`, less when a command is or becomes queued. True when one is.
    virtual bool wait(Clock::duration d) = 0;
    // True when a command is queued.
    virtual bool command_waiting() const = 0;
};

// One vendor's way of driving a camera. The session is the only caller, on
// its own thread, one call at a time; it owns the Ptp and lends it per call,
// and a driver keeps no reference to it.
class Driver {
public:
    virtual ~Driver() = default;

    // The session's wait for its polls; null (the default) makes every wait
    // a plain one of the full time-out. Set by the session before its loop.
    void set_poll_wait(PollWait* wait) { poll_wait_ = wait; }

    // The brand shown to the user and used to pick file extensions; constant.
    virtual Brand vendor() const = 0;
    // Prepares the camera for remote control, once, right after the session
    // opened. A failure ends the connection.
    virtual Status init(ptp::Ptp& ptp) { return {}; }
    // The exposure properties this camera has, in the driver's fixed order.
    virtual Result<std::vector<CameraProperty>> properties(ptp::Ptp& ptp) = 0;
    // Writes one property; the session reads all of them again afterwards.
    virtual Status set_property(ptp::Ptp& ptp, PropKind kind, uint64_t value) = 0;
    // Returns once the camera accepted the shot; the image comes through poll.
    virtual Status capture(ptp::Ptp& ptp) = 0;
    // Waits about `timeout` for camera events and returns what they mean, in
    // order, possibly nothing.
    virtual Result<std::vector<DriverEvent>> poll(ptp::Ptp& ptp, milliseconds timeout) = 0;
    // The whole object and its file name; by default download_standard.
    virtual Result<Downloaded> download(ptp::Ptp& ptp, const NewObject& object);
    // Asked once at connection; live view is offered only when true.
    virtual bool supports_live_view(ptp::Ptp& ptp) { return false; }
    virtual Status start_live_view(ptp::Ptp& ptp) { return Error::unsupported("live view"); }
    virtual Status stop_live_view(ptp::Ptp& ptp) { return {}; }
    // The newest live-view JPEG, or none when the camera has no new frame.
    virtual Result<std::optional<ptp::Bytes>> live_view_frame(ptp::Ptp& ptp) { return std::optional<ptp::Bytes>(); }
    // Quarter turns (0 to 3) the last frame needs to stand upright, when known.
    virtual std::optional<uint8_t> live_view_turns() const { return std::nullopt; }
    // Clean-up before the session closes; the driver drops its own failures.
    virtual void shutdown(ptp::Ptp& ptp) {}

protected:
    PollWait* poll_wait() const { return poll_wait_; }
    // Sleeps `d` on `clock`, or less through the session's wait when a
    // command arrives.
    void wait_in_poll(Clock& clock, Clock::duration d);
    // One event from the interrupt pipe, waiting up to `timeout`. With the
    // session's wait the time-out is served in slices of 10 ms, and a queued
    // command ends it after the current slice (the pipe itself cannot be
    // woken; a pending USB interrupt transfer stays pending across slices).
    Result<std::optional<ptp::Response>> wait_for_event(ptp::Ptp& ptp, milliseconds timeout);

private:
    PollWait* poll_wait_ = nullptr;
};

using DriverPtr = std::unique_ptr<Driver>;

// A row of a property table: the PTP code, its kind and its label function.
struct StdPropRow {
    uint16_t code;
    PropKind kind;
    std::string (*label)(const ptp::PropValue&);
};

// The property a description shows, labelled by the row: its current raw
// value, every allowed value as an option, writable as the camera says.
CameraProperty describe_property(const StdPropRow& row, const ptp::DevicePropDesc& desc);

// The generic driver's table, in its order.
const std::vector<StdPropRow>& standard_property_table();

// The descriptions last read for each kind, consulted when setting.
class StdProps {
public:
    // Reads every row the camera lists; never fails (unreadable rows are left out).
    std::vector<CameraProperty> read(ptp::Ptp& ptp, const std::vector<StdPropRow>& table);
    // Writes the raw value (signed when the property's type is). Errors:
    // Unsupported for a kind never read, Other when the camera refuses the
    // value (0x201C), else the failure as it came.
    Status set(ptp::Ptp& ptp, PropKind kind, uint64_t value);
    // The description last read for the kind, or null.
    const ptp::DevicePropDesc* description(PropKind kind) const;

private:
    std::map<PropKind, ptp::DevicePropDesc> descs_;
};

// GetObject (with a chunked retry when the size is known) and the file name
// from the announcement, the object information or the handle.
Result<Downloaded> download_standard(ptp::Ptp& ptp, const NewObject& object, Brand brand);

// The extension of a PTP object format, as download_standard names files.
std::string_view extension_for_format(std::optional<uint16_t> format, Brand brand);

using ptp::is_signed_type;

}  // namespace kiravo::drivers
