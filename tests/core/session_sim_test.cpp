// The capture session end to end on the two simulated cameras, with the real
// discovery, drivers and capture store and the system clock.
//
// The soak test (SessionSimSoak.*) makes 1,000 captures; it is worth running
// under the sanitizers, each in a build folder of its own:
//   cmake -S . -B build-asan -G Ninja -DKIRAVO_BUILD_APP=OFF -DKIRAVO_SANITIZE=address,undefined
//   ninja -C build-asan -j4 && build-asan/tests/kiravo_core_tests --gtest_filter='SessionSim*'
//   cmake -S . -B build-tsan -G Ninja -DKIRAVO_BUILD_APP=OFF -DKIRAVO_SANITIZE=thread
//   ninja -C build-tsan -j4 && build-tsan/tests/kiravo_core_tests --gtest_filter='Session*'
// Leave it out of quick runs with --gtest_filter='-*Soak*'.
#include "session_test_harness.h"

#include "drivers/select.h"
#include "storage.h"
#include "transport/sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

// Why the end-to-end run cannot happen in this build, if it cannot.
std::optional<std::string> simulator_missing() {
    // Only Unsupported counts as a reason to skip. With any other failure to open the simulator
    // the test is not skipped, so the fault shows up in the run.
    auto sim = transport::open_simulator(transport::SimKind::Canon);
    if (!sim.ok() && sim.error().is(Error::Kind::Unsupported)) return "camera simulator: " + sim.error().display();
    ScratchDir probe;
    auto store = CaptureStore::create(probe.path() / "probe", "{name}");
    if (!store.ok() && store.error().is(Error::Kind::Unsupported)) return "capture store: " + store.error().display();
    return std::nullopt;
}

// A macro and not a function because GTEST_SKIP returns from the function it stands in, which has
// to be the test body itself. The do-while makes it one statement, so the semicolon after it fits
// wherever a statement does.
#define SKIP_WITHOUT_SIMULATOR()                                                      \
    do {                                                                              \
        if (auto missing = simulator_missing()) GTEST_SKIP() << "not built yet: " << *missing; \
    } while (0)

// Makes a condition for wait_until that counts the events of type T in the whole log, not just the
// new ones. To wait for one more, a caller takes the count first and passes it plus one: with 2
// Properties events logged, a limit of 3 holds when the next one arrives.
template <class T>
auto has_at_least(size_t n) {
    return [n](const std::vector<RecordedEvent>& events) {
        size_t seen = 0;
        for (const auto& e : events) seen += std::holds_alternative<T>(e.event);
        return seen >= n;
    };
}

// Holds for either outcome, so a connection that fails ends the wait at its Disconnected event.
// The caller then checks the Connected count and prints the disconnect text.
bool started_or_ended(const std::vector<RecordedEvent>& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) {
        return std::holds_alternative<event::Connected>(e.event) ||
               std::holds_alternative<event::Disconnected>(e.event);
    });
}

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct SimCase {
    std::string id;
    transport::Brand brand;
    friend void PrintTo(const SimCase& c, std::ostream* os) { *os << c.id; }
};

class SessionSim : public ::testing::TestWithParam<SimCase> {};

