#include "session.h"

#include "command_channel.h"
#include "drivers/select.h"
#include "kept.h"
#include "log.h"
#include "ptp/ptp.h"
#include "storage.h"
#include "transport/discovery.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

namespace kiravo {

using namespace std::chrono_literals;
using drivers::DriverEvent;
using drivers::NewObject;

namespace {

constexpr auto kCommandWait = 20ms;
constexpr auto kCommandWaitLiveView = 5ms;
constexpr auto kPollTimeout = 80ms;
constexpr auto kPollTimeoutLiveView = 5ms;
constexpr auto kPropertyReadSpacing = 250ms;
constexpr auto kFrameSpacing = 66ms;
constexpr auto kCaptureDeadlineSeconds = 60;
constexpr uint32_t kMaxPollFailures = 5;
// Closing with a capture the camera accepted but whose image has not come:
// the session keeps polling this long (never past the capture's deadline)
// so the photo is saved, not dropped.
constexpr auto kCloseWaitSeconds = 5;

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Syncs the shoot folder after each save on a thread of its own. A capture's
// bytes are synced before it is renamed into place, so the photo is safe
// once the store returns; the folder's sync only keeps the new name over a
// power cut (until then the photo is there under its hidden ".part" name).
// On a busy disk that sync takes as long as the file's own, and the Saved
// event and the next shot need not wait for it. Ending waits for every sync
// queued, so a closed session leaves its names durable.
class FolderSyncs {
public:
    FolderSyncs(std::filesystem::path dir, CaptureStore::FolderSync sync)
        : dir_(std::move(dir)), sync_(sync ? std::move(sync) : CaptureStore::FolderSync(fsync_retrying)) {}
    ~FolderSyncs() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        queued_.notify_one();
        if (thread_.joinable()) thread_.join();
        // Left when the thread could not start.
        for (const int fd : fds_) sync_now(fd);
    }
    FolderSyncs(const FolderSyncs&) = delete;
    FolderSyncs& operator=(const FolderSyncs&) = delete;

    // Takes the folder's descriptor for the store's FolderSync; the store
    // closes its own copy as soon as this returns.
    int queue(int dir_fd) {
        const int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return sync_(dir_fd);
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread: the syncs wait for the end, still done.
            }
        }
        queued_.notify_one();
        return 0;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            queued_.wait(lock, [&] { return ending_ || !fds_.empty(); });
            if (fds_.empty()) return;
            const int fd = fds_.front();
            fds_.pop_front();
            lock.unlock();
            sync_now(fd);
            lock.lock();
        }
    }

    void sync_now(int fd) {
        const int err = sync_(fd);
        ::close(fd);
        if (err != 0 && err != EINVAL && err != ENOTSUP) {
            log::warn(log::target::storage, "the folder {} could not be synced: {}; its newest photos are in place",
                      dir_.string(), IoError::from_errno(err).display());
        }
    }

    const std::filesystem::path dir_;
    const CaptureStore::FolderSync sync_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<int> fds_;
    bool ending_ = false;
    std::thread thread_;
};

class StoreWriter final : public CaptureWriter {
public:
    // The store syncs its folder through `syncs`, which outlives it here.
    StoreWriter(std::unique_ptr<FolderSyncs> syncs, CaptureStore store)
        : syncs_(std::move(syncs)), store_(std::move(store)) {}
    Result<std::filesystem::path> save(std::string_view name, ptp::ByteView data) override {
        return store_.save(name, data);
    }
    const std::filesystem::path& dir() const override { return store_.dir(); }
    uint32_t seq() const override { return store_.seq(); }
    std::string intended_name() const override { return store_.last_name(); }

private:
    std::unique_ptr<FolderSyncs> syncs_;
    CaptureStore store_;
};

std::string exception_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs one step whose code may throw (drivers, seams, allocation). A thrown
// exception becomes Error::Other, so it ends like any other failure of that
// step; `thrown` tells the caller it happened.
template <class F>
auto contained(std::string_view step, bool& thrown, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        thrown = true;
        return Error::other(
            fmt::format("unexpected failure in {}: {}", step, exception_text(std::current_exception())));
    }
}

