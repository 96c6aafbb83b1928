#include "camera.h"

#include "dispatch.h"
#include "log.h"
#include "session.h"
#include "transport/discovery.h"
#include "transport/usb.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kiravo::bridge {

wire::CameraDevice camera_device(const transport::DeviceDescriptor& descriptor) {
    return wire::CameraDevice{
        .id = descriptor.id,
        .name = descriptor.name,
        .brand = std::string(transport::brand_text(descriptor.brand)),
        .simulated = descriptor.simulated,
    };
}

namespace {

// The English names of the kinds, by index.
constexpr std::string_view kind_names[] = {"Aperture", "Shutter", "ISO", "Exposure comp.", "White balance", "Mode",
                                           "Battery"};
static_assert(std::size(kind_names) == std::size(wire::PropertyKind_names));

}  // namespace

wire::CameraPropertyInfo property_info(const drivers::CameraProperty& property) {
    size_t index = static_cast<size_t>(property.kind);
    wire::CameraPropertyInfo info;
    info.kind = static_cast<wire::PropertyKind>(index);
    info.name = index < std::size(kind_names) ? std::string(kind_names[index]) : std::string();
    info.current = {static_cast<int64_t>(property.value), property.label};
    for (const auto& option : property.options)
        info.options.push_back({static_cast<int64_t>(option.value), option.label});
    // Nothing can be chosen from an empty list, so it is shown read-only.
    info.writable = property.writable && !property.options.empty();
    return info;
}

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

wire::CameraEvent camera_event(SessionEvent event) {
    using wire::CameraEventKind;
    wire::CameraEvent out;
    // Texts and frame bytes are moved, not copied; only names, brand texts,
    // labels and the saved path are made anew.
    std::visit(Overloaded{
                   [&](event::Connected& e) {
                       out.kind = CameraEventKind::connected;
                       out.camera = wire::ConnectedCamera{std::move(e.manufacturer), std::move(e.model),
                                                          std::move(e.serial_number),
                                                          std::string(transport::brand_text(e.brand)),
                                                          e.supports_live_view};
                   },
                   [&](event::Properties& e) {
                       out.kind = CameraEventKind::properties;
                       for (const auto& p : e.properties) out.properties.push_back(property_info(p));
                   },
                   [&](event::CaptureStarted&) { out.kind = CameraEventKind::captureStarted; },
                   [&](event::Downloading& e) {
                       out.kind = CameraEventKind::downloading;
                       out.message = std::move(e.name);
                   },
                   [&](event::Saved& e) {
                       out.kind = CameraEventKind::saved;
                       out.photo = wire::SavedPhotoInfo{wire::lossy_utf8(e.path.native()), std::move(e.name),
                                                        e.size,
                                                        e.seq,
                                                        std::move(e.refused),
                                                        e.disk_full};
                   },
                   [&](event::LiveViewFrame& e) {
                       out.kind = CameraEventKind::liveViewFrame;
                       out.frame = std::move(e.jpeg);
                       out.turns = e.turns;
                   },
                   [&](event::LiveViewChanged& e) {
                       out.kind = CameraEventKind::liveViewChanged;
                       out.live_view = e.on;
                   },
                   [&](event::Error& e) {
                       out.kind = CameraEventKind::error;
                       out.message = std::move(e.text);
                   },
                   [&](event::Disconnected& e) {
                       out.kind = CameraEventKind::disconnected;
                       out.message = std::move(e.error);
                   },
               },
               event);
    return out;
}

std::vector<uint8_t> encode_event(SessionEvent event) {
    // Sized before encoding: a live-view frame is copied once, into the message.
    return wire::message(Action::Success, camera_event(std::move(event)));
}

}  // namespace kiravo::bridge

