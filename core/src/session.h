// The capture session: one connection to one camera, run on a thread of its
// own ("kiravo-camera"). That thread alone owns the transport, the PTP
// session, the driver and the capture store. Other threads send commands
// through an unbounded channel and hear back through the event callback,
// which is called only on the session thread, once per event, in order, with
// Disconnected always last.
#pragma once

#include "clock.h"
#include "drivers/driver.h"
#include "error.h"
#include "ptp/data.h"
#include "ptp/types.h"
#include "storage.h"
#include "transport/transport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace kiravo {

// Where and under which file-name template captures are written.
struct SessionConfig {
    std::filesystem::path output_dir;
    std::string name_template;
    // The highest shot number the shoot's files carry outside output_dir
    // (uploaded, held for upload, kept): new shots are numbered after it.
    uint32_t numbered_after = 0;
    // Where a capture output_dir refuses is kept (see kept.h); empty:
    // kept_captures_dir().
    std::filesystem::path kept_dir{};
    bool operator==(const SessionConfig&) const = default;
};

namespace command {
struct Capture {
    bool operator==(const Capture&) const = default;
};
struct SetProperty {
    drivers::PropKind kind = drivers::PropKind::Aperture;
    uint64_t value = 0;  // the camera's raw value
    bool operator==(const SetProperty&) const = default;
};
struct RefreshProperties {
    bool operator==(const RefreshProperties&) const = default;
};
struct SetLiveView {
    bool on = false;
    bool operator==(const SetLiveView&) const = default;
};
struct UpdateOutput {
    SessionConfig config;
    bool operator==(const UpdateOutput&) const = default;
};
struct Shutdown {
    bool operator==(const Shutdown&) const = default;
};
}  // namespace command

using SessionCommand = std::variant<command::Capture, command::SetProperty, command::RefreshProperties,
                                    command::SetLiveView, command::UpdateOutput, command::Shutdown>;

// The alternatives are in the order of the bridge's CameraEventKind.
namespace event {
struct Connected {
    std::string manufacturer;
    std::string model;
    std::string serial_number;
    bool supports_live_view = false;
    transport::Brand brand = transport::Brand::Generic;
    bool operator==(const Connected&) const = default;
};
struct Properties {
    std::vector<drivers::CameraProperty> properties;
    bool operator==(const Properties&) const = default;
};
struct CaptureStarted {
    bool operator==(const CaptureStarted&) const = default;
};
struct Downloading {
    std::string name;  // the camera's file name, or "object 0000002a"
    bool operator==(const Downloading&) const = default;
};
struct Saved {
    std::filesystem::path path;
    std::string name;   // the file name the driver reported with the data
    uint64_t size = 0;  // bytes
    uint32_t seq = 0;   // the shot's number in the writer's numbering
    // Set when the writer's folder refused the capture and `path` is where
    // it is kept instead: the display text of the failure, and whether it
    // was a full disk (or quota).
    std::optional<std::string> refused{};
    bool disk_full = false;
    bool operator==(const Saved&) const = default;
};
struct LiveViewFrame {
    ptp::Bytes jpeg;
    std::optional<uint8_t> turns;  // quarter turns to show the frame upright
    bool operator==(const LiveViewFrame&) const = default;
};
struct LiveViewChanged {
    bool on = false;  // the state after the request
    bool operator==(const LiveViewChanged&) const = default;
};
struct Error {
    std::string text;  // an Error's display text
    bool operator==(const Error&) const = default;
};
struct Disconnected {
    std::optional<std::string> error;  // absent after a normal end
    bool operator==(const Disconnected&) const = default;
};
}  // namespace event

using SessionEvent = std::variant<event::Connected, event::Properties, event::CaptureStarted, event::Downloading,
                                  event::Saved, event::LiveViewFrame, event::LiveViewChanged, event::Error,
                                  event::Disconnected>;

