/*
 * Runs PTP operations over a transport: opens a session, sends requests and turns replies into
 * parsed values or errors. After the first device query, operations pass through one traced call
 * that hands back whatever response code arrives; the layers above it turn a code other than OK
 * into an error, and the property and object calls build on these. Opening comes first, as it
 * creates the object that holds the transport and the device info.
 */
#include "ptp/ptp.h"

#include "log.h"

#include <cerrno>
#include <new>

namespace kiravo {

Error ptp_error(uint16_t op, uint16_t code) { return Error::make_ptp(op, code, ptp::response_name(code)); }

namespace ptp {

namespace {

// A camera states its object sizes itself; never reserve more than this up
// front, the buffer grows as the bytes really arrive.
constexpr size_t kMaxUpfrontReserve = 32u * 1024 * 1024;

std::string hex_list(const std::vector<uint32_t>& params) {
    std::string out = "[";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("{:x}", params[i]);
    }
    return out + "]";
}

}  // namespace

// The views point at string literals, so a name stays valid for good. Makers' own codes are
// matched by number alone, hence the make in their text.
std::string_view response_name(uint16_t code) {
    switch (code) {
    case 0x2001: return "OK";
    case 0x2002: return "General error";
    case 0x2003: return "Session not open";
    case 0x2004: return "Invalid transaction ID";
    case 0x2005: return "Operation not supported";
    case 0x2006: return "Parameter not supported";
    case 0x2007: return "Incomplete transfer";
    case 0x2008: return "Invalid storage ID";
    case 0x2009: return "Invalid object handle";
    case 0x200A: return "Device property not supported";
    case 0x200B: return "Invalid object format code";
    case 0x200C: return "Storage full";
    case 0x200D: return "Object write-protected";
    case 0x200E: return "Storage read-only";
    case 0x200F: return "Access denied";
    case 0x2010: return "No thumbnail present";
    case 0x2013: return "Storage not available";
    case 0x2018: return "Capture already terminated";
    case 0x2019: return "Device busy";
    case 0x201C: return "Invalid device property value";
    case 0x201D: return "Invalid parameter";
    case 0x201E: return "Session already open";
    case 0x201F: return "Transaction cancelled";
    case 0xA00B: return "Not in live view (Nikon)";
    case 0xA102: return "Not ready (Canon)";
    default: return "Unknown response";
    }
}

Result<Ptp> Ptp::open(transport::TransportPtr transport) {
    // The first GetDeviceInfo goes straight to the transport, untraced.
    KIRAVO_TRY(auto first, transport->execute(Command{op::GetDeviceInfo, {}}, nullptr));
    if (first.response.code != rc::OK) return ptp_error(op::GetDeviceInfo, first.response.code);
    KIRAVO_TRY(DeviceInfo info, DeviceInfo::parse(first.data));

    Ptp ptp(std::move(transport), std::move(info));
    // Uses raw rather than request, because the already-open code has to be seen here and not come
    // back as an error.
    KIRAVO_TRY(auto opened, ptp.raw(op::OpenSession, {1}));
    if (opened.response.code == rc::SessionAlreadyOpen) {
        // A session left open by an earlier program: close it (whatever the
        // camera answers) and open ours.
        (void)ptp.raw(op::CloseSession, {});
        KIRAVO_CHECK(ptp.request(op::OpenSession, {1}));
    } else if (opened.response.code != rc::OK) {
        return ptp_error(op::OpenSession, opened.response.code);
    }

    // Cameras may report more operations and properties inside a session.
    if (auto again = ptp.request_in(op::GetDeviceInfo, {}); again.ok()) {
        // The info from before the session is replaced only when the second query both succeeds
        // and parses; otherwise it stays and opening still succeeds.
        if (auto parsed = DeviceInfo::parse(again->data); parsed.ok()) ptp.device_info_ = std::move(parsed).value();
    }
    return ptp;
}

// Fails only when the transport does; the camera's response code, good or bad, is left to the
// caller to judge.
Result<transport::Transport::Reply> Ptp::raw(uint16_t op, std::vector<uint32_t> params, const Bytes* data_out) {
    bool tracing = log::enabled(log::target::ptp, log::Level::Trace);
    // hex_list builds a string, so it runs only while tracing, and it must run before params is
    // moved into the Command.
    if (tracing) log::trace(log::target::ptp, "PTP 0x{:04x} {}", op, hex_list(params));
    KIRAVO_TRY(auto reply, transport_->execute(Command{op, std::move(params)}, data_out));
    if (tracing) log::trace(log::target::ptp, "  -> 0x{:04x} ({} bytes)", reply.response.code, reply.data.size());
    return reply;
}

Result<Response> Ptp::request(uint16_t op, std::vector<uint32_t> params) {
    KIRAVO_TRY(auto reply, raw(op, std::move(params)));
    if (reply.response.code != rc::OK) return ptp_error(op, reply.response.code);
    return std::move(reply.response);
}

Result<transport::Transport::Reply> Ptp::request_in(uint16_t op, std::vector<uint32_t> params) {
    KIRAVO_TRY(auto reply, raw(op, std::move(params)));
    if (reply.response.code != rc::OK) return ptp_error(op, reply.response.code);
    return reply;
}

Result<DevicePropDesc> Ptp::get_prop_desc(uint16_t code) {
    KIRAVO_TRY(auto reply, request_in(op::GetDevicePropDesc, {code}));
    Reader r(reply.data);
    return DevicePropDesc::read(r, false);
}

Status Ptp::set_prop_value(uint16_t code, uint16_t datatype, const PropValue& value) {
    Writer w;
    // A value of the wrong kind for the data type fails here, before anything goes to the camera.
    KIRAVO_CHECK(w.value(datatype, value));
    Bytes data = w.take();
    KIRAVO_TRY(auto reply, raw(op::SetDevicePropValue, {code}, &data));
    if (reply.response.code != rc::OK) return ptp_error(op::SetDevicePropValue, reply.response.code);
    return {};
}

Result<ObjectInfo> Ptp::get_object_info(uint32_t handle) {
    KIRAVO_TRY(auto reply, request_in(op::GetObjectInfo, {handle}));
    return ObjectInfo::parse(reply.data);
}

// Fetches the object in pieces of at most kChunkSize, each request starting at the number of bytes
// received so far. A failed request drops what was gathered, and size 0 gives an empty result
// without asking the camera.
Result<Bytes> Ptp::get_object_chunked(uint32_t handle, uint32_t size) {
    Bytes out;
    if (size == 0) return out;
    try {
        out.reserve(std::min<size_t>(size, kMaxUpfrontReserve));
        uint32_t received = 0;
        while (received < size) {
            uint32_t count = std::min<uint32_t>(size - received, kChunkSize);
            KIRAVO_TRY(auto reply, request_in(op::GetPartialObject, {handle, received, count}));
            // An empty reply would leave received unchanged, and the loop would never end.
            if (reply.data.empty()) {
                return Error::protocol(
                    fmt::format("object 0x{:08x} ended early: {} of {} bytes received", handle, received, size));
            }
            // A camera may send more than asked for; keep only what belongs to the object.
            size_t take = std::min<size_t>(reply.data.size(), size_t(size) - received);
            // When the first reply is exactly the whole object, its buffer is moved out instead of
            // being copied.
            if (out.empty() && take == reply.data.size() && take == size) return std::move(reply.data);
            out.insert(out.end(), reply.data.begin(), reply.data.begin() + take);
            received += uint32_t(take);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory while the buffer grows becomes an ENOMEM error result instead of
        // an exception leaving the call.
        return Error::io_errno(ENOMEM);
    }
    return out;
}

}  // namespace ptp
}  // namespace kiravo
