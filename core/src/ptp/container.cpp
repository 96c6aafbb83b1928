/*
 * Turns PTP messages into length-prefixed little-endian byte containers and back. Outgoing
 * parameters are first packed into a payload, which the general encoder puts behind the 12-byte
 * header. Incoming bytes are taken apart in two steps, header first and then parameters. The
 * functions share no state.
 */
#include "ptp/container.h"

#include <cstring>

namespace kiravo::ptp::container {

namespace {
void put_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put_u32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

Bytes encode(ContainerKind kind, uint16_t code, uint32_t transaction_id, ByteView payload) {
    Bytes out(kHeaderSize + payload.size());
    // The length counts the header too: two parameters make 8 payload bytes and a length of 20.
    put_u32(out.data(), uint32_t(out.size()));
    put_u16(out.data() + 4, uint16_t(kind));
    put_u16(out.data() + 6, code);
    put_u32(out.data() + 8, transaction_id);
    if (!payload.empty()) std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
    return out;
}

Bytes encode_params(ContainerKind kind, uint16_t code, uint32_t transaction_id, std::span<const uint32_t> params) {
    Bytes payload(params.size() * 4);
    for (size_t i = 0; i < params.size(); ++i) put_u32(payload.data() + 4 * i, params[i]);
    return encode(kind, code, transaction_id, payload);
}

std::vector<uint32_t> decode_params(ByteView payload) {
    std::vector<uint32_t> out;
    // One to three bytes left over at the end are ignored: a 10-byte payload gives two values.
    for (size_t i = 0; i + 4 <= payload.size() && out.size() < 5; i += 4) out.push_back(get_u32(payload.data() + i));
    return out;
}

ContainerHeader read_header(ByteView b) {
    ContainerHeader h;
    h.length = get_u32(b.data());
    h.kind = uint16_t(b[4] | b[5] << 8);
    h.code = uint16_t(b[6] | b[7] << 8);
    h.transaction_id = get_u32(b.data() + 8);
    return h;
}

}  // namespace kiravo::ptp::container