// Hands one event to the callback; a callback that throws loses that event only.
void deliver(const EventCallback& on_event, SessionEvent event) {
    try {
        on_event(std::move(event));
    } catch (...) {
        log::warn(log::target::session, "event callback failed: {}", exception_text(std::current_exception()));
    }
}

bool is_fatal(const Error& error) { return error.is(Error::Kind::Usb) || error.is(Error::Kind::Disconnected); }

// The folder "recovered" beside the shoot folder.
std::filesystem::path recovery_dir_beside(const std::filesystem::path& shoot) {
    std::filesystem::path folder = shoot;
    if (!folder.has_filename()) folder = folder.parent_path();  // "a/shoot/" names "a/shoot"
    return folder.parent_path() / "recovered";
}

// Keeps a capture that could not be saved, so that no photo is lost: in the
// shoot's folder of kept captures in the user's state folder, else in the
// folder "recovered" beside the shoot folder, else in this process's memory
// (hold_in_memory), never the temporary folder. The error is the first
// place's.
Result<std::filesystem::path> keep_unsaved(const std::filesystem::path& kept_dir, const std::filesystem::path& shoot,
                                           std::string_view name, ptp::ByteView data) {
    auto kept = keep_capture(kept_dir.empty() ? kept_captures_dir() : kept_dir, shoot, name, data);
    if (kept.ok()) return kept;
    log::warn(log::target::session, "could not keep {} in the state folder: {}", name, kept.error().display());
    if (auto beside = write_new_file(recovery_dir_beside(shoot), name, data); beside.ok()) return beside;
    if (auto held = hold_in_memory(name, data); held.ok()) return held;
    return std::move(kept).error();
}

bool is_disk_full(const Error& error) {
    const IoError* io = error.io_error();
    return io != nullptr && (io->os_code == ENOSPC || io->os_code == EDQUOT);
}

enum class Flow { Go, Stop };

// The driver's poll waits on the command channel, so that a command (the
// shutter above all) ends the wait instead of waiting out the poll.
class CommandWait final : public drivers::PollWait {
public:
    CommandWait(CommandChannel& commands, Clock& clock) : commands_(commands), clock_(clock) {}
    bool wait(Clock::duration d) override { return commands_.wait_for_command(clock_, clock_.now() + d); }
    bool command_waiting() const override { return commands_.has_command(); }

private:
    CommandChannel& commands_;
    Clock& clock_;
};