TEST_P(SessionSim, ConnectPropertiesCaptureLiveViewDisconnect) {
    SKIP_WITHOUT_SIMULATOR();
    ScratchDir scratch;
    EventLog log;
    SessionConfig config{scratch.path() / "shoot", "{seq}-{name}"};
    auto session = CameraSession::connect(GetParam().id, config, log.callback(Clock::system()));

    ASSERT_TRUE(log.wait_until(started_or_ended));
    ASSERT_EQ(log.count<event::Connected>(), 1u) << log.disconnect_text().value_or("");
    auto connected = log.all<event::Connected>().at(0);
    EXPECT_EQ(connected.brand, GetParam().brand);
    EXPECT_FALSE(connected.manufacturer.empty());
    EXPECT_FALSE(connected.model.empty());

    // Properties: the first read comes by itself; a set is answered by a read.
    ASSERT_TRUE(log.wait_until(has_at_least<event::Properties>(1)));
    auto properties = log.all<event::Properties>().at(0).properties;
    EXPECT_THAT(properties, ::testing::Not(IsEmpty()));
    // Needs two options, so that one of them can differ from the present value; with no such
    // property the set is left out. The iterator points into the local copy of the first report
    // and stays usable while later reports arrive.
    auto writable = std::find_if(properties.begin(), properties.end(), [](const auto& p) {
        return p.writable && p.options.size() >= 2;
    });
    if (writable != properties.end()) {
        // With options 100 and 200 and a current value of 100, the second option is sent; with a
        // current value of 200, the first.
        uint64_t other = writable->options[0].value == writable->value ? writable->options[1].value
                                                                       : writable->options[0].value;
        size_t before = log.count<event::Properties>();
        ASSERT_TRUE(session.send(command::SetProperty{writable->kind, other}));
        ASSERT_TRUE(log.wait_until(has_at_least<event::Properties>(before + 1)));
        auto after = log.all<event::Properties>().back().properties;
        auto same_kind = std::find_if(after.begin(), after.end(), [&](const auto& p) { return p.kind == writable->kind; });
        ASSERT_NE(same_kind, after.end());
        EXPECT_EQ(same_kind->value, other);
    }

    // A capture ends as a file in the shoot folder, named by the template.
    ASSERT_TRUE(session.send(command::Capture{}));
    ASSERT_TRUE(log.wait_until(has_at_least<event::Saved>(1), 30s));
    auto saved = log.all<event::Saved>().at(0);
    EXPECT_EQ(saved.path.parent_path(), config.output_dir);
    std::filesystem::path camera_name(saved.name);
    // The first capture gets sequence number 0001, the stem keeps its case and the extension is
    // lowered: a camera name of IMG_0042.JPG would be saved as 0001-IMG_0042.jpg.
    EXPECT_EQ(saved.path.filename().string(),
              "0001-" + camera_name.stem().string() + lower(camera_name.extension().string()));
    EXPECT_EQ(std::filesystem::file_size(saved.path), saved.size);
    EXPECT_GT(saved.size, 0u);

    if (connected.supports_live_view) {
        ASSERT_TRUE(session.send(command::SetLiveView{true}));
        ASSERT_TRUE(log.wait_until(has_at_least<event::LiveViewFrame>(2)));
        auto frame = log.all<event::LiveViewFrame>().at(0);
        ASSERT_GE(frame.jpeg.size(), 3u);
        EXPECT_EQ(frame.jpeg[0], 0xFF);
        EXPECT_EQ(frame.jpeg[1], 0xD8);
        ASSERT_TRUE(session.send(command::SetLiveView{false}));
        ASSERT_TRUE(log.wait_until(has_at_least<event::LiveViewChanged>(2)));
        EXPECT_EQ(log.all<event::LiveViewChanged>(),
                  (std::vector<event::LiveViewChanged>{event::LiveViewChanged{true}, event::LiveViewChanged{false}}));
    }

    // Closed before the log is read: the check on the last event needs Disconnected to be in the
    // log when close() returns.
    session.close();
    auto events = log.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, SessionEvent(event::Disconnected{}));
    EXPECT_THAT(log.error_texts(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Session, SessionSim,
                         ::testing::Values(SimCase{"sim:canon", transport::Brand::Canon},
                                           SimCase{"sim:generic", transport::Brand::Generic}),
                         [](const auto& info) { return info.param.id == "sim:canon" ? "Canon" : "Generic"; });

// A test clock that runs actions when it passes their time, on the thread
// that moves it (the session thread, in its waits).
class ScheduledClock final : public Clock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Moves the time forward in steps instead of waiting. The end is fixed on entry, and the
    // actions due up to it run in time order, each at its own time. A sleep of 80 ms with an
    // action at 37 ms sets the clock to 37, runs the action, then sets it to 80.
    void sleep_for(duration d) override {
        std::unique_lock lock(mutex_);
        const time_point until = now_ + d;
        while (!actions_.empty() && actions_.begin()->first <= until) {
            auto action = std::move(actions_.begin()->second);
            // An action may be scheduled for a time already past; max keeps the clock from going
            // back to it.
            now_ = std::max(now_, actions_.begin()->first);
            // Taken out of the map and run with the mutex released, because the action may call
            // now() or at() on this same clock, and one thread cannot lock a std::mutex twice. The
            // loop then looks at the first entry afresh, since the action may have added one.
            actions_.erase(actions_.begin());
            lock.unlock();
            action();
            lock.lock();
        }
        now_ = std::max(now_, until);
    }
    void at(time_point when, std::function<void()> action) {
        std::lock_guard lock(mutex_);
        actions_.emplace(when, std::move(action));
    }

private:
    mutable std::mutex mutex_;
    time_point now_{std::chrono::hours(1)};
    // A multimap, so two actions may share a time; those with equal keys run in the order they
    // were added.
    std::multimap<time_point, std::function<void()>> actions_;
};

struct CloseSoonCase {
    std::string id;
    Clock::duration close_after;
    friend void PrintTo(const CloseSoonCase& c, std::ostream* os) { *os << c.id; }
};

class SessionSimCloseSoon : public ::testing::TestWithParam<CloseSoonCase> {};

