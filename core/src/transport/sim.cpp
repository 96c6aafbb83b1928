/*
 * Answers PTP containers in place of a USB camera. write() decodes a container, respond() checks
 * the session and the supported operations, and answer() carries the command out on the SimCamera;
 * the reply waits in outgoing_ until read() hands it out in pieces. Events take a separate way,
 * from camera_.events through read_interrupt(), while GetEvent hands out what has gathered in
 * canon_events. The two set-property commands stay in pending_ until their data container arrives,
 * so the host has to write the command first.
 */
#include "transport/sim.h"

#include "log.h"
#include "ptp/canon_eos.h"
#include "ptp/container.h"
#include "ptp/ptp.h"
#include "transport/framing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace kiravo::transport {

namespace {

using ptp::ContainerKind;
namespace rc = ptp::rc;

namespace eos = ptp::eos;
namespace event = ptp::event;

// Bit 1 of the release mode: the full press that takes the picture.
inline constexpr uint32_t kReleaseFull = 2;

// An encoder of the simulator's own data failed: a fault here, not the host's.
Error internal(std::string_view what, const Error& e) {
    return Error::other(fmt::format("simulator could not encode {}: {}", what, e.debug()));
}

bool contains(const std::vector<uint64_t>& list, uint64_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// The text after "sim:" in each id has to stay a name that open_simulator() accepts, or the listed
// camera cannot be opened.
std::vector<DeviceDescriptor> simulated_devices() {
    return {
        DeviceDescriptor{"sim:canon", "Simulated Canon EOS", true, Brand::Canon},
        DeviceDescriptor{"sim:generic", "Simulated PTP camera", true, Brand::Generic},
    };
}

Result<TransportPtr> open_simulator(SimKind kind, Clock& clock) {
    log::debug(log::target::sim, "opening the simulated {} camera", kind == SimKind::Canon ? "Canon EOS" : "PTP");
    TransportPtr transport = std::make_unique<PtpUsb<SimPipe>>(SimPipe(kind == SimKind::Canon, clock));
    return transport;
}

Result<TransportPtr> open_simulator(std::string_view name, Clock& clock) {
    if (name == "canon") return open_simulator(SimKind::Canon, clock);
    if (name == "generic") return open_simulator(SimKind::Generic, clock);
    return Error::other(fmt::format("unknown simulator '{}'", name));
}

// The clock is held as a pointer because a reference member would rule out the assignment in
// PtpUsb::restart().
SimPipe::SimPipe(bool canon, Clock& clock) : clock_(&clock), camera_(canon, clock) {}

std::optional<uint16_t> SimPipe::vendor_id() const {
    if (camera_.canon) return kVendorCanon;
    return std::nullopt;
}

Status SimPipe::write(ptp::ByteView bytes, milliseconds) {
    if (bytes.size() < ptp::kHeaderSize)
        return Error::protocol(fmt::format("short container header ({} bytes)", bytes.size()));
    ptp::ContainerHeader h = ptp::container::read_header(bytes);
    if (h.length < ptp::kHeaderSize) return Error::protocol(fmt::format("invalid container length {}", h.length));
    // Bytes written beyond the stated length are not part of the container.
    size_t end = size_t(std::min<uint64_t>(h.length, bytes.size()));
    // A stated length beyond the bytes written is cut as well: a 16-byte write that states 20
    // leaves a payload of 4 bytes.
    ptp::ByteView payload = bytes.subspan(ptp::kHeaderSize, end - ptp::kHeaderSize);

    if (h.kind == uint16_t(ContainerKind::Command)) {
        std::vector<uint32_t> params = ptp::container::decode_params(payload);
        if (h.code == ptp::op::SetDevicePropValue || h.code == eos::op::SetDevicePropValue) {
            // Nothing is queued yet, so a read at this point times out unless older answers
            // remain. A second such command before the data replaces this one, which then gets no
            // answer.
            pending_ = Pending{h.transaction_id, h.code, std::move(params)};
            return {};
        }
        return respond(h.code, h.transaction_id, params, nullptr);
    }
    if (h.kind == uint16_t(ContainerKind::Data)) {
        if (!pending_) return Error::protocol("unexpected data phase");
        Pending command = std::move(*pending_);
        // Moving out of an optional leaves it engaged, so without the reset a second data
        // container would be taken for this command's. The answer uses the operation and
        // transaction id of the command, not those of the data container.
        pending_.reset();
        ptp::Bytes data(payload.begin(), payload.end());
        return respond(command.op, command.tid, command.params, &data);
    }
    return Error::protocol(fmt::format("host sent container type {}", h.kind));
}

Result<size_t> SimPipe::read(std::span<uint8_t> buffer, milliseconds) {
    if (outgoing_.empty()) return Error::timeout("simulator has nothing to send");
    ptp::Bytes& front = outgoing_.front();
    if (front.empty()) {
        outgoing_.pop_front();
        return size_t(0);
    }
    // One read never joins two containers. A 1000-byte container read through a 512-byte buffer
    // comes as 512 and then 488 bytes. A 1024-byte one read through a 1024-byte buffer fills it,
    // so the empty entry behind it stays and the next read gives 0.
    size_t n = std::min(buffer.size(), front.size() - front_sent_);
    std::memcpy(buffer.data(), front.data() + front_sent_, n);
    front_sent_ += n;
    if (front_sent_ == front.size()) {
        outgoing_.pop_front();
        front_sent_ = 0;
        // A short read already ends the transfer on USB: the zero-length
        // packet queued after this container is not needed then.
        if (n < buffer.size() && !outgoing_.empty() && outgoing_.front().empty()) outgoing_.pop_front();
    }
    return n;
}

Result<std::optional<ptp::Bytes>> SimPipe::read_interrupt(milliseconds timeout) {
    if (!camera_.events.empty()) {
        ptp::Bytes event = std::move(camera_.events.front());
        camera_.events.pop_front();
        return std::optional<ptp::Bytes>(std::move(event));
    }
    clock_->sleep_for(timeout);
    return std::optional<ptp::Bytes>();
}

void SimPipe::queue_outgoing(ptp::Bytes container) {
    // On USB a transfer that fills its last packet exactly is ended by a
    // zero-length packet.
    bool needs_zlp = container.size() % kPacketSize == 0;
    // The size has to be taken before this move. A 1024-byte container gets an empty entry behind
    // it, a 1000-byte one does not.
    outgoing_.push_back(std::move(container));
    if (needs_zlp) outgoing_.emplace_back();
}

void SimPipe::queue_event(uint16_t code, std::vector<uint32_t> params) {
    // Events belong to no command, so their transaction id is 0.
    camera_.events.push_back(ptp::container::encode_params(ContainerKind::Event, code, 0, params));
}

Status SimPipe::respond(uint16_t code, uint32_t tid, const std::vector<uint32_t>& params, const ptp::Bytes* data) {
    Answer a;
    // The session is checked first: an unsupported operation without a session gets
    // SessionNotOpen. Refusals travel as response codes, and the write itself still succeeds.
    if (!camera_.session_open && code != ptp::op::GetDeviceInfo && code != ptp::op::OpenSession) {
        a.code = rc::SessionNotOpen;
    } else if (!camera_.info.supports_operation(code)) {
        a.code = rc::OperationNotSupported;
    } else {
        // An error here leaves before anything is queued, so the host sees its write fail and
        // finds no partial answer to read.
        KIRAVO_TRY(a, answer(code, params, data));
    }
    // Data has to go out before the response, because PtpUsb ends the transaction at the response
    // and would take late data for the next one's.
    if (a.data) queue_outgoing(ptp::container::encode(ContainerKind::Data, code, tid, *a.data));
    std::vector<uint32_t> response_params;
    if (a.param) response_params.push_back(*a.param);
    queue_outgoing(ptp::container::encode_params(ContainerKind::Response, a.code, tid, response_params));
    return {};
}

Result<SimPipe::Answer> SimPipe::answer(uint16_t code, const std::vector<uint32_t>& params, const ptp::Bytes* data) {
    SimCamera& cam = camera_;
    // A missing first parameter reads as 0 and is then treated like a sent 0, except where a case
    // tests params itself.
    const uint32_t p1 = params.empty() ? 0 : params[0];
    Answer a;
    switch (code) {
    case ptp::op::GetDeviceInfo:
        a.data = cam.info.encode();
        break;
    case ptp::op::OpenSession:
        // The session id is not checked: any id opens the one session.
        if (cam.session_open) a.code = rc::SessionAlreadyOpen;
        else cam.session_open = true;
        break;
    case ptp::op::CloseSession:
        // Properties, pictures and Canon records outlive the session.
        cam.session_open = false;
        break;
    case ptp::op::GetObjectInfo:
        if (auto it = cam.objects.find(p1); it != cam.objects.end()) a.data = it->second.info.encode();
        else a.code = rc::InvalidObjectHandle;
        break;
    case ptp::op::GetObject:
        if (auto it = cam.objects.find(p1); it != cam.objects.end()) a.data = it->second.data;
        else a.code = rc::InvalidObjectHandle;
        break;
    case ptp::op::GetPartialObject:
        return get_partial_object(params);
    case ptp::op::InitiateCapture: {
        KIRAVO_TRY(uint32_t handle, cam.capture());
        // The capture comes first because the event carries its handle; the host hears of the new
        // object before the capture is reported complete.
        queue_event(event::ObjectAdded, {handle});
        queue_event(event::CaptureComplete, {});
        break;
    }
    case ptp::op::GetDevicePropDesc: {
        // Only the low 16 bits name the property, so 0x00015001 is looked up as 0x5001.
        auto desc = cam.prop_desc(uint16_t(p1));
        if (!desc) {
            a.code = rc::DevicePropNotSupported;
            break;
        }
        auto encoded = desc->encode();
        if (!encoded) return internal(fmt::format("property 0x{:04x}", desc->code), encoded.error());
        a.data = std::move(encoded).value();
        break;
    }
    case ptp::op::GetDevicePropValue: {
        auto value = cam.prop_value(uint16_t(p1));
        if (!value) {
            a.code = rc::DevicePropNotSupported;
            break;
        }
        ptp::Writer w;
        // at() throws for a code that is not in props, so it may run only after prop_value() has
        // given a value.
        if (auto st = w.value(cam.props.at(uint16_t(p1)).data_type, *value); !st)
            return internal(fmt::format("property 0x{:04x}", p1 & 0xFFFF), st.error());
        a.data = w.take();
        break;
    }
    case ptp::op::SetDevicePropValue:
        return set_prop_value(p1, data);
    case eos::op::SetDevicePropValue:
        return canon_set_prop(data);
    case eos::op::SetRemoteMode:
    case eos::op::RequestInfoGroups:
        break;
    // Any value other than 1 is accepted and changes nothing.
    case eos::op::SetEventMode:
        // Switching event mode on reports every property once, with its list.
        if (p1 == 1)
            for (const auto& [prop_code, prop] : cam.props) cam.queue_canon_prop(prop_code, true);
        break;
    case eos::op::GetEvent: {
        // A moved-from vector has no promised content; the clear makes sure that no record is
        // reported twice.
        ptp::Bytes out = std::move(cam.canon_events);
        cam.canon_events.clear();
        ptp::Writer terminator;
        // The closing record is its own size, 8, and type 0. With no records waiting, the answer
        // is these 8 bytes alone.
        terminator.u32(8).u32(0);
        out.insert(out.end(), terminator.data().begin(), terminator.data().end());
        a.data = std::move(out);
        break;
    }
    case eos::op::TransferComplete:
        // The picture is gone after this, and later requests for its handle get
        // InvalidObjectHandle. Erasing an unknown handle does nothing and still succeeds.
        cam.objects.erase(p1);
        break;
    case eos::op::RemoteRelease:
        KIRAVO_CHECK(cam.capture_canon());
        break;
    case eos::op::RemoteReleaseOn:
        // The press only arms the release; the picture is taken when the button is let go. A
        // parameter of 3 contains the full press, 1 does not.
        if (!params.empty() && (p1 & kReleaseFull)) cam.release_pressed = true;
        break;
    case eos::op::RemoteReleaseOff:
        // Both the press and the release must carry the full-press bit: On 1 followed by Off 3
        // takes no picture. The flag is cleared before the capture, so a failed capture does not
        // leave the button pressed.
        if (!params.empty() && cam.release_pressed && (p1 & kReleaseFull)) {
            cam.release_pressed = false;
            KIRAVO_CHECK(cam.capture_canon());
        }
        break;
    case eos::op::GetViewFinderData:
        return viewfinder();
    default:
        // Reached when the camera's info lists an operation that has no case here.
        a.code = rc::OperationNotSupported;
        break;
    }
    return a;
}

Result<SimPipe::Answer> SimPipe::get_partial_object(const std::vector<uint32_t>& params) {
    auto it = camera_.objects.find(params.empty() ? 0 : params[0]);
    if (it == camera_.objects.end()) return Answer{rc::InvalidObjectHandle, std::nullopt, std::nullopt};
    const ptp::Bytes& bytes = it->second.data;
    // The host's offset and count are clamped to the object in 64 bits, so an
    // offset near 4 GiB plus a large count cannot wrap around.
    const uint64_t size = bytes.size();
    uint64_t start = 0, end = 0;
    // In an object of 1000 bytes, offset 900 with count 200 gives 900 to 1000, so 100 bytes.
    // Offset 1200 is cut to 1000 and gives none, as does a missing count.
    if (params.size() >= 2) start = std::min<uint64_t>(size, params[1]);
    end = params.size() >= 3 ? std::min<uint64_t>(size, start + uint64_t(params[2])) : start;
    Answer a;
    a.data = ptp::Bytes(bytes.begin() + ptrdiff_t(start), bytes.begin() + ptrdiff_t(end));
    // The host learns the number of bytes really sent. It fits 32 bits because it cannot exceed
    // the requested count. Data is set even when empty, so a data container still precedes the
    // response.
    a.param = uint32_t(end - start);
    return a;
}

SimPipe::Answer SimPipe::set_prop_value(uint32_t code, const ptp::Bytes* data) {
    auto it = camera_.props.find(uint16_t(code));
    if (it == camera_.props.end()) return Answer{rc::DevicePropNotSupported, std::nullopt, std::nullopt};
    SimProp& prop = it->second;
    const Answer refused{rc::InvalidDevicePropValue, std::nullopt, std::nullopt};
    if (!data) return refused;
    ptp::Reader r(*data);
    // The bytes are decoded by the property's own type, so too few of them are refused.
    auto value = r.value(prop.data_type);
    if (!value) return refused;
    std::optional<uint64_t> pattern = value->as_raw();
    if (!pattern || !prop.writable) return refused;
    if (!prop.allowed.empty() && !contains(prop.allowed, *pattern)) return refused;
    // Every check has passed by now, so a refused value leaves the property as it was and raises
    // no event. An empty allowed list means no restriction.
    prop.value = *pattern;
    queue_event(event::DevicePropChanged, {code});
    return Answer{};
}

SimPipe::Answer SimPipe::canon_set_prop(const ptp::Bytes* data) {
    // Data: u32 size (not used), u32 property code, u32 value.
    if (!data || data->size() < 12) return Answer{rc::GeneralError, std::nullopt, std::nullopt};
    ptp::Reader r(*data);
    (void)r.u32();
    // The 12-byte check above covers all three reads, so value() has a result here. Bytes after
    // the first 12 are ignored.
    const uint32_t code = r.u32().value();
    const uint32_t value = r.u32().value();
    auto it = camera_.props.find(uint16_t(code));
    if (it == camera_.props.end()) return Answer{rc::DevicePropNotSupported, std::nullopt, std::nullopt};
    SimProp& prop = it->second;
    if (!prop.writable || (!prop.allowed.empty() && !contains(prop.allowed, value)))
        return Answer{rc::InvalidDevicePropValue, std::nullopt, std::nullopt};
    prop.value = value;
    // The change is queued as a Canon record, without the list of allowed values, instead of the
    // DevicePropChanged event that set_prop_value() sends.
    camera_.queue_canon_prop(uint16_t(code), false);
    return Answer{};
}

Result<SimPipe::Answer> SimPipe::viewfinder() {
    auto it = camera_.props.find(eos::prop::LiveViewOutput);
    // Viewfinder data flows only while the live-view output is on the host (2).
    if (it == camera_.props.end() || it->second.value != 2)
        return Answer{eos::rc::NotReady, std::nullopt, std::nullopt};
    KIRAVO_TRY(ptp::Bytes jpeg, camera_.render(sim::kLiveWidth, sim::kLiveHeight, true, sim::kLiveQuality));
    ptp::Writer w;
    // The size field counts itself and the type: a JPEG of 1000 bytes is announced as 1008.
    w.u32(uint32_t(jpeg.size() + 8)).u32(eos::viewfinder::Jpeg).bytes(jpeg);
    Answer a;
    a.data = w.take();
    return a;
}

}  // namespace kiravo::transport