// The state of the session thread.
class Worker {
public:
    Worker(CommandChannel& commands, ptp::Ptp& ptp, std::unique_ptr<CaptureWriter> writer, drivers::Driver& driver,
           const EventCallback& emit_to, Clock& clock, const WriterOpener& open_writer,
           std::filesystem::path kept_dir)
        : commands_(commands),
          ptp_(ptp),
          writer_(std::move(writer)),
          driver_(driver),
          emit_to_(emit_to),
          clock_(clock),
          open_writer_(open_writer),
          kept_dir_(std::move(kept_dir)),
          last_properties_read_(clock.now() - 1s),
          last_frame_(clock.now()),
          poll_wait_(commands, clock) {
        driver_.set_poll_wait(&poll_wait_);
    }
    ~Worker() { driver_.set_poll_wait(nullptr); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool live_view() const { return live_view_; }

    // The loop; its result is the session's.
    Status run() {
        for (;;) {
            KIRAVO_TRY(Flow flow, serve_commands());
            if (flow == Flow::Stop) return finish_captures();
            KIRAVO_CHECK(poll());
            KIRAVO_CHECK(check_capture_deadline());
            if (properties_dirty_ && clock_.now() - last_properties_read_ > kPropertyReadSpacing) {
                KIRAVO_CHECK(read_properties());
            }
            KIRAVO_CHECK(fetch_frame());
        }
    }

private:
    void emit(SessionEvent event) { deliver(emit_to_, std::move(event)); }

    // Fatal errors are handed back; any other becomes an Error event.
    Status non_fatal(Error error) {
        if (is_fatal(error)) return error;
        emit(event::Error{error.display()});
        return {};
    }

    Result<Flow> serve_commands() {
        std::optional<SessionCommand> command;
        auto wait = commands_.receive_until(clock_, clock_.now() + (live_view_ ? kCommandWaitLiveView : kCommandWait),
                                            command);
        if (wait == CommandChannel::Wait::Closed) return Flow::Stop;
        // At most one capture per pass: a capture queued behind another waits
        // for the next pass, so the camera is polled, and the image of the
        // first downloaded and saved, between the two.
        bool captured = false;
        while (command) {
            captured = captured || std::holds_alternative<command::Capture>(*command);
            KIRAVO_TRY(Flow flow, dispatch(std::move(*command)));
            if (flow == Flow::Stop) return Flow::Stop;
            command = captured ? commands_.try_receive_unless_capture() : commands_.try_receive();
        }
        return Flow::Go;
    }

    Result<Flow> dispatch(SessionCommand command) {
        return std::visit([this](auto& c) { return handle(c); }, command);
    }

    Result<Flow> handle(command::Capture&) {
        emit(event::CaptureStarted{});
        if (auto done = driver_.capture(ptp_); done.ok()) {
            capture_deadline_ = clock_.now() + std::chrono::seconds(kCaptureDeadlineSeconds);
            ++awaited_captures_;
            // The image may be ready already (it is on the simulator): ask
            // the camera at once instead of after a full poll's wait.
            poll_at_once_ = true;
        } else {
            KIRAVO_CHECK(non_fatal(std::move(done).error()));
        }
        return Flow::Go;
    }

    Result<Flow> handle(command::SetProperty& c) {
        if (auto set = driver_.set_property(ptp_, c.kind, c.value); !set.ok()) {
            KIRAVO_CHECK(non_fatal(std::move(set).error()));
        }
        // Also after a refusal: the user then sees the camera's actual values.
        KIRAVO_CHECK(read_properties());
        return Flow::Go;
    }

    Result<Flow> handle(command::RefreshProperties&) {
        KIRAVO_CHECK(read_properties());
        return Flow::Go;
    }

    Result<Flow> handle(command::SetLiveView& c) {
        if (c.on == live_view_) return Flow::Go;
        auto switched = c.on ? driver_.start_live_view(ptp_) : driver_.stop_live_view(ptp_);
        if (switched.ok()) {
            live_view_ = c.on;
        } else {
            KIRAVO_CHECK(non_fatal(std::move(switched).error()));
        }
        emit(event::LiveViewChanged{live_view_});
        return Flow::Go;
    }

    Result<Flow> handle(command::UpdateOutput& c) {
        auto writer = open_writer_(c.config);
        if (writer.ok()) {
            writer_ = std::move(writer).value();
            kept_dir_ = c.config.kept_dir;
        } else {
            KIRAVO_CHECK(non_fatal(std::move(writer).error()));
        }
        return Flow::Go;
    }

    Result<Flow> handle(command::Shutdown&) { return Flow::Stop; }

    // A failed read is not retried until the next change or command.
    Status read_properties() {
        properties_dirty_ = false;
        last_properties_read_ = clock_.now();
        auto read = driver_.properties(ptp_);
        if (!read.ok()) return non_fatal(std::move(read).error());
        emit(event::Properties{std::move(read).value()});
        return {};
    }

    Status poll() {
        auto timeout = live_view_ ? kPollTimeoutLiveView : kPollTimeout;
        if (poll_at_once_) timeout = decltype(timeout)::zero();
        poll_at_once_ = false;
        return poll(timeout);
    }

    Status poll(std::chrono::milliseconds timeout) {
        auto polled = driver_.poll(ptp_, timeout);
        if (!polled.ok()) {
            Error error = std::move(polled).error();
            if (is_fatal(error)) return error;
            ++poll_failures_;
            log::warn(log::target::session, "event poll failed: {}", error.display());
            if (poll_failures_ >= kMaxPollFailures) return error;
            return {};
        }
        poll_failures_ = 0;
        for (DriverEvent& e : polled.value()) {
            if (std::holds_alternative<drivers::PropertiesChanged>(e)) {
                properties_dirty_ = true;
            } else {
                KIRAVO_CHECK(download(std::get<drivers::ObjectReady>(e).object));
            }
        }
        return {};
    }

    Status download(const NewObject& object) {
        emit(event::Downloading{object.name && !object.name->empty() ? *object.name
                                                                      : fmt::format("object {:08x}", object.handle)});
        auto downloaded = driver_.download(ptp_, object);
        capture_deadline_.reset();
        if (awaited_captures_ > 0) --awaited_captures_;
        if (!downloaded.ok()) return non_fatal(std::move(downloaded).error());

        drivers::Downloaded& d = downloaded.value();
        auto saved = writer_->save(d.name, d.data);
        if (saved.ok()) {
            emit(event::Saved{std::move(saved).value(), d.name, d.data.size(), writer_->seq(), std::nullopt, false});
            return {};
        }
        // The photo exists nowhere else once the camera has handed it over:
        // keep the bytes, under the name it would have had, and say where
        // with the Saved event, so it is shown as any capture.
        const std::string text =
            fmt::format("could not save to {}: {}", writer_->dir().string(), saved.error().display());
        std::string name = writer_->intended_name();
        if (name.empty()) name = d.name;
        auto kept = keep_unsaved(kept_dir_, writer_->dir(), name, d.data);
        if (kept.ok()) {
            log::warn(log::target::session, "{}; kept {} as {}", text, d.name, kept->string());
            emit(event::Saved{std::move(kept).value(), d.name, d.data.size(), writer_->seq(), saved.error().display(),
                              is_disk_full(saved.error())});
            return {};
        }
        log::warn(log::target::session, "could not keep {} anywhere: {}", d.name, kept.error().display());
        // Named, so the photographer knows which shot to take again.
        return non_fatal(Error::other(fmt::format("{}; the photo {} could not be kept elsewhere either: {}", text,
                                                  d.name, kept.error().display())));
    }

    Status check_capture_deadline() {
        if (!capture_deadline_ || clock_.now() <= *capture_deadline_) return {};
        capture_deadline_.reset();
        awaited_captures_ = 0;
        return non_fatal(Error::timeout(fmt::format("no image arrived from the camera within {} s of the capture",
                                                    kCaptureDeadlineSeconds)));
    }

    // The session is closing. A capture the camera accepted has its image
    // still to come (the close may follow the shutter within milliseconds):
    // poll on, bounded, so it is saved; what does not come is named in an
    // error event before Disconnected. Commands queued after Shutdown are
    // dropped now and later sends fail.
    Status finish_captures() {
        if (awaited_captures_ == 0) return {};
        commands_.release_receiver();
        auto until = clock_.now() + std::chrono::seconds(kCloseWaitSeconds);
        if (capture_deadline_) until = std::min(until, *capture_deadline_);
        // The first look without waiting: the image may be there already.
        for (auto timeout = std::chrono::milliseconds::zero(); awaited_captures_ > 0 && clock_.now() < until;
             timeout = kPollTimeout)
            KIRAVO_CHECK(poll(timeout));
        if (awaited_captures_ == 0) return {};
        std::string what = awaited_captures_ == 1
                               ? std::string("the image of the last capture")
                               : fmt::format("the images of the last {} captures", awaited_captures_);
        return non_fatal(Error::timeout(
            fmt::format("the camera was closed before {} arrived (waited {} s)", what, kCloseWaitSeconds)));
    }

    Status fetch_frame() {
        if (!live_view_ || clock_.now() - last_frame_ < kFrameSpacing) return {};
        last_frame_ = clock_.now();
        auto frame = driver_.live_view_frame(ptp_);
        if (!frame.ok()) return non_fatal(std::move(frame).error());
        if (frame.value()) emit(event::LiveViewFrame{std::move(*frame.value()), driver_.live_view_turns()});
        return {};
    }

    CommandChannel& commands_;
    ptp::Ptp& ptp_;
    std::unique_ptr<CaptureWriter> writer_;
    drivers::Driver& driver_;
    const EventCallback& emit_to_;
    Clock& clock_;
    const WriterOpener& open_writer_;
    std::filesystem::path kept_dir_;
    Clock::time_point last_properties_read_;
    Clock::time_point last_frame_;
    std::optional<Clock::time_point> capture_deadline_;
    CommandWait poll_wait_;
    // Captures the camera accepted whose image has not been downloaded yet.
    uint32_t awaited_captures_ = 0;
    bool poll_at_once_ = false;
    uint32_t poll_failures_ = 0;
    bool live_view_ = false;
    bool properties_dirty_ = true;
};

void close_ptp_session(ptp::Ptp& ptp) {
    try {
        (void)ptp.raw(ptp::op::CloseSession, {});
    } catch (...) {
        log::warn(log::target::session, "CloseSession failed: {}", exception_text(std::current_exception()));
    }
}

}  // namespace

