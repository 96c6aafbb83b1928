// The framing receive path over arbitrary device bytes. The input is cut into
// bulk reads and answers a few transactions in a row (bytes left in the
// receive buffer carry over, as they do on a real link); its tail is also one
// interrupt packet.
//
// Input layout: byte 0 picks the packet size, byte 1 the number and kind of
// transactions; then reads, each introduced by one byte h: 0 an empty read,
// 0xFF a failed read, 0xFE a little-endian u16 length follows, else h itself is
// the length of the read.
#include "fuzz_support.h"
#include "log.h"
#include "ptp/container.h"
#include "scripted_pipe.h"
#include "transport/framing.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace kiravo;

namespace {

struct Op {
    uint16_t code;
    std::vector<uint32_t> params;
    bool data_out;
};

const Op kOps[] = {
    {0x1001, {}, false},               // GetDeviceInfo
    {0x1002, {1}, false},              // OpenSession: resets the transaction id
    {0x1009, {0x10001}, false},        // GetObject
    {0x1016, {0x5001}, true},          // SetDevicePropValue with data out
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The warning lines of discarded containers would cost more than the parsing.
    static const bool quiet = (log::configure("off", "never"), true);
    (void)quiet;
    if (size < 2) return 0;
    static const size_t kPacketSizes[] = {512, 64, 1, 0};
    auto script = std::make_shared<testing::PipeScript>();
    script->packet_size = kPacketSizes[data[0] & 3];
    const int transactions = (data[1] & 3) + 1;
    const uint8_t op_bits = data[1] >> 2;

    size_t pos = 2;
    while (pos < size) {
        uint8_t h = data[pos++];
        if (h == 0) {
            script->push_empty();
            continue;
        }
        if (h == 0xFF) {
            script->push_error(Error::timeout("bulk IN read"));
            continue;
        }
        size_t len = h;
        if (h == 0xFE) {
            if (size - pos < 2) break;
            len = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
            pos += 2;
        }
        len = std::min(len, size - pos);
        script->push_read(ptp::Bytes(data + pos, data + pos + len));
        pos += len;
    }
    size_t tail = std::min<size_t>(size - 2, 64);
    script->interrupts.emplace_back(std::optional<ptp::Bytes>(ptp::Bytes(data + size - tail, data + size)));

    // One link for every input, started over on each input's pipe: a new
    // link makes its megabyte receive buffer anew, which cost more than the
    // parsing (a few hundred inputs a second).
    static transport::PtpUsb<testing::ScriptedPipe> link{
        testing::ScriptedPipe(std::make_shared<testing::PipeScript>())};
    link.restart(testing::ScriptedPipe(script));
    uint32_t expected_tid = 0;
    ptp::Bytes out_data = {0x01, 0x02};
    for (int t = 0; t < transactions; ++t) {
        const Op& op = kOps[(op_bits >> (2 * t)) & 3];
        expected_tid = op.code == 0x1002 ? 0 : expected_tid + 1;
        size_t writes_before = script->writes.size();
        auto reply = link.execute(ptp::Command{op.code, op.params}, op.data_out ? &out_data : nullptr);

        fuzz::require(script->writes.size() == writes_before + (op.data_out ? 2 : 1), "one write per phase");
        auto cmd = ptp::container::read_header(script->writes[writes_before]);
        fuzz::require(cmd.kind == 1 && cmd.code == op.code && cmd.transaction_id == expected_tid,
                      "command container carries the transaction id");
        if (reply.ok()) {
            fuzz::require(reply->data.size() <= size, "data no larger than what arrived");
            fuzz::require(reply->response.params.size() <= 5, "at most five parameters");
        } else {
            const Error& e = reply.error();
            fuzz::require(e.is(Error::Kind::Protocol) || e.is(Error::Kind::Unsupported) || e.is(Error::Kind::Timeout),
                          "only framing errors and the pipe's own");
        }
    }
    for (size_t n : script->read_sizes) {
        size_t p = script->packet_size == 0 ? 1 : script->packet_size;
        fuzz::require(n > 0 && n % p == 0 && n <= 1024 * 1024 + p, "read sizes are whole packets up to 1 MiB");
    }

    auto event = link.poll_event(transport::milliseconds(10));
    if (event.ok() && event->has_value()) fuzz::require((*event)->params.size() <= 5, "at most five event parameters");
    return 0;
}
