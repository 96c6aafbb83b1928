// PTP transactions framed as the USB still-image class frames them, over any
// byte pipe: every phase is one container on the bulk pipes, events arrive on
// the interrupt pipe. The same code runs over USB and over the simulator.
#pragma once

#include "log.h"
#include "ptp/container.h"
#include "transport/transport.h"

#include <cerrno>
#include <concepts>
#include <memory>
#include <new>
#include <span>

namespace kiravo::transport {

// The byte-pipe contract under the framing layer.
//   write(bytes, timeout)      sends one whole container on bulk OUT
//   read(buffer, timeout)      one bulk IN read into buffer (its size is a
//                              multiple of max_packet_size); returns the byte
//                              count, 0 for a zero-length packet
//   read_interrupt(timeout)    one interrupt packet, none on time-out
template <class P>
concept BulkPipe = requires(P p, const P cp, ptp::ByteView bytes, std::span<uint8_t> buffer, milliseconds t) {
    { p.write(bytes, t) } -> std::same_as<Status>;
    { p.read(buffer, t) } -> std::same_as<Result<size_t>>;
    { p.read_interrupt(t) } -> std::same_as<Result<std::optional<ptp::Bytes>>>;
    { cp.max_packet_size() } -> std::convertible_to<size_t>;
    { cp.vendor_id() } -> std::same_as<std::optional<uint16_t>>;
};

namespace framing {

inline constexpr milliseconds kCommandTimeout{5000};
inline constexpr milliseconds kDataOutTimeout{30000};
inline constexpr milliseconds kReadTimeout{30000};
inline constexpr size_t kMaxRead = 1024 * 1024;
// A babbling device cannot keep one transaction going for ever.
inline constexpr int kMaxStrayContainers = 64;
// A container's stated length sizes the receive buffer at most this far
// beyond the bytes that have arrived.
inline constexpr size_t kMaxReadAhead = 32 * 1024 * 1024;

// While resynchronising, stale bytes are skipped up to this many per
// transaction (more than any object a camera holds).
inline constexpr uint64_t kMaxResyncSkip = uint64_t(4) << 30;

// Read size while fewer than 12 bytes are held.
size_t header_read_size(size_t packet_size);
// Read size while `missing` body bytes are outstanding.
size_t body_read_size(size_t missing, size_t packet_size);
// After a failed transaction: how many leading bytes of `held` (at least 12)
// cannot begin a container of transaction `tid` (a data or response
// container carrying that id, with a sound length) and are to be skipped.
// 0 when such a header starts at once; the last 11 bytes are never skipped
// as they may begin one.
size_t stale_prefix(ptp::ByteView held, uint32_t tid);
// One interrupt packet as an event (none for short or non-event packets).
Result<std::optional<ptp::Response>> parse_event(ptp::ByteView packet);

// Bytes read from the bulk IN pipe and not yet consumed. Grows as bytes
// arrive (geometrically) and never zero-fills what a read will overwrite.
class RxBuffer {
public:
    size_t size() const { return end_ - begin_; }
    const uint8_t* data() const { return buf_.get() + begin_; }
    // A writable tail of at least n bytes; throws std::bad_alloc. `total`,
    // when known, is what the current container needs held in all: growth
    // then goes up to it at once (at most kMaxReadAhead beyond what is held)
    // and never past it, so a large object is not copied at every doubling.
    std::span<uint8_t> tail(size_t n, size_t total = 0);
    void commit(size_t n) { end_ += n; }
    void consume(size_t n);
    void clear() { begin_ = end_ = 0; }

private:
    std::unique_ptr<uint8_t[]> buf_;
    size_t cap_ = 0, begin_ = 0, end_ = 0;
};

}  // namespace framing

template <BulkPipe Pipe>
class PtpUsb final : public Transport {
public:
    explicit PtpUsb(Pipe pipe) : pipe_(std::move(pipe)) {}

    Pipe& pipe() { return pipe_; }

    // Starts over on `pipe` as a link made new would (no transaction before
    // it, nothing held, nothing to resynchronise) but keeps the receive
    // buffer's memory. For many short links in a row: the framing's fuzz
    // target runs one per input, and the megabyte of a new buffer for each
    // cost more than the parsing.
    void restart(Pipe pipe) {
        pipe_ = std::move(pipe);
        rx_.clear();
        tid_ = 0;
        resyncing_ = false;
    }

    Result<Reply> execute(const ptp::Command& command, const ptp::Bytes* data_out) override {
        Result<Reply> reply = Error::io_errno(ENOMEM);
        try {
            reply = run(command, data_out);
        } catch (const std::bad_alloc&) {
        }
        if (reply.ok()) {
            resyncing_ = false;
        } else {
            // What is held belongs to the failed exchange (a container cut
            // off by a time-out, or one whose length was wrong) and would
            // swallow the next transaction's answer: drop it, and until a
            // transaction succeeds trust only headers of the transaction at
            // hand.
            rx_.clear();
            resyncing_ = true;
        }
        return reply;
    }