struct CameraSession::Start {
    std::variant<std::string, transport::TransportPtr> device;
    SessionConfig config;
    EventCallback on_event;
    SessionServices services;
};

namespace {

// The start sequence, the loop and the clean-up; returns the session's
// result. Every call into a driver, a seam or the PTP layer is contained, so
// nothing thrown leaves the session thread: a throw ends its step with an
// Error event and then takes that step's failure path.
Status run_session(CameraSession::Start& start, CommandChannel& commands, const EventCallback& emit_to) {
    auto emit = [&](SessionEvent event) { deliver(emit_to, std::move(event)); };
    bool thrown = false;
    auto failed = [&](Error error) -> Status {
        if (thrown) emit(event::Error{error.display()});
        return error;
    };
    SessionServices& services = start.services;
    Clock& clock = services.clock.get();

    auto transport = contained("opening the camera", thrown, [&]() -> Result<transport::TransportPtr> {
        if (auto* given = std::get_if<transport::TransportPtr>(&start.device)) return std::move(*given);
        return services.open_device(std::get<std::string>(start.device));
    });
    if (!transport.ok()) return failed(std::move(transport).error());
    std::optional<uint16_t> usb_vendor_id = transport.value()->usb_vendor_id();

    auto opened = contained("opening the PTP session", thrown,
                            [&] { return ptp::Ptp::open(std::move(transport).value()); });
    if (!opened.ok()) return failed(std::move(opened).error());
    ptp::Ptp& ptp = opened.value();
    const ptp::DeviceInfo& info = ptp.device_info();

    drivers::DriverPtr driver;
    auto init = contained("the camera driver", thrown, [&]() -> Result<drivers::Brand> {
        driver = services.select_driver(info, usb_vendor_id, clock);
        if (!driver) return Error::other("no driver for this camera");
        drivers::Brand brand = driver->vendor();
        log::info(log::target::session, "connected to {} {} using the {} driver", info.manufacturer, info.model,
                  transport::brand_text(brand));
        KIRAVO_CHECK(driver->init(ptp));
        return brand;
    });
    if (!init.ok()) {
        close_ptp_session(ptp);
        return failed(std::move(init).error());
    }

    // Without a store the driver is not shut down and CloseSession is not
    // sent; the next OpenSession copes with a session the camera still holds.
    auto writer = contained("the capture store", thrown, [&] { return services.open_writer(start.config); });
    if (!writer.ok()) return failed(std::move(writer).error());

    std::optional<Worker> worker;
    Status result = contained("the camera session", thrown, [&]() -> Status {
        bool live_view = driver->supports_live_view(ptp);
        emit(event::Connected{info.manufacturer, info.model, info.serial_number, live_view, init.value()});
        worker.emplace(commands, ptp, std::move(writer).value(), *driver, emit_to, clock, services.open_writer,
                       start.config.kept_dir);
        return worker->run();
    });
    if (!result.ok()) result = failed(std::move(result).error());
    commands.release_receiver();

    // Clean-up whatever the loop's result. Failures are ignored; only a throw
    // is worth a log line.
    if (worker && worker->live_view()) {
        bool threw = false;
        auto stopped = contained("stopping live view", threw, [&] { return driver->stop_live_view(ptp); });
        if (threw) log::warn(log::target::session, "{}", stopped.error().display());
    }
    bool threw = false;
    auto shut_down = contained("the driver's shut-down", threw, [&]() -> Status {
        driver->shutdown(ptp);
        return {};
    });
    if (threw) log::warn(log::target::session, "{}", shut_down.error().display());
    close_ptp_session(ptp);
    return result;
}

void session_thread(CameraSession::Start start, std::shared_ptr<CommandChannel> commands) {
    // At most 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), "kiravo-camera");
    EventCallback on_event = std::move(start.on_event);
    Status result;
    try {
        result = run_session(start, *commands, on_event);
    } catch (...) {
        // Only the bookkeeping between contained steps is left to throw here.
        result = Error::other(
            fmt::format("unexpected failure in the camera session: {}", exception_text(std::current_exception())));
    }
    commands->release_receiver();
    start.device = std::string();  // a transport that never reached Ptp::open
    if (result.ok()) {
        deliver(on_event, event::Disconnected{});
    } else {
        std::string text = result.error().display();
        log::warn(log::target::session, "camera session ended: {}", text);
        deliver(on_event, event::Disconnected{std::move(text)});
    }
    // The callback belongs to this thread and ends with it.
    on_event = nullptr;
}

}  // namespace

