// The camera simulator: a simulated Canon EOS and a simulated generic PTP
// camera, spoken to through the same framing code as real cameras. SimPipe
// stands where the USB pipe stands: a container written to it is answered at
// once, the answer waits on the bulk IN side and events on the interrupt side.
#pragma once

#include "clock.h"
#include "transport/sim_camera.h"
#include "transport/transport.h"

#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kiravo::transport {

enum class SimKind : uint8_t { Canon, Generic };

// The simulator's two cameras, as discovery lists them, the Canon one first.
std::vector<DeviceDescriptor> simulated_devices();
// A fresh simulated camera behind PtpUsb over SimPipe. `clock` paces the
// event wait and the live-view animation and must outlive the transport.
Result<TransportPtr> open_simulator(SimKind kind, Clock& clock = Clock::system());
// The same by the simulator's name, the text after "sim:" of a device id:
// "canon" or "generic". Any other name fails with Error::Other
// "unknown simulator '<name>'".
Result<TransportPtr> open_simulator(std::string_view name, Clock& clock = Clock::system());

class SimPipe {
public:
    static constexpr size_t kPacketSize = 512;

    // A camera in its initial state: the tables of its mode, no pictures,
    // no session.
    explicit SimPipe(bool canon, Clock& clock = Clock::system());

    // Decodes one container from the host and queues the camera's answer.
    // Malformed containers fail with a Protocol error and change nothing.
    // The time-out is not used: nothing here waits.
    Status write(ptp::ByteView bytes, milliseconds timeout);
    // Delivers queued answer bytes, never waiting; a zero-length packet reads
    // as 0 bytes. Nothing queued fails at once with a Timeout error.
    Result<size_t> read(std::span<uint8_t> buffer, milliseconds timeout);
    // The oldest queued event container; with none queued, sleeps out the
    // whole time-out on the clock and gives none.
    Result<std::optional<ptp::Bytes>> read_interrupt(milliseconds timeout);
    size_t max_packet_size() const { return kPacketSize; }
    std::optional<uint16_t> vendor_id() const;

    SimCamera& camera() { return camera_; }
    const SimCamera& camera() const { return camera_; }

private:
    struct Answer {
        uint16_t code = 0x2001;
        std::optional<uint32_t> param;
        std::optional<ptp::Bytes> data;
    };
    struct Pending {
        uint32_t tid = 0;
        uint16_t op = 0;
        std::vector<uint32_t> params;
    };

    Status respond(uint16_t op, uint32_t tid, const std::vector<uint32_t>& params, const ptp::Bytes* data);
    Result<Answer> answer(uint16_t op, const std::vector<uint32_t>& params, const ptp::Bytes* data);
    Result<Answer> get_partial_object(const std::vector<uint32_t>& params);
    Answer set_prop_value(uint32_t code, const ptp::Bytes* data);
    Answer canon_set_prop(const ptp::Bytes* data);
    Result<Answer> viewfinder();
    void queue_event(uint16_t code, std::vector<uint32_t> params);
    void queue_outgoing(ptp::Bytes container);

    Clock* clock_;
    SimCamera camera_;
    // Whole containers for the bulk IN side; an empty entry is a zero-length
    // packet. The front entry may be partly delivered already.
    std::deque<ptp::Bytes> outgoing_;
    size_t front_sent_ = 0;
    // A command that waits for its data phase.
    std::optional<Pending> pending_;
};

}  // namespace kiravo::transport
