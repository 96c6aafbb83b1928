/*
 * Stands in for the transport under a PTP session, answering commands and event polls from a
 * shared TransportScript. Both record the request before looking for an answer, so those that end
 * in an error are listed too.
 */
#include "scripted_transport.h"

#include "ptp/types.h"

namespace kiravo::testing {

std::vector<uint16_t> TransportScript::ops() const {
    std::vector<uint16_t> out;
    for (const auto& s : sent) out.push_back(s.command.op);
    return out;
}

Result<transport::Transport::Reply> ScriptedTransport::execute(const ptp::Command& command, const ptp::Bytes* data_out) {
    s_->sent.push_back({command, data_out ? std::optional<ptp::Bytes>(*data_out) : std::nullopt});
    // A handler wins over queued replies, and the fallback serves operations that have neither.
    TransportScript::Answer answer = s_->fallback;
    if (auto h = s_->handlers.find(command.op); h != s_->handlers.end()) {
        answer = h->second(command, data_out);
    } else if (auto r = s_->replies.find(command.op); r != s_->replies.end() && !r->second.empty()) {
        answer = r->second.front();
        // The last reply stays in the queue: with A and B queued, three calls get A, B, B.
        if (r->second.size() > 1) r->second.pop_front();
    }
    if (auto* e = std::get_if<Error>(&answer)) return *e;
    auto& reply = std::get<ScriptedReply>(answer);
    return Reply{ptp::Response{reply.code, reply.params}, reply.data};
}

Result<std::optional<ptp::Response>> ScriptedTransport::poll_event(transport::milliseconds timeout) {
    s_->poll_timeouts.push_back(timeout);
    // An exhausted queue means no event, returned at once; the time-out is only noted.
    if (s_->events.empty()) return std::optional<ptp::Response>();
    auto front = std::move(s_->events.front());
    s_->events.pop_front();
    if (auto* e = std::get_if<Error>(&front)) return *e;
    return std::get<std::optional<ptp::Response>>(std::move(front));
}

ptp::Bytes device_info_bytes(std::vector<uint16_t> ops, std::string manufacturer, std::string model,
                             uint32_t vendor_extension) {
    ptp::DeviceInfo info;
    info.standard_version = 100;
    info.vendor_extension_id = vendor_extension;
    info.operations_supported = std::move(ops);
    info.manufacturer = std::move(manufacturer);
    info.model = std::move(model);
    info.serial_number = "0001";
    return info.encode();
}

}  // namespace kiravo::testing
