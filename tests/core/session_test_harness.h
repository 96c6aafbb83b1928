// A capture session over a scripted transport and the fake driver, on the test
// clock. The session thread is held at driver selection until run(), so the
// commands a test sends first are all queued before the first pass; from
// then on everything happens on the session thread in a fixed order, and the
// test reads the record once the session has ended.
#pragma once

#include "fake_driver.h"
#include "log.h"
#include "fake_store.h"
#include "scripted_transport.h"
#include "session.h"
#include "test_clock.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kiravo::testing {

inline std::string event_name(const SessionEvent& e) {
    static const char* const names[] = {"Connected", "Properties",    "CaptureStarted",  "Downloading", "Saved",
                                        "LiveViewFrame", "LiveViewChanged", "Error", "Disconnected"};
    return names[e.index()];
}

inline std::string current_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiravo-session-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct RecordedEvent {
    SessionEvent event;
    Clock::time_point at;
    std::string thread;
};

// Collects the events; wakes the test at Disconnected.
class EventLog {
public:
    EventCallback callback(Clock& clock) {
        return [this, &clock](SessionEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::move(e), clock.now(), current_thread_name()});
            changed_.notify_all();
        };
    }
    // Real time, bounded: the session has no reason to take long.
    bool wait_for_end(std::chrono::seconds limit = std::chrono::seconds(20)) {
        return wait_until([](const std::vector<RecordedEvent>& events) {
            return !events.empty() && std::holds_alternative<event::Disconnected>(events.back().event);
        }, limit);
    }
    // Waits until `done` holds for the events so far, at most `limit` in real time.
    template <class Pred>
    bool wait_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }
    template <class T>
    size_t count() const {
        return all<T>().size();
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(event_name(e.event));
        return out;
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events())
            if (auto* t = std::get_if<T>(&e.event)) out.push_back(*t);
        return out;
    }
    template <class T>
    std::vector<Clock::time_point> times() const {
        std::vector<Clock::time_point> out;
        for (const auto& e : events())
            if (std::holds_alternative<T>(e.event)) out.push_back(e.at);
        return out;
    }
    std::vector<std::string> error_texts() const {
        std::vector<std::string> out;
        for (const auto& e : all<event::Error>()) out.push_back(e.text);
        return out;
    }
    std::optional<std::string> disconnect_text() const {
        auto d = all<event::Disconnected>();
        return d.empty() ? std::nullopt : d.back().error;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

class SessionHarness {
public:
    SessionHarness() {
        script->on(0x1001, ScriptedReply{0x2001, {}, device_info_bytes({}, "Test", "Camera")});
        script->on(0x1002, ScriptedReply{0x2001, {}, {}});
        script->on(0x1003, ScriptedReply{0x2001, {}, {}});
        config = SessionConfig{scratch.path() / "shoot", "{name}"};
        // By default a test ends when the poll script is used up. (A session
        // that is already closing, waiting for a capture's image, refuses it.)
        camera->on_polls_done = [this] { (void)session->send(command::Shutdown{}); };
    }
    ~SessionHarness() {
        if (!gate_set_) gate_.set_value();
        if (session) session->close();
    }

    SessionServices services() {
        SessionServices s;
        s.clock = *session_clock;
        s.open_writer = FakeStore::opener(store);
        auto camera_for_driver = camera;
        auto gate = gate_future_;
        s.select_driver = [camera_for_driver, gate](const ptp::DeviceInfo&, std::optional<uint16_t>,
                                                     Clock&) -> drivers::DriverPtr {
            gate.wait_for(std::chrono::seconds(20));
            return std::make_unique<FakeDriver>(camera_for_driver);
        };
        return s;
    }

    // Starts the session over the scripted transport; it waits for run().
    void start(EventCallback on_event = {}) {
        session = CameraSession::connect_transport(std::make_unique<ScriptedTransport>(script), config,
                                                   on_event ? std::move(on_event) : events.callback(clock),
                                                   services());
    }
    // Starts the session for a device identifier, opened by `opener` (the
    // real discovery when empty).
    void start_by_id(std::string id, DeviceOpener opener = {}) {
        SessionServices s = services();
        s.open_device = std::move(opener);
        session = CameraSession::connect(std::move(id), config, events.callback(clock), std::move(s));
    }
    void send(SessionCommand c) { ASSERT_TRUE(session->send(std::move(c))); }
    // Lets the session go and waits until it has ended and its thread is joined.
    void run() {
        if (!session) start();
        if (!gate_set_) gate_.set_value();
        gate_set_ = true;
        ASSERT_TRUE(events.wait_for_end()) << "the session did not end";
        session->close();
    }
    // Lets the session go without waiting for its end.
    void run_in_background() {
        if (!gate_set_) gate_.set_value();
        gate_set_ = true;
    }
    void start_and_run(std::vector<SessionCommand> first = {}) {
        start();
        for (auto& c : first) send(std::move(c));
        run();
    }

    // The time the worker started: properties are first read in pass 1 after
    // a command wait of 20 ms and the first poll.
    Clock::time_point connected_at() const { return events.times<event::Connected>().at(0); }
    bool close_session_sent() const {
        auto ops = script->ops();
        return !ops.empty() && ops.back() == 0x1003;
    }

    ScratchDir scratch;
    TestClock clock;
    std::shared_ptr<TransportScript> script = std::make_shared<TransportScript>();
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>(clock);
    std::shared_ptr<FakeStoreState> store = std::make_shared<FakeStoreState>();
    SessionConfig config;
    Clock* session_clock = &clock;  // the clock the session runs on
    EventLog events;
    std::optional<CameraSession> session;

private:
    std::promise<void> gate_;
    std::shared_future<void> gate_future_ = gate_.get_future().share();
    bool gate_set_ = false;
};

// ---- script helpers of the session tests -------------------------------------

inline const std::string kTimeoutText = "timed out: no image arrived from the camera within 60 s of the capture";

inline FakeCamera::Poll events(std::vector<drivers::DriverEvent> e, Clock::duration advance = {}) {
    FakeCamera::Poll p;
    p.result = std::move(e);
    p.advance = advance;
    return p;
}
inline FakeCamera::Poll failing(Error e) {
    FakeCamera::Poll p;
    p.result = std::move(e);
    return p;
}
inline FakeCamera::Poll doing(std::function<void()> before) {
    FakeCamera::Poll p;
    p.before = std::move(before);
    return p;
}
inline drivers::DriverEvent object(uint32_t handle, std::optional<std::string> name = std::nullopt) {
    return drivers::ObjectReady{drivers::NewObject{handle, std::move(name), std::nullopt, std::nullopt}};
}

inline std::vector<std::string> warnings(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records(log::target::session))
        if (r.level == log::Level::Warn) out.push_back(r.text);
    return out;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ptp::Bytes file_bytes(const std::filesystem::path& p) {
    std::string s = read_file(p);
    return ptp::Bytes(s.begin(), s.end());
}

}  // namespace kiravo::testing