namespace kiravo::bridge::api {

List<CameraDevice> list_cameras(list_cameras_args args) {
    List<CameraDevice> out;
    for (const auto& descriptor : transport::list_devices(args.include_simulated))
        out.push_back(camera_device(descriptor));
    return out;
}

namespace {

// The slot's handle of a capture session.
class SlotSession {
public:
    explicit SlotSession(CameraSession session) : session_(std::move(session)) {}
    bool send(SessionCommand command) { return session_.send(std::move(command)); }
    void close() && { session_.close(); }

private:
    CameraSession session_;
};

SessionSlot<SlotSession>& slot() {
    // Leaked on purpose: a session thread may still post while the process exits.
    static auto* s = new SessionSlot<SlotSession>;
    return *s;
}

// The session's event callback: owns the stream's sink, so the stream ends
// when the session thread destroys it after the last event. Runs on the
// session thread and takes no lock.
EventCallback forward_to(StreamSink sink) {
    return [sink = std::move(sink)](SessionEvent event) {
        try {
            sink.add(encode_event(std::move(event)));
        } catch (...) {
            // Out of memory while encoding: the event is lost, the session goes on.
        }
    };
}

// The output folder and template are used unchanged; a number beyond the
// store's 32 bits stops at the largest.
template <class Args>
SessionConfig session_config(Args& args) {
    return SessionConfig{std::filesystem::path(args.output_dir), std::move(args.name_template),
                         static_cast<uint32_t>(std::min<uint64_t>(args.numbered_after, UINT32_MAX))};
}

// The system's refusal to start the session thread is a panic of the call;
// its text begins with "spawn camera thread".
template <class Connect>
Reported<SlotSession> started(Connect&& connect) {
    try {
        return SlotSession(connect());
    } catch (const std::system_error& e) {
        panic(e.what());
    }
}

}  // namespace

Reported<void> capture(capture_args) { return slot().send(SessionCommand(command::Capture{})); }

Reported<void> refresh_properties(refresh_properties_args) {
    return slot().send(SessionCommand(command::RefreshProperties{}));
}

Reported<void> set_live_view(set_live_view_args args) {
    return slot().send(SessionCommand(command::SetLiveView{args.enabled}));
}

Reported<void> set_property(set_property_args args) {
    // The same index as the camera library's kind; the value's 64 bits are the raw value.
    auto kind = static_cast<drivers::PropKind>(static_cast<int32_t>(args.kind));
    return slot().send(SessionCommand(command::SetProperty{kind, static_cast<uint64_t>(args.value)}));
}

Reported<void> update_output(update_output_args args) {
    SessionConfig config = session_config(args);
    return slot().send(SessionCommand(command::UpdateOutput{std::move(config)}));
}

void disconnect_camera(disconnect_camera_args) {
    slot().disconnect();
#ifdef __GLIBC__
    // What only the camera needed (its thread's buffers, the transfers' and
    // the framing's) went back to malloc when the session closed; the
    // session thread's arena keeps it until it is trimmed.
    ::malloc_trim(0);
#endif
}

Reported<void> connect_camera(connect_camera_args args) {
    SessionConfig config = session_config(args);
    // Every outcome of the connection arrives on the stream, so this succeeds.
    return slot().connect([&] {
        return started([&] {
            return CameraSession::connect(std::move(args.device_id), std::move(config),
                                          forward_to(std::move(args.sink)));
        });
    });
}

Reported<void> connect_camera_fd(connect_camera_fd_args args) {
    SessionConfig config = session_config(args);
    // The sink lives in `args`: when the call fails, destroying it ends the
    // stream without an event.
    return slot().connect([&]() -> Reported<SlotSession> {
        if (args.fd == -1) panic("fd != -1");
        auto opened = transport::usb::open_fd(args.fd);
        if (!opened.ok()) return opened.error();
        return started([&] {
            return CameraSession::connect_transport(std::move(opened.value()), std::move(config),
                                                    forward_to(std::move(args.sink)));
        });
    });
}

}  // namespace kiravo::bridge::api
