// The camera API: the process-wide session slot, the conversions from the
// camera library's types into the records that cross, and the camera calls
// (defined in camera.cpp, declared with the call table in dispatch.h).
#pragma once

#include "drivers/driver.h"
#include "report.h"
#include "session.h"
#include "transport/transport.h"
#include "wire.h"

#include <mutex>
#include <optional>
#include <utility>

namespace kiravo::bridge {

inline constexpr std::string_view no_camera_text = "no camera connected";
inline constexpr std::string_view session_ended_text = "camera session has ended";

// The slot holding the current capture session. `Session` is a movable
// handle with `bool send(Command)` (false once the session thread has ended)
// and `void close() &&` (shut down and join the thread).
//
// The slot's lock is held only to look at, take out or replace the session
// and to queue one command; a session is always closed after it is released.
// Connecting and disconnecting are serialised by a second lock, so the
// previous session is closed and its thread joined before the next one is
// started: two connects, in a row or at once, never leave two sessions
// holding the camera.
template <class Session>
class SessionSlot {
public:
    // Queues one command: "no camera connected" with the slot empty, "camera
    // session has ended" when the session thread is gone.
    template <class Command>
    Reported<void> send(Command command) {
        std::lock_guard lock(mutex_);
        if (!session_) return ErrorReport::message(std::string(no_camera_text));
        if (!session_->send(std::move(command))) return ErrorReport::message(std::string(session_ended_text));
        return {};
    }

    // Closes the current session, if any; returns once its thread has ended,
    // so its last events and its end of stream have been posted.
    void disconnect() {
        std::lock_guard connecting(connect_mutex_);
        close_current();
    }

    // Closes the current session, then runs `start` (returning
    // Reported<Session>, or throwing a panic) and installs what it started.
    template <class Start>
    Reported<void> connect(Start&& start) {
        std::lock_guard connecting(connect_mutex_);
        close_current();
        Reported<Session> started = start();
        if (!started.ok()) return started.report();
        install(std::move(started.value()));
        return {};
    }

    bool occupied() {
        std::lock_guard lock(mutex_);
        return session_.has_value();
    }

private:
    void close_current() {
        std::optional<Session> old;
        {
            std::lock_guard lock(mutex_);
            move_out(old);
        }
        if (old) std::move(*old).close();
    }

    void install(Session session) {
        std::optional<Session> replaced;
        {
            std::lock_guard lock(mutex_);
            move_out(replaced);
            session_.emplace(std::move(session));
        }
        // Cannot happen while connects are serialised; kept so that a session
        // is never dropped without being closed.
        if (replaced) std::move(*replaced).close();
    }

    // Under the slot lock; needs nothing of Session but its move constructor.
    void move_out(std::optional<Session>& to) {
        if (!session_) return;
        to.emplace(std::move(*session_));
        session_.reset();
    }

    std::mutex connect_mutex_;
    std::mutex mutex_;
    std::optional<Session> session_;
};

// The records that cross, from the camera library's own types.
wire::CameraDevice camera_device(const transport::DeviceDescriptor& descriptor);
wire::CameraPropertyInfo property_info(const drivers::CameraProperty& property);
// One session event as the application's stream carries it.
wire::CameraEvent camera_event(SessionEvent event);
// The stream item of one session event: the action byte and the record, in
// a buffer allocated once at its final size.
std::vector<uint8_t> encode_event(SessionEvent event);

}  // namespace kiravo::bridge
