// The Canon EOS extension of PTP: operation, response, event record,
// viewfinder record and property codes, as both the Canon EOS driver and the
// simulated Canon EOS camera speak them.
#pragma once

#include <cstdint>

namespace kiravo::ptp::eos {

namespace op {
inline constexpr uint16_t RemoteRelease = 0x910F;       // one-step release
inline constexpr uint16_t SetDevicePropValue = 0x9110;  // data: u32 size, u32 code, u32 value
inline constexpr uint16_t SetRemoteMode = 0x9114;       // 1 on, 0 off
inline constexpr uint16_t SetEventMode = 0x9115;        // 1 on, 0 off
inline constexpr uint16_t GetEvent = 0x9116;            // in: event records
inline constexpr uint16_t TransferComplete = 0x9117;    // P1: the handle fetched
inline constexpr uint16_t RequestInfoGroups = 0x911A;
inline constexpr uint16_t RemoteReleaseOn = 0x9128;     // P1: release mode, bit 1 the full press
inline constexpr uint16_t RemoteReleaseOff = 0x9129;
inline constexpr uint16_t GetViewFinderData = 0x9153;   // in: viewfinder records
}  // namespace op

namespace rc {
inline constexpr uint16_t FocusFailed = 0xA009;
inline constexpr uint16_t NotReady = 0xA102;
}  // namespace rc

// Event record types of the GetEvent stream.
namespace record {
inline constexpr uint32_t ObjectAdded = 0xC181;
inline constexpr uint32_t TransferRequest = 0xC186;
inline constexpr uint32_t PropValue = 0xC189;
inline constexpr uint32_t AllowedValues = 0xC18A;
inline constexpr uint32_t ObjectAdded64 = 0xC1A7;  // the size is 64 bits wide
inline constexpr uint32_t TransferRequest2 = 0xC1A9;
inline constexpr uint32_t ObjectAddedShort = 0xC1B8;  // later bodies: no name
}  // namespace record

// Viewfinder record types that carry a JPEG frame.
namespace viewfinder {
inline constexpr uint32_t Jpeg = 0x01;      // most bodies
inline constexpr uint32_t JpegAlt = 0x11;   // most bodies too
inline constexpr uint32_t JpegLater = 0x0B; // later bodies
}  // namespace viewfinder

namespace prop {
inline constexpr uint16_t Aperture = 0xD101;
inline constexpr uint16_t ShutterSpeed = 0xD102;
inline constexpr uint16_t Iso = 0xD103;
inline constexpr uint16_t ExposureCompensation = 0xD104;
inline constexpr uint16_t ExposureMode = 0xD105;
inline constexpr uint16_t WhiteBalance = 0xD109;
inline constexpr uint16_t Battery = 0xD111;
inline constexpr uint16_t HostMode = 0xD11C;        // 4 while tethered, 2 to hand the body back
inline constexpr uint16_t LiveViewOutput = 0xD1B0;  // 2 to the computer, 0 off
}  // namespace prop

}  // namespace kiravo::ptp::eos
