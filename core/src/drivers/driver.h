// The contract between the capture session and the vendor drivers, and the
// shared routines drivers build on: the standard exposure properties and the
// standard download.
#pragma once

#include "error.h"
#include "ptp/ptp.h"
#include "transport/transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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
};

// One vendor's way of driving a camera. The session is the only caller, on
// its own thread, one call at a time; it owns the Ptp and lends it per call.
class Driver {
public:
    virtual ~Driver() = default;

    virtual Brand vendor() const = 0;
    virtual Status init(ptp::Ptp& ptp) { return {}; }
    virtual std::vector<CameraProperty> properties(ptp::Ptp& ptp) = 0;
    virtual Status set_property(ptp::Ptp& ptp, PropKind kind, uint64_t value) = 0;
    virtual Status capture(ptp::Ptp& ptp) = 0;
    virtual Result<std::vector<DriverEvent>> poll(ptp::Ptp& ptp, milliseconds timeout) = 0;
    virtual Result<Downloaded> download(ptp::Ptp& ptp, const NewObject& object);
    virtual bool supports_live_view(ptp::Ptp& ptp) { return false; }
    virtual Status start_live_view(ptp::Ptp& ptp) { return Error::unsupported("live view"); }
    virtual Status stop_live_view(ptp::Ptp& ptp) { return {}; }
    virtual Result<std::optional<ptp::Bytes>> live_view_frame(ptp::Ptp& ptp) { return std::optional<ptp::Bytes>(); }
    virtual std::optional<uint8_t> live_view_turns() const { return std::nullopt; }
    virtual void shutdown(ptp::Ptp& ptp) {}
};

using DriverPtr = std::unique_ptr<Driver>;

// A row of a property table: the PTP code, its kind and its label function.
struct StdPropRow {
    uint16_t code;
    PropKind kind;
    std::string (*label)(const ptp::PropValue&);
};

// The generic driver's table, in its order.
const std::vector<StdPropRow>& standard_property_table();

// The descriptions last read for each kind, consulted when setting.
class StdProps {
public:
    // Reads every row the camera lists; never fails (unreadable rows are left out).
    std::vector<CameraProperty> read(ptp::Ptp& ptp, const std::vector<StdPropRow>& table);
    Status set(ptp::Ptp& ptp, PropKind kind, uint64_t value);
    const ptp::DevicePropDesc* description(PropKind kind) const;

private:
    std::map<PropKind, ptp::DevicePropDesc> descs_;
};

// GetObject (with a chunked retry when the size is known) and the file name
// from the announcement, the object information or the handle.
Result<Downloaded> download_standard(ptp::Ptp& ptp, const NewObject& object, Brand brand);

// The extension of a PTP object format, as download_standard names files.
std::string_view extension_for_format(std::optional<uint16_t> format, Brand brand);

// Whether a PTP data type is signed (raw values are then taken as i64).
bool is_signed_type(uint16_t datatype);

}  // namespace kiravo::drivers