Result<std::unique_ptr<CaptureWriter>> open_capture_store(const SessionConfig& config,
                                                          CaptureStore::FolderSync sync_folder) {
    auto syncs = std::make_unique<FolderSyncs>(config.output_dir, std::move(sync_folder));
    FolderSyncs& later = *syncs;
    KIRAVO_TRY(CaptureStore store,
               CaptureStore::create(config.output_dir, config.name_template,
                                    [&later](int dir_fd) { return later.queue(dir_fd); }, config.numbered_after));
    return std::unique_ptr<CaptureWriter>(std::make_unique<StoreWriter>(std::move(syncs), std::move(store)));
}

CameraSession::CameraSession(Start start) : commands_(std::make_shared<CommandChannel>()) {
    if (!start.services.open_device)
        start.services.open_device = [](std::string_view id) { return transport::open_device(id); };
    if (!start.services.select_driver) start.services.select_driver = drivers::select_driver;
    if (!start.services.open_writer)
        start.services.open_writer = [](const SessionConfig& config) { return open_capture_store(config); };
    try {
        thread_ = std::thread(session_thread, std::move(start), commands_);
    } catch (const std::system_error& e) {
        commands_->release_receiver();
        throw std::system_error(e.code(), "spawn camera thread");
    }
}

CameraSession CameraSession::connect(std::string device_id, SessionConfig config, EventCallback on_event,
                                     SessionServices services) {
    return CameraSession(Start{std::move(device_id), std::move(config), std::move(on_event), std::move(services)});
}

CameraSession CameraSession::connect_transport(transport::TransportPtr transport, SessionConfig config,
                                               EventCallback on_event, SessionServices services) {
    return CameraSession(Start{std::move(transport), std::move(config), std::move(on_event), std::move(services)});
}

CameraSession::CameraSession(CameraSession&& other) noexcept
    : commands_(std::move(other.commands_)), thread_(std::move(other.thread_)) {}

CameraSession& CameraSession::operator=(CameraSession&& other) noexcept {
    if (this != &other) {
        close();
        commands_ = std::move(other.commands_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

CameraSession::~CameraSession() { close(); }

bool CameraSession::send(SessionCommand command) { return commands_ && commands_->send(std::move(command)); }

void CameraSession::shutdown() {
    if (commands_) (void)commands_->send(command::Shutdown{});
    if (thread_.joinable()) thread_.join();
}

void CameraSession::close() {
    shutdown();
    if (commands_) {
        commands_->release_sender();
        commands_.reset();
    }
}

}  // namespace kiravo
