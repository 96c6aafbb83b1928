/*
 * Checks the framing of PTP containers: a 12-byte little-endian header with length, kind, code and
 * transaction id, followed by a payload of raw bytes or 32-bit parameters.
 */
#include "ptp/container.h"

#include <gtest/gtest.h>

namespace kiravo::ptp {
namespace {

TEST(Container, OpenSessionCommandEncodesAsOnTheWire) {
    const uint32_t params[] = {1};
    EXPECT_EQ(container::encode_params(ContainerKind::Command, 0x1002, 0, params),
              (Bytes{0x10, 0, 0, 0, 0x01, 0, 0x02, 0x10, 0, 0, 0, 0, 0x01, 0, 0, 0}));
}

TEST(Container, EncodeHasTheExactSizeAndAHeaderThatReadsBack) {
    Bytes payload = {9, 8, 7};
    Bytes c = container::encode(ContainerKind::Data, 0x1009, 0xA1B2C3D4, payload);
    ASSERT_EQ(c.size(), 15u);
    ContainerHeader h = container::read_header(c);
    EXPECT_EQ(h.length, 15u);
    EXPECT_EQ(h.kind, 2);
    EXPECT_EQ(h.code, 0x1009);
    EXPECT_EQ(h.transaction_id, 0xA1B2C3D4u);
    EXPECT_EQ(Bytes(c.begin() + 12, c.end()), payload);
    EXPECT_EQ(container::encode(ContainerKind::Data, 1, 1, {}).size(), 12u);
}

TEST(Container, DecodeParamsTakesAtMostFiveWholeValues) {
    struct Case {
        size_t bytes;
        size_t params;
    };
    // 22 bytes hold five whole values and two loose bytes, which are dropped; 24 bytes would hold
    // six, but decoding stops at five. As byte i is i + 1, the fifth value starts at byte 16 and
    // reads as 0x14131211.
    for (Case c : {Case{0, 0}, Case{3, 0}, Case{4, 1}, Case{7, 1}, Case{8, 2}, Case{20, 5}, Case{22, 5}, Case{24, 5}}) {
        SCOPED_TRACE(c.bytes);
        Bytes payload(c.bytes);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i + 1);
        auto params = container::decode_params(payload);
        ASSERT_EQ(params.size(), c.params);
        if (!params.empty()) { EXPECT_EQ(params[0], 0x04030201u); }
        if (params.size() == 5) { EXPECT_EQ(params[4], 0x14131211u); }
    }
}

}  // namespace
}  // namespace kiravo::ptp
