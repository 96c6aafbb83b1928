// The PTP container: the 12-byte header (length, kind, code, transaction id)
// and its payload; one container carries one phase on the wire.
#pragma once

#include "ptp/data.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kiravo::ptp {

enum class ContainerKind : uint16_t { Command = 1, Data = 2, Response = 3, Event = 4 };

inline constexpr size_t kHeaderSize = 12;

struct ContainerHeader {
    uint32_t length = 0;
    uint16_t kind = 0;
    uint16_t code = 0;
    uint32_t transaction_id = 0;
};

namespace container {

Bytes encode(ContainerKind kind, uint16_t code, uint32_t transaction_id, ByteView payload);
Bytes encode_params(ContainerKind kind, uint16_t code, uint32_t transaction_id, std::span<const uint32_t> params);
// At most the first five whole little-endian u32 of the payload.
std::vector<uint32_t> decode_params(ByteView payload);
// Reads the header from at least 12 bytes.
ContainerHeader read_header(ByteView bytes);

}  // namespace container
}  // namespace kiravo::ptp
