#include "camera.h"

#include "dispatch.h"
#include "log.h"
#include "transport/discovery.h"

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
    for (const auto& option : property.options) info.options.push_back({static_cast<int64_t>(option.value), option.label});
    // Nothing can be chosen from an empty list, so it is shown read-only.
    info.writable = property.writable && !property.options.empty();
    return info;
}

}  // namespace kiravo::bridge

namespace kiravo::bridge::api {

List<CameraDevice> list_cameras(list_cameras_args args) {
    List<CameraDevice> out;
    for (const auto& descriptor : transport::list_devices(args.include_simulated))
        out.push_back(camera_device(descriptor));
    return out;
}

#if !__has_include("session.h")

// Built before the capture session joined the library: every connection ends
// at once, and commands find no camera.
namespace {

struct NoSession {
    bool send(int) { return false; }
    void close() && {}
};

SessionSlot<NoSession>& slot() {
    static auto* s = new SessionSlot<NoSession>;
    return *s;
}

void end_at_once(const StreamSink& sink) {
    Encoder e(Action::Success);
    CameraEvent event;
    event.kind = CameraEventKind::disconnected;
    event.message = "camera sessions are not part of this build";
    put(e, event);
    sink.add(std::move(e).take());
}

}  // namespace

Reported<void> capture(capture_args) { return slot().send(0); }
Reported<void> refresh_properties(refresh_properties_args) { return slot().send(0); }
Reported<void> set_live_view(set_live_view_args) { return slot().send(0); }
Reported<void> set_property(set_property_args) { return slot().send(0); }
Reported<void> update_output(update_output_args) { return slot().send(0); }
void disconnect_camera(disconnect_camera_args) { slot().disconnect(); }

Reported<void> connect_camera(connect_camera_args args) {
    slot().disconnect();
    end_at_once(args.sink);
    return {};
}

Reported<void> connect_camera_fd(connect_camera_fd_args args) {
    slot().disconnect();
    if (args.fd == -1) panic("fd != -1");
    return Error::unsupported("camera connection by file descriptor");
}

#endif

}  // namespace kiravo::bridge::api
