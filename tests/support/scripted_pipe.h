// A byte pipe that replays a script: bulk reads cut anywhere, empty reads,
// failures, interrupt packets. Writes and requested read sizes are recorded.
#pragma once

#include "error.h"
#include "ptp/container.h"
#include "transport/transport.h"

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace kiravo::testing {

struct PipeScript {
    // One entry answers one bulk read: bytes (cut to the read's size, the rest
    // answers the next read), an empty read, or an error.
    std::deque<std::variant<ptp::Bytes, Error>> reads;
    std::deque<std::variant<std::optional<ptp::Bytes>, Error>> interrupts;
    std::vector<ptp::Bytes> writes;
    std::vector<size_t> read_sizes;
    std::vector<transport::milliseconds> interrupt_timeouts;
    // Writes fail with this error, from the write numbered write_error_after
    // on (counted from 0 over the writes that succeeded).
    std::optional<Error> write_error;
    size_t write_error_after = 0;
    size_t packet_size = 512;
    std::optional<uint16_t> vendor = 0x04A9;

    void push_read(ptp::Bytes bytes) { reads.emplace_back(std::move(bytes)); }
    void push_empty() { reads.emplace_back(ptp::Bytes{}); }
    void push_error(Error e) { reads.emplace_back(std::move(e)); }
    // A whole container as one read.
    void push_container(ptp::ContainerKind kind, uint16_t code, uint32_t tid, ptp::ByteView payload = {});
    void push_response(uint16_t code, uint32_t tid, std::vector<uint32_t> params = {});
    // Each part of `bytes` as its own read, cut at the given offsets.
    void push_split(const ptp::Bytes& bytes, std::vector<size_t> cuts);
};

class ScriptedPipe {
public:
    explicit ScriptedPipe(std::shared_ptr<PipeScript> script) : s_(std::move(script)) {}

    Status write(ptp::ByteView bytes, transport::milliseconds timeout);
    Result<size_t> read(std::span<uint8_t> buffer, transport::milliseconds timeout);
    Result<std::optional<ptp::Bytes>> read_interrupt(transport::milliseconds timeout);
    size_t max_packet_size() const { return s_->packet_size; }
    std::optional<uint16_t> vendor_id() const { return s_->vendor; }

private:
    std::shared_ptr<PipeScript> s_;
};

}  // namespace kiravo::testing