    Result<std::optional<ptp::Response>> poll_event(milliseconds timeout) override {
        KIRAVO_TRY(std::optional<ptp::Bytes> packet, pipe_.read_interrupt(timeout));
        if (!packet) return std::optional<ptp::Response>();
        return framing::parse_event(*packet);
    }

    std::optional<uint16_t> usb_vendor_id() const override { return pipe_.vendor_id(); }

private:
    size_t packet_size() const {
        size_t p = pipe_.max_packet_size();
        return p == 0 ? 1 : p;
    }

    Result<size_t> read_into_rx(size_t want, size_t total = 0) {
        std::span<uint8_t> tail = rx_.tail(want, total);
        KIRAVO_TRY(size_t n, pipe_.read(tail.first(want), framing::kReadTimeout));
        rx_.commit(std::min(n, want));
        return n;
    }

    Result<Reply> run(const ptp::Command& command, const ptp::Bytes* data_out) {
        using ptp::ContainerKind;
        tid_ = command.op == 0x1002 ? 0 : tid_ + 1;
        const uint32_t tid = tid_;

        ptp::Bytes cmd = ptp::container::encode_params(ContainerKind::Command, command.op, tid, command.params);
        KIRAVO_CHECK(pipe_.write(cmd, framing::kCommandTimeout));
        if (data_out) {
            ptp::Bytes data = ptp::container::encode(ContainerKind::Data, command.op, tid, *data_out);
            KIRAVO_CHECK(pipe_.write(data, framing::kDataOutTimeout));
        }

        ptp::Bytes incoming;
        bool have_data = false;
        int strays = 0;
        uint64_t skipped = 0;
        for (;;) {
            int empty_reads = 0;
            while (rx_.size() < ptp::kHeaderSize) {
                KIRAVO_TRY(size_t n, read_into_rx(framing::header_read_size(packet_size())));
                if (n == 0) {
                    if (empty_reads == 4) return Error::protocol("device keeps sending empty packets");
                    ++empty_reads;
                }
            }
            if (resyncing_) {
                size_t stale = framing::stale_prefix({rx_.data(), rx_.size()}, tid);
                if (stale > 0) {
                    rx_.consume(stale);
                    skipped += stale;
                    if (skipped > framing::kMaxResyncSkip)
                        return Error::protocol(fmt::format("no answer to transaction {} in {} bytes", tid, skipped));
                    continue;
                }
                if (skipped > 0) {
                    log::warn(log::target::framing, "skipped {} stale bytes before transaction {}", skipped, tid);
                    skipped = 0;
                }
            }
            ptp::ContainerHeader h = ptp::container::read_header({rx_.data(), ptp::kHeaderSize});
            if (h.length < ptp::kHeaderSize) {
                // Nothing after a broken header can be trusted: start the next
                // transaction clean.
                rx_.clear();
                return Error::protocol(fmt::format("invalid container length {}", h.length));
            }
            if (h.length == 0xFFFFFFFF) {
                rx_.clear();
                return Error::unsupported("objects larger than 4 GiB");
            }
            while (rx_.size() < h.length) {
                // The last read may ask for up to a packet more than is missing.
                KIRAVO_TRY(size_t n, read_into_rx(framing::body_read_size(h.length - rx_.size(), packet_size()),
                                                  size_t(h.length) + packet_size()));
                if (n == 0 && ++empty_reads > 4) return Error::protocol("data phase ended early");
            }
            const uint8_t* payload = rx_.data() + ptp::kHeaderSize;
            size_t payload_size = h.length - ptp::kHeaderSize;

            if (h.kind == uint16_t(ContainerKind::Data)) {
                // A later data container replaces an earlier one; the replaced
                // one counts as discarded, so endless data cannot hold us here.
                if (have_data && ++strays > framing::kMaxStrayContainers) {
                    rx_.consume(h.length);
                    return too_many_strays();
                }
                incoming.assign(payload, payload + payload_size);
                have_data = true;
                rx_.consume(h.length);
                continue;
            }
            if (h.kind == uint16_t(ContainerKind::Response) && h.transaction_id == tid) {
                Reply reply{ptp::Response{h.code, ptp::container::decode_params({payload, payload_size})},
                            std::move(incoming)};
                rx_.consume(h.length);
                return reply;
            }
            if (h.kind == uint16_t(ContainerKind::Response))
                log::warn(log::target::framing, "discarding response for transaction {} (expected {})", h.transaction_id, tid);
            else
                log::warn(log::target::framing, "unexpected container type {} on bulk pipe", h.kind);
            rx_.consume(h.length);
            if (++strays > framing::kMaxStrayContainers) return too_many_strays();
        }
    }

    static Error too_many_strays() {
        return Error::protocol(fmt::format("device sent more than {} unexpected containers in one transaction",
                                           framing::kMaxStrayContainers));
    }

    Pipe pipe_;
    framing::RxBuffer rx_;
    uint32_t tid_ = 0;
    // Set by a failed transaction, cleared by the next one that succeeds.
    bool resyncing_ = false;
};

}  // namespace kiravo::transport
