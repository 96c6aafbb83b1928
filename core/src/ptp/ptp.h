// The open PTP session with one camera: owns the transport and the camera's
// DeviceInfo, and offers the transactions every driver uses.
#pragma once

#include "ptp/types.h"
#include "transport/transport.h"

#include <memory>
#include <utility>

namespace kiravo::ptp {

namespace op {
inline constexpr uint16_t GetDeviceInfo = 0x1001;
inline constexpr uint16_t OpenSession = 0x1002;
inline constexpr uint16_t CloseSession = 0x1003;
inline constexpr uint16_t GetStorageIDs = 0x1004;
inline constexpr uint16_t GetStorageInfo = 0x1005;
inline constexpr uint16_t GetNumObjects = 0x1006;
inline constexpr uint16_t GetObjectHandles = 0x1007;
inline constexpr uint16_t GetObjectInfo = 0x1008;
inline constexpr uint16_t GetObject = 0x1009;
inline constexpr uint16_t GetThumb = 0x100A;
inline constexpr uint16_t DeleteObject = 0x100B;
inline constexpr uint16_t InitiateCapture = 0x100E;
inline constexpr uint16_t GetDevicePropDesc = 0x1014;
inline constexpr uint16_t GetDevicePropValue = 0x1015;
inline constexpr uint16_t SetDevicePropValue = 0x1016;
inline constexpr uint16_t GetPartialObject = 0x101B;
}  // namespace op

namespace rc {
inline constexpr uint16_t OK = 0x2001;
inline constexpr uint16_t GeneralError = 0x2002;
inline constexpr uint16_t SessionNotOpen = 0x2003;
inline constexpr uint16_t InvalidTransactionID = 0x2004;
inline constexpr uint16_t OperationNotSupported = 0x2005;
inline constexpr uint16_t ParameterNotSupported = 0x2006;
inline constexpr uint16_t InvalidObjectHandle = 0x2009;
inline constexpr uint16_t DevicePropNotSupported = 0x200A;
inline constexpr uint16_t StorageFull = 0x200C;
inline constexpr uint16_t AccessDenied = 0x200F;
inline constexpr uint16_t DeviceBusy = 0x2019;
inline constexpr uint16_t InvalidDevicePropValue = 0x201C;
inline constexpr uint16_t InvalidParameter = 0x201D;
inline constexpr uint16_t SessionAlreadyOpen = 0x201E;
}  // namespace rc

namespace event {
inline constexpr uint16_t ObjectAdded = 0x4002;
inline constexpr uint16_t DevicePropChanged = 0x4006;
inline constexpr uint16_t CaptureComplete = 0x400D;
}  // namespace event

// The fixed name of a response code ("Unknown response" for codes not listed).
std::string_view response_name(uint16_t code);

inline constexpr uint32_t kChunkSize = 4 * 1024 * 1024;

class Ptp {
public:
    // Opens the session (id 1). On failure the transport is released.
    static Result<Ptp> open(transport::TransportPtr transport);

    Ptp(Ptp&&) = default;
    Ptp& operator=(Ptp&&) = default;

    const DeviceInfo& device_info() const { return device_info_; }
    transport::Transport& transport() { return *transport_; }

    // One transaction; the response code is not judged.
    Result<transport::Transport::Reply> raw(uint16_t op, std::vector<uint32_t> params, const Bytes* data_out = nullptr);
    // A transaction whose response must be OK; the incoming data is dropped.
    Result<Response> request(uint16_t op, std::vector<uint32_t> params);
    // The same, keeping the data phase.
    Result<transport::Transport::Reply> request_in(uint16_t op, std::vector<uint32_t> params);

    Result<DevicePropDesc> get_prop_desc(uint16_t code);
    Status set_prop_value(uint16_t code, uint16_t datatype, const PropValue& value);
    Result<ObjectInfo> get_object_info(uint32_t handle);
    // The whole object in chunks of at most 4 MiB. A camera that stops
    // sending before `size` bytes fails the download with a Protocol error.
    Result<Bytes> get_object_chunked(uint32_t handle, uint32_t size);

private:
    Ptp(transport::TransportPtr transport, DeviceInfo info)
        : transport_(std::move(transport)), device_info_(std::move(info)) {}

    transport::TransportPtr transport_;
    DeviceInfo device_info_;
};

}  // namespace kiravo::ptp