// Called on the session thread only; destroyed there when the thread ends.
using EventCallback = std::function<void(SessionEvent)>;

// What the session writes downloaded photos through: the capture store in
// production.
class CaptureWriter {
public:
    virtual ~CaptureWriter() = default;
    // Writes one capture under the folder's naming rules; returns the final path.
    virtual Result<std::filesystem::path> save(std::string_view name, ptp::ByteView data) = 0;
    // The folder the writer writes into.
    virtual const std::filesystem::path& dir() const = 0;
    // The number of the shot saved last (RAW and JPEG of one shot share it);
    // 0 for a writer that does not number its shots.
    virtual uint32_t seq() const { return 0; }
    // The file name the last save gave or would have given in dir(), for a
    // capture kept elsewhere; empty: the camera's name is used.
    virtual std::string intended_name() const { return {}; }
};

using DeviceOpener = std::function<Result<transport::TransportPtr>(std::string_view id)>;
using DriverSelector =
    std::function<drivers::DriverPtr(const ptp::DeviceInfo& info, std::optional<uint16_t> usb_vendor_id, Clock& clock)>;
using WriterOpener = std::function<Result<std::unique_ptr<CaptureWriter>>(const SessionConfig& config)>;

// The session's seams. The defaults are the real ones: discovery's
// open_device, select_driver, the capture store and the system clock.
//
// A clock other than Clock::system() is taken to be a test clock whose
// sleep_for moves its time at once: the command wait then looks at the channel,
// sleeps the clock for the rest of the wait and looks again, instead of
// blocking on the channel in real time.
struct SessionServices {
    DeviceOpener open_device;
    DriverSelector select_driver;
    WriterOpener open_writer;
    std::reference_wrapper<Clock> clock = Clock::system();
};

// The capture store behind the CaptureWriter seam. After each save the
// shoot folder is synced on a thread of the writer's own, through
// `sync_folder` (the folder's fsync by default): the photo's bytes are
// synced before it takes its name, and Saved need not wait for the name to
// be durable too. Destroying the writer waits for the syncs still queued.
Result<std::unique_ptr<CaptureWriter>> open_capture_store(const SessionConfig& config,
                                                          CaptureStore::FolderSync sync_folder = nullptr);

class CommandChannel;

// The handle of one session, kept by the bridge.
class CameraSession {
public:
    // Starts the session thread, which opens `device_id`, chooses the driver
    // and reports everything as events; returns at once. Throws
    // std::system_error whose text begins with "spawn camera thread" when the
    // system refuses the thread (on_event is then destroyed without a call).
    static CameraSession connect(std::string device_id, SessionConfig config, EventCallback on_event,
                                 SessionServices services = {});
    // The same over a transport the caller has already opened.
    static CameraSession connect_transport(transport::TransportPtr transport, SessionConfig config,
                                           EventCallback on_event, SessionServices services = {});

    CameraSession(CameraSession&& other) noexcept;
    CameraSession& operator=(CameraSession&& other) noexcept;
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;
    // Runs shutdown(): a session thread never outlives its handle.
    ~CameraSession();

    // Queues one command; never waits. False when the session thread has
    // ended (or the handle was closed). At most one Capture waits: one sent
    // while another is still queued is that same picture (a held shutter
    // key's repeats), unless a SetProperty or UpdateOutput lies between. May be called from any thread, but
    // not while another thread closes or moves this handle.
    bool send(SessionCommand command);
    // Sends Shutdown (a failed send is ignored) and waits until the session
    // thread has ended: live view stopped, driver shut down, CloseSession
    // sent, Disconnected emitted and the callback destroyed.
    void shutdown();
    // shutdown(), then releases the sending end; later sends fail.
    void close();

    // What the session thread starts from; defined with the thread.
    struct Start;

private:
    explicit CameraSession(Start start);

    std::shared_ptr<CommandChannel> commands_;
    std::thread thread_;
};

}  // namespace kiravo
