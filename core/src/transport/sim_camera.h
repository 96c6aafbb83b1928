// The state of one simulated camera: its device information, its property
// table, the pictures it has taken and the Canon EOS event records it holds
// for the host. The responder in sim.cpp reads and changes it.
#pragma once

#include "clock.h"
#include "ptp/types.h"
#include "transport/sim_image.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kiravo::transport {

// One simulated device property.
struct SimProp {
    // The allowed raw values in the camera's order; empty accepts any value
    // and offers no list.
    std::vector<uint64_t> allowed;
    // The current raw value; a signed value is held sign-extended to 64 bits.
    uint64_t value = 0;
    uint16_t data_type = 0;
    bool writable = false;
};

struct SimObject {
    ptp::ObjectInfo info;
    ptp::Bytes data;
};

namespace sim {

// Picture sizes and JPEG qualities.
inline constexpr uint32_t kCaptureWidth = 1800;
inline constexpr uint32_t kCaptureHeight = 1200;
inline constexpr int kCaptureQuality = 88;
inline constexpr uint32_t kLiveWidth = 640;
inline constexpr uint32_t kLiveHeight = 427;
inline constexpr int kLiveQuality = 70;

inline constexpr uint32_t kStorageId = 0x00010001;
inline constexpr uint16_t kFormatJpeg = 0x3801;
inline constexpr uint32_t kFirstHandle = 0x1000;

// The local date and time in the PTP form "YYYYMMDDThhmmss".
std::string local_capture_date();

}  // namespace sim

class SimCamera {
public:
    // `clock` drives the live-view animation and must outlive the camera.
    SimCamera(bool canon, Clock& clock);

    ptp::DeviceInfo info;
    // Event containers waiting for the interrupt pipe, oldest first.
    std::deque<ptp::Bytes> events;
    // Canon EOS event records waiting for the next event fetch (0x9116).
    ptp::Bytes canon_events;
    Clock::time_point started;
    std::map<uint16_t, SimProp> props;
    std::map<uint32_t, SimObject> objects;
    uint32_t next_handle = sim::kFirstHandle;
    uint32_t shots = 0;
    bool canon = false;
    bool session_open = false;
    // Set by a release press (0x9128) with bit 1 of its mode, cleared when
    // the release is let go (0x9129).
    bool release_pressed = false;

    // The property's description as GetDevicePropDesc reports it; none for
    // a code the camera does not have.
    std::optional<ptp::DevicePropDesc> prop_desc(uint16_t code) const;
    // The property's current value, signed for the signed data types.
    std::optional<ptp::PropValue> prop_value(uint16_t code) const;

    // Takes one picture and stores it; returns its object handle. Fails only
    // when the JPEG encoder does.
    Result<uint32_t> capture();
    // capture() and then the object-added record for the Canon EOS host.
    Status capture_canon();
    // The allowed-values record (when `with_list` and the list is not empty)
    // and the value record of one property; nothing for an unknown code.
    void queue_canon_prop(uint16_t code, bool with_list);

    // Exposure gain, white balance and animation offset from the current
    // properties; `live` animates by the time since creation.
    sim::Scene scene(bool live) const;
    // The picture as JPEG bytes: a capture (not live, "#0001") or a
    // live-view frame (live, "LIVE").
    Result<ptp::Bytes> render(uint32_t width, uint32_t height, bool live, int quality) const;

private:
    // A property's value as a number, read as signed for the signed types.
    std::optional<double> numeric(uint16_t code) const;

    Clock* clock_;
};

}  // namespace kiravo::transport
