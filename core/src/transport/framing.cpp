/*
 * Sizes the bulk reads, finds the next believable header after a failure, decodes interrupt
 * packets and keeps the receive buffer for PtpUsb. The transport asks for a tail, reads into it,
 * commits what arrived and consumes each container once handled. Pointers got from data() last
 * only until the next tail() or consume(), since either may move or free the bytes.
 */
#include "transport/framing.h"

#include <cstring>

namespace kiravo::transport::framing {

namespace {
size_t round_up(size_t n, size_t p) { return (n + p - 1) / p * p; }
}  // namespace

size_t header_read_size(size_t packet_size) {
    size_t p = packet_size == 0 ? 1 : packet_size;
    return round_up(kMaxRead, p);
}

size_t body_read_size(size_t missing, size_t packet_size) {
    size_t p = packet_size == 0 ? 1 : packet_size;
    // The outer max keeps the size at one packet even when nothing is missing. With 512-byte
    // packets, 100 missing bytes give 512 and 600 give 1024.
    return std::max(round_up(std::min(missing, kMaxRead), p), p);
}

size_t stale_prefix(ptp::ByteView held, uint32_t tid) {
    auto starts_container = [&](size_t at) {
        ptp::ContainerHeader h = ptp::container::read_header(held.subspan(at, ptp::kHeaderSize));
        bool kind = h.kind == uint16_t(ptp::ContainerKind::Data) || h.kind == uint16_t(ptp::ContainerKind::Response);
        return kind && h.transaction_id == tid && h.length >= ptp::kHeaderSize && h.length != 0xFFFFFFFF;
    };
    size_t at = 0;
    while (at + ptp::kHeaderSize <= held.size() && !starts_container(at)) ++at;
    // With 20 bytes held and no header among them the scan stops at 9, because 9 + 12 passes the
    // end.
    return at;
}

Result<std::optional<ptp::Response>> parse_event(ptp::ByteView packet) {
    if (packet.size() < ptp::kHeaderSize) return std::optional<ptp::Response>();
    ptp::ContainerHeader h = ptp::container::read_header(packet);
    if (h.length < ptp::kHeaderSize) return Error::protocol(fmt::format("invalid container length {}", h.length));
    if (h.kind != uint16_t(ptp::ContainerKind::Event)) return std::optional<ptp::Response>();
    // A stated length beyond the packet is cut to what arrived.
    size_t end = std::min<size_t>(h.length, packet.size());
    return std::optional<ptp::Response>(
        ptp::Response{h.code, ptp::container::decode_params(packet.subspan(ptp::kHeaderSize, end - ptp::kHeaderSize))});
}

std::span<uint8_t> RxBuffer::tail(size_t n, size_t total) {
    if (cap_ - end_ < n) {
        size_t held = size();
        if (begin_ > 0 && cap_ - held >= n && held <= cap_ / 2) {
            // Enough room once the consumed front is dropped.
            std::memmove(buf_.get(), buf_.get() + begin_, held);
        } else {
            size_t needed = held + n;
            size_t cap = std::max(cap_ * 2, needed);
            if (total > 0) {
                // With a full 1 MiB buffer, another 1 MiB wanted and a total of 10 MiB, doubling
                // gives 2 MiB and this raises it to 10 MiB.
                cap = std::max(cap, std::min(total, held + kMaxReadAhead));
                cap = std::min(cap, std::max(total, needed));
            }
            std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
            if (held) std::memcpy(grown.get(), buf_.get() + begin_, held);
            buf_ = std::move(grown);
            cap_ = cap;
        }
        begin_ = 0;
        end_ = held;
    }
    return {buf_.get() + end_, cap_ - end_};
}

void RxBuffer::consume(size_t n) {
    begin_ += std::min(n, size());
    if (begin_ == end_) {
        begin_ = end_ = 0;
        // Do not hold on to the memory of a large object between transactions.
        if (cap_ > 4 * kMaxRead) {
            buf_.reset();
            cap_ = 0;
        }
    }
}

}  // namespace kiravo::transport::framing