// The shutter is pressed at several moments of the session's loop (during
// the command wait, during a poll's wait, ...), and the camera is closed
// right after it: each photo is saved before Disconnected.
TEST_P(SessionSimCloseSoon, TheCaptureIsSavedBeforeDisconnected) {
    SKIP_WITHOUT_SIMULATOR();
    for (auto pressed_at : {5ms, 37ms, 61ms, 90ms, 130ms, 177ms}) {
        SCOPED_TRACE(::testing::Message() << "pressed " << pressed_at.count() << " ms into the loop");
        ScratchDir scratch;
        EventLog log;
        ScheduledClock clock;
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        SessionServices services;
        services.clock = clock;
        // Gives the simulator the same clock as the session, and strips the prefix from the id:
        // sim:canon is opened as canon.
        services.open_device = [&clock](std::string_view id) {
            return transport::open_simulator(id.substr(std::string_view("sim:").size()), clock);
        };
        // Holds the session thread at driver selection until go is set. The wait is capped at 20 s
        // of real time and its result ignored, so the session goes on even if go never comes.
        services.select_driver = [gate](const ptp::DeviceInfo& info, std::optional<uint16_t> vendor, Clock& c) {
            gate.wait_for(20s);
            return drivers::select_driver(info, vendor, c);
        };
        auto session = CameraSession::connect(GetParam().id, {scratch.path() / "shoot", "{seq}-{name}"},
                                              log.callback(clock), services);
        // Held at driver selection, so the loop starts from this moment of the clock.
        const auto start = clock.now();
        // Both are scheduled while the session thread is held, so neither time can be passed too
        // early. With a press at 37 ms and a close after 50 ms, the capture is sent at 37 and the
        // Shutdown at 87. With a close after 0 ms they share one time and run in the order added,
        // capture first.
        clock.at(start + pressed_at, [&] { (void)session.send(command::Capture{}); });
        clock.at(start + pressed_at + GetParam().close_after, [&] { (void)session.send(command::Shutdown{}); });
        go.set_value();
        ASSERT_TRUE(log.wait_for_end());
        session.close();

        EXPECT_EQ(log.count<event::CaptureStarted>(), 1u);
        EXPECT_EQ(log.count<event::Saved>(), 1u);
        EXPECT_THAT(log.error_texts(), IsEmpty());
        EXPECT_EQ(log.disconnect_text(), std::nullopt);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Session, SessionSimCloseSoon,
                         ::testing::Values(CloseSoonCase{"sim:canon", 0ms}, CloseSoonCase{"sim:canon", 50ms},
                                           CloseSoonCase{"sim:canon", 200ms}, CloseSoonCase{"sim:generic", 0ms},
                                           CloseSoonCase{"sim:generic", 50ms}, CloseSoonCase{"sim:generic", 200ms}),
                         [](const auto& info) {
                             return std::string(info.param.id == "sim:canon" ? "Canon" : "Generic") + "ClosedAfter" +
                                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       info.param.close_after)
                                                       .count()) +
                                    "ms";
                         });

TEST(SessionSimSoak, ThousandCapturesOnTheSimulatedCanon) {
    SKIP_WITHOUT_SIMULATOR();
    constexpr size_t kCaptures = 1000;
    ScratchDir scratch;
    EventLog log;
    SessionConfig config{scratch.path() / "shoot", "{seq}-{name}"};
    auto session = CameraSession::connect("sim:canon", config, log.callback(Clock::system()));
    ASSERT_TRUE(log.wait_until(started_or_ended));
    ASSERT_EQ(log.count<event::Connected>(), 1u) << log.disconnect_text().value_or("");

    // One capture at a time: the next is sent after the last one's Saved event, and the error
    // check in the loop stops the run at the first bad capture with its number.
    for (size_t i = 0; i < kCaptures; ++i) {
        size_t before = log.count<event::Saved>();
        ASSERT_TRUE(session.send(command::Capture{})) << "capture " << i;
        ASSERT_TRUE(log.wait_until(has_at_least<event::Saved>(before + 1), 30s)) << "capture " << i;
        ASSERT_THAT(log.error_texts(), IsEmpty()) << "capture " << i;
    }
    session.close();

    auto saved = log.all<event::Saved>();
    EXPECT_GE(saved.size(), kCaptures);
    std::set<std::filesystem::path> paths;
    for (const auto& s : saved) paths.insert(s.path);
    EXPECT_EQ(paths.size(), saved.size()) << "no file was written twice";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(config.output_dir)) {
        // Adds 1 for a regular file whose name does not start with a dot. Hidden files and folders
        // are left out, so the count can be compared with the number of Saved events.
        files += entry.is_regular_file() && !entry.path().filename().string().starts_with(".");
    }
    EXPECT_EQ(files, saved.size());
    EXPECT_EQ(log.events().back().event, SessionEvent(event::Disconnected{}));
}

}  // namespace
}  // namespace kiravo::testing
