// A transport answered from a table: each operation code maps to a queue of
// replies (the last one repeats), or to a function of the command. Every
// command and its outgoing data is recorded.
#pragma once

#include "transport/transport.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kiravo::testing {

struct ScriptedReply {
    uint16_t code = 0x2001;
    std::vector<uint32_t> params;
    ptp::Bytes data;
};

struct TransportScript {
    using Answer = std::variant<ScriptedReply, Error>;
    using Handler = std::function<Answer(const ptp::Command&, const ptp::Bytes* data_out)>;

    std::map<uint16_t, std::deque<Answer>> replies;
    std::map<uint16_t, Handler> handlers;
    std::deque<std::variant<std::optional<ptp::Response>, Error>> events;
    struct Sent {
        ptp::Command command;
        std::optional<ptp::Bytes> data_out;
    };
    std::vector<Sent> sent;
    std::vector<transport::milliseconds> poll_timeouts;
    std::optional<uint16_t> vendor;
    // Answer for operations not in the table.
    Answer fallback = ScriptedReply{0x2005, {}, {}};

    void on(uint16_t op, Answer answer) { replies[op].push_back(std::move(answer)); }
    void on(uint16_t op, Handler handler) { handlers[op] = std::move(handler); }
    void event(uint16_t code, std::vector<uint32_t> params = {}) {
        events.emplace_back(std::optional<ptp::Response>(ptp::Response{code, std::move(params)}));
    }
    std::vector<uint16_t> ops() const;
};

class ScriptedTransport final : public transport::Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<TransportScript> script) : s_(std::move(script)) {}
    Result<Reply> execute(const ptp::Command& command, const ptp::Bytes* data_out) override;
    Result<std::optional<ptp::Response>> poll_event(transport::milliseconds timeout) override;
    std::optional<uint16_t> usb_vendor_id() const override { return s_->vendor; }

private:
    std::shared_ptr<TransportScript> s_;
};

// DeviceInfo bytes of a plain camera that supports `ops`.
ptp::Bytes device_info_bytes(std::vector<uint16_t> ops = {}, std::string manufacturer = "Test",
                             std::string model = "Camera", uint32_t vendor_extension = 0);

}  // namespace kiravo::testing
