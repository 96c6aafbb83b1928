/*
 * Replays the reads and interrupts queued in a PipeScript and keeps what was written. The pipe
 * holds no state of its own, so a test can extend the script between calls. The time-outs passed
 * in are never waited out.
 */
#include "scripted_pipe.h"

#include <cstring>

namespace kiravo::testing {

void PipeScript::push_container(ptp::ContainerKind kind, uint16_t code, uint32_t tid, ptp::ByteView payload) {
    push_read(ptp::container::encode(kind, code, tid, payload));
}

void PipeScript::push_response(uint16_t code, uint32_t tid, std::vector<uint32_t> params) {
    push_read(ptp::container::encode_params(ptp::ContainerKind::Response, code, tid, params));
}

// Ten bytes with cuts {4, 4, 20} become reads of 4, 0 and 6 bytes: a repeated cut makes an empty
// read, and one past the end or before the last cut is skipped.
void PipeScript::push_split(const ptp::Bytes& bytes, std::vector<size_t> cuts) {
    size_t start = 0;
    cuts.push_back(bytes.size());
    for (size_t cut : cuts) {
        if (cut < start || cut > bytes.size()) continue;
        push_read(ptp::Bytes(bytes.begin() + start, bytes.begin() + cut));
        start = cut;
    }
}

Status ScriptedPipe::write(ptp::ByteView bytes, transport::milliseconds) {
    // A refused write is not recorded, so the count stands still and later writes fail too.
    if (s_->write_error && s_->writes.size() >= s_->write_error_after) return *s_->write_error;
    s_->writes.emplace_back(bytes.begin(), bytes.end());
    return {};
}

Result<size_t> ScriptedPipe::read(std::span<uint8_t> buffer, transport::milliseconds) {
    s_->read_sizes.push_back(buffer.size());
    if (s_->reads.empty()) return Error::timeout("bulk IN read");
    auto& front = s_->reads.front();
    if (auto* e = std::get_if<Error>(&front)) {
        // Copied before the pop, which destroys the entry `e` points into.
        Error err = *e;
        s_->reads.pop_front();
        return err;
    }
    auto& bytes = std::get<ptp::Bytes>(front);
    size_t n = std::min(bytes.size(), buffer.size());
    if (n) std::memcpy(buffer.data(), bytes.data(), n);
    // A 600-byte entry read into 512 bytes leaves 88 at the front for the next read.
    if (n < bytes.size()) bytes.erase(bytes.begin(), bytes.begin() + n);
    else s_->reads.pop_front();
    return n;
}

Result<std::optional<ptp::Bytes>> ScriptedPipe::read_interrupt(transport::milliseconds timeout) {
    s_->interrupt_timeouts.push_back(timeout);
    if (s_->interrupts.empty()) return std::optional<ptp::Bytes>();
    auto front = std::move(s_->interrupts.front());
    s_->interrupts.pop_front();
    if (auto* e = std::get_if<Error>(&front)) return *e;
    return std::get<std::optional<ptp::Bytes>>(std::move(front));
}

}  // namespace kiravo::testing
