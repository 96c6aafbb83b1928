// The capture session against the fake driver on the test clock: event order,
// the waits and throttles at their boundaries, failures and the clean end.
#include "session_test_harness.h"

#include "log.h"
#include "ptp/ptp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;
using drivers::DriverEvent;
using drivers::NewObject;
using drivers::ObjectReady;
using drivers::PropertiesChanged;
using drivers::PropKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Names = std::vector<std::string>;
using Poll = FakeCamera::Poll;

// ---- start and end ---------------------------------------------------------

TEST(SessionStart, ConnectedThenPropertiesInTheFirstPassThenCleanEnd) {
    SessionHarness h;
    h.start_and_run();

    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Properties", "Disconnected"));
    EXPECT_THAT(h.events.all<event::Connected>(),
                ElementsAre(event::Connected{"Test", "Camera", "0001", true, drivers::Brand::Generic}));
    EXPECT_EQ(h.events.all<event::Properties>().at(0).properties, FakeCamera::default_properties());
    EXPECT_EQ(h.events.disconnect_text(), std::nullopt);
    // The first read needs neither a command nor a change event.
    EXPECT_THAT(h.camera->ops(), ElementsAre("init", "supports_live_view", "poll", "properties", "shutdown"));
    // After the command wait and the first poll, whose wait the Shutdown
    // (queued when the poll script ran out) ended at once.
    EXPECT_EQ(h.camera->calls_of("properties").at(0).at, h.connected_at() + 20ms);
    // 0x1002 opens the PTP session and 0x1003 closes it, so the close has to be the last operation
    // sent.
    EXPECT_THAT(h.script->ops(), ElementsAre(0x1001, 0x1002, 0x1001, 0x1003));
    EXPECT_TRUE(h.camera->destroyed);
}

TEST(SessionStart, EventsArriveOnTheNamedSessionThread) {
    SessionHarness h;
    h.start_and_run({command::Capture{}});
    for (const auto& e : h.events.events()) EXPECT_EQ(e.thread, "kiravo-camera") << event_name(e.event);
}

// On the system clock the command wait blocks on the channel itself, and a
// command from another thread ends it.
TEST(SessionStart, OnTheSystemClockACommandFromAnotherThreadIsServed) {
    SessionHarness h;
    h.session_clock = &Clock::system();
    h.camera = std::make_shared<FakeCamera>(Clock::system());  // idle polls wait their time-out for real
    h.start();
    h.run_in_background();
    // The first event shows that the session is running, so the command below reaches a live loop
    // from outside and is not one queued before the start.
    ASSERT_TRUE(h.events.wait_until([](const auto& events) { return !events.empty(); }));
    h.send(command::Capture{});
    ASSERT_TRUE(h.events.wait_until([](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return std::holds_alternative<event::CaptureStarted>(e.event); });
    }));
    h.session->close();
    EXPECT_EQ(h.events.events().back().event, SessionEvent(event::Disconnected{}));
    EXPECT_EQ(h.events.names().at(0), "Connected");
}

// The callback's last copy is destroyed on the session thread, after Disconnected.
TEST(SessionStart, CallbackIsDestroyedOnTheSessionThreadAfterTheLastEvent) {
    struct Record {
        std::mutex m;
        std::vector<std::string> seen;
        std::vector<std::string> destroyed_on;
    };
    // Tracks the destruction of the callback by carrying a flag through moves: a moved-from object
    // is no longer live and records nothing, while a copy is live and would add an entry of its
    // own. The single entry expected at the end thus also shows that no further live copy was
    // destroyed.
    struct Tracked {
        std::shared_ptr<Record> r;
        bool live = true;
        explicit Tracked(std::shared_ptr<Record> r) : r(std::move(r)) {}
        Tracked(const Tracked& o) = default;
        Tracked(Tracked&& o) noexcept : r(o.r), live(std::exchange(o.live, false)) {}
        ~Tracked() {
            if (!live) return;
            std::lock_guard lock(r->m);
            // Needs at least one event in seen, since back() on an empty vector is undefined; a
            // live copy must not be destroyed before the first event.
            r->destroyed_on.push_back(current_thread_name() + " after " + r->seen.back());
        }
    };
    auto record = std::make_shared<Record>();
    Tracked tracked(record);
    SessionHarness h;
    auto forward = h.events.callback(h.clock);
    h.start([tracked = std::move(tracked), forward](SessionEvent e) {
        {
            std::lock_guard lock(tracked.r->m);
            tracked.r->seen.push_back(event_name(e));
        }
        forward(std::move(e));
    });
    h.run();
    std::lock_guard lock(record->m);
    EXPECT_THAT(record->destroyed_on, ElementsAre("kiravo-camera after Disconnected"));
}

// A way for the start to fail, with the traces it leaves. driver_ops lists the calls the fake
// driver has seen by then, and is empty where the start fails before a driver is initialised. The
// text in disconnected is expected both in the Disconnected event and in the one warning logged.
struct FailedStartCase {
    std::string name;
    std::function<void(SessionHarness&)> start;
    Names driver_ops;
    bool close_session_sent;
    std::string disconnected;
    friend void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }
};

class FailedStart : public ::testing::TestWithParam<FailedStartCase> {};

TEST_P(FailedStart, EndsWithOnlyDisconnectedCarryingTheError) {
    const auto& c = GetParam();
    log::Capture capture(log::Level::Warn);
    SessionHarness h;
    c.start(h);
    h.run();

    EXPECT_THAT(h.events.names(), ElementsAre("Disconnected"));
    EXPECT_EQ(h.events.disconnect_text(), c.disconnected);
    EXPECT_THAT(warnings(capture), ElementsAre("camera session ended: " + c.disconnected));
    EXPECT_THAT(h.camera->ops(), ElementsAreArray(c.driver_ops));
    EXPECT_EQ(h.close_session_sent(), c.close_session_sent);
}

// The cases follow the start from step to step: device, PTP session, driver, store. What is undone
// differs: a failed init closes the PTP session but does not call shutdown on the driver, and a
// refused store leads to neither call.
INSTANTIATE_TEST_SUITE_P(
    Session, FailedStart,
    ::testing::Values(
        FailedStartCase{"DeviceCannotBeOpened",
                        [](SessionHarness& h) {
                            h.start_by_id("usb:04a9:3294:X", [](std::string_view) -> Result<transport::TransportPtr> {
                                return Error::usb("LIBUSB_ERROR_NO_DEVICE");
                            });
                        },
                        {}, false, "USB error: LIBUSB_ERROR_NO_DEVICE"},
        FailedStartCase{"UnknownIdentifierThroughDiscovery", [](SessionHarness& h) { h.start_by_id("bogus"); }, {},
                        false, "unknown device id 'bogus'"},
        FailedStartCase{"PtpSessionRefused",
                        [](SessionHarness& h) {
                            // Replies are keyed by operation, so just the 0x1002 that opens the
                            // session is answered with 0x2019. The expected text is built from the
                            // same two codes.
                            h.script->replies[0x1002] = {ScriptedReply{0x2019, {}, {}}};
                            h.start();
                        },
                        {}, false, ptp_error(0x1002, 0x2019).display()},
        FailedStartCase{"DriverInitFailsClosesThePtpSession",
                        [](SessionHarness& h) {
                            h.camera->init_result = Error::other("camera refused remote mode");
                            h.start();
                        },
                        {"init"}, true, "camera refused remote mode"},
        FailedStartCase{"StoreCannotBeCreatedLeavesDriverAndSessionAlone",
                        [](SessionHarness& h) {
                            h.store->refuse.emplace(h.config.output_dir, Error::io_errno(EACCES));
                            h.start();
                        },
                        {"init"}, false, Error::io_errno(EACCES).display()}),
    [](const auto& info) { return info.param.name; });

// The first poll queues SetLiveView, the second returns at once, and the third takes 70 ms, which
// is more than the 66 ms between frames and so gives one frame. The script is then used up and the
// fourth poll ends with Shutdown. Stopping live view during shutdown calls the driver but emits no
// second LiveViewChanged.
TEST(SessionEnd, ShutdownWithLiveViewOnStopsItThenShutsTheDriverDown) {
    SessionHarness h;
    h.camera->turns = 1;
    h.camera->polls = {doing([&] { h.send(command::SetLiveView{true}); }), Poll{}, events({}, 70ms)};
    h.start_and_run();

    EXPECT_THAT(h.events.names(),
                ElementsAre("Connected", "Properties", "LiveViewChanged", "LiveViewFrame", "Disconnected"));
    EXPECT_THAT(h.events.all<event::LiveViewChanged>(), ElementsAre(event::LiveViewChanged{true}));
    EXPECT_THAT(h.events.all<event::LiveViewFrame>(), ElementsAre(event::LiveViewFrame{h.camera->frame, 1}));
    EXPECT_THAT(h.camera->ops_without_polls(), ElementsAre("init", "supports_live_view", "properties",
                                                           "start_live_view", "live_view_frame", "stop_live_view",
                                                           "shutdown"));
    EXPECT_TRUE(h.close_session_sent());
    EXPECT_EQ(h.events.disconnect_text(), std::nullopt);

    // Waits: 20 ms for commands and 80 ms polls, then 5 ms and 5 ms in live view.
    auto polls = h.camera->calls_of("poll");
    ASSERT_EQ(polls.size(), 4u);
    EXPECT_EQ(polls[0].at - h.connected_at(), 20ms);
    EXPECT_EQ(polls[0].timeout, 80ms);
    EXPECT_EQ(polls[1].timeout, 5ms);
    // The 5 ms between these two polls is the command wait alone, as an empty Poll takes no time
    // on the test clock here.
    EXPECT_EQ(polls[2].at - polls[1].at, 5ms);
    EXPECT_EQ(polls[3].timeout, 5ms);
}

TEST(SessionEnd, SendFailsOnceTheSessionHasEndedByItself) {
    SessionHarness h;
    h.start_by_id("bogus");
    ASSERT_TRUE(h.events.wait_for_end());
    // Refused from the moment Disconnected is out, before the thread is joined.
    CameraSession& session = *h.session;
    EXPECT_FALSE(session.send(command::Capture{}));
    session.close();
    EXPECT_FALSE(session.send(command::Capture{}));
    session.close();  // a second close is harmless
}

// ---- poll failures ---------------------------------------------------------

struct PollFailureCase {
    std::string name;
    std::vector<std::optional<Error>> polls;  // nullopt: a good poll
    std::optional<std::string> disconnected;
    // Warnings about polls with a protocol error; a USB error or disconnection that ends the
    // session is not among them.
    size_t poll_warnings;
    friend void PrintTo(const PollFailureCase& c, std::ostream* os) { *os << c.name; }
};

class PollFailures : public ::testing::TestWithParam<PollFailureCase> {};

TEST_P(PollFailures, AreLoggedAndOnlyTheFifthInARowOrAUsbErrorEndsTheSession) {
    const auto& c = GetParam();
    log::Capture capture(log::Level::Warn);
    SessionHarness h;
    for (const auto& p : c.polls) h.camera->polls.push_back(p ? failing(*p) : Poll{});
    h.start_and_run();

    EXPECT_EQ(h.events.disconnect_text(), c.disconnected);
    EXPECT_EQ(h.events.count<event::Error>(), 0u) << "a failed poll emits no error event";
    size_t logged = 0;
    // Adds 1 per warning with this prefix. The warning about the session's end starts differently,
    // so it does not enter the count.
    for (const auto& w : warnings(capture)) logged += w.starts_with("event poll failed: protocol error: ");
    EXPECT_EQ(logged, c.poll_warnings);
    EXPECT_EQ(h.camera->ops().back(), "shutdown");
    EXPECT_TRUE(h.close_session_sent());
}

const Error kGarbled = Error::protocol("garbled event");

// The first case has eight failures but never five in a row: the good poll after the fourth sets
// the count back to zero. In the second the fifth error carries its own text, which shows that the
// last failure is the one reported. A USB error or a disconnection ends the session at its first
// occurrence, whatever the count.
INSTANTIATE_TEST_SUITE_P(
    Session, PollFailures,
    ::testing::Values(
        PollFailureCase{"FourThenSuccessKeepTheSession",
                        {kGarbled, kGarbled, kGarbled, kGarbled, std::nullopt, kGarbled, kGarbled, kGarbled, kGarbled},
                        std::nullopt, 8},
        PollFailureCase{"FiveInARowEndIt",
                        {kGarbled, kGarbled, kGarbled, kGarbled, Error::protocol("the fifth")},
                        "protocol error: the fifth", 5},
        PollFailureCase{"OneUsbErrorEndsIt", {Error::usb("LIBUSB_ERROR_IO")}, "USB error: LIBUSB_ERROR_IO", 0},
        PollFailureCase{"DisconnectionEndsIt", {kGarbled, Error::disconnected()}, "camera disconnected", 1}),
    [](const auto& info) { return info.param.name; });

// ---- properties --------------------------------------------------------------

struct ThrottleCase {
    std::string name;
    // A function of the harness because changes_at needs the recorded calls of the camera that
    // runs the script.
    std::function<std::deque<Poll>(SessionHarness&)> polls;
    std::vector<Clock::duration> reads;  // after the first read
    friend void PrintTo(const ThrottleCase& c, std::ostream* os) { *os << c.name; }
};

class PropertyThrottle : public ::testing::TestWithParam<ThrottleCase> {};

// Reads are compared by their distance from the first read, which comes by itself. Each list is
// exact, so a read too many fails as surely as one too late.
TEST_P(PropertyThrottle, ChangesAreReadAtMostOncePer250ms) {
    const auto& c = GetParam();
    SessionHarness h;
    h.camera->polls.push_back(Poll{});  // the first read follows this poll
    for (auto& p : c.polls(h)) h.camera->polls.push_back(std::move(p));
    h.start_and_run();

    auto reads = h.camera->calls_of("properties");
    ASSERT_FALSE(reads.empty());
    std::vector<Clock::duration> after;
    for (size_t i = 1; i < reads.size(); ++i) after.push_back(reads[i].at - reads[0].at);
    EXPECT_EQ(after, c.reads);
    EXPECT_EQ(h.events.count<event::Properties>(), reads.size());
}

Poll changes_at(SessionHarness& h, Clock::duration after_first_read, size_t how_many) {
    Poll p = events(std::vector<DriverEvent>(how_many, PropertiesChanged{}));
    // Runs at the start of the poll and moves the clock to a fixed distance from the first read.
    // That read must have happened, or at(0) throws; the empty poll that the test puts in front
    // sees to this.
    p.before = [&h, after_first_read] { h.camera->advance_to(h.camera->calls_of("properties").at(0).at + after_first_read); };
    return p;
}

// The interval has to be exceeded, not just reached. Changes seen at exactly 250 ms stay pending
// and are read one pass later, after the 20 ms command wait: 270 ms. One nanosecond more is enough
// to read at once, and three changes still give one read. In the batched case passes are 20 ms
// apart, so the first past 250 is 260 and the first past 260 + 250 is 520; the 29 passes end at
// 580, before a third read is due.
INSTANTIATE_TEST_SUITE_P(
    Session, PropertyThrottle,
    ::testing::Values(
        ThrottleCase{"ExactlyAfter250msWaitsForTheNextPass",
                     [](SessionHarness& h) { return std::deque<Poll>{changes_at(h, 250ms, 3), Poll{}}; }, {270ms}},
        ThrottleCase{"JustPast250msReadsAtOnce",
                     [](SessionHarness& h) { return std::deque<Poll>{changes_at(h, 250ms + 1ns, 3), Poll{}}; },
                     {250ms + 1ns}},
        ThrottleCase{"ChangesInEveryPassAreBatched",
                     [](SessionHarness&) {
                         return std::deque<Poll>(29, events({PropertiesChanged{}, PropertiesChanged{}}));
                     },
                     {260ms, 520ms}},
        ThrottleCase{"NoChangeNoRead", [](SessionHarness&) { return std::deque<Poll>(20, Poll{}); }, {}}),
    [](const auto& info) { return info.param.name; });

class PropertyCommands : public ::testing::TestWithParam<SessionCommand> {};

// The command is queued during the first poll, and the first read follows that poll. The next
// command wait ends at once because the command is already there, so the second read falls on the
// same clock time, with none of the 250 ms gone.
TEST_P(PropertyCommands, ReadAtOnceDespiteARecentRead) {
    SessionHarness h;
    h.camera->polls = {doing([&] { h.send(GetParam()); })};
    h.start_and_run();

    auto reads = h.camera->calls_of("properties");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].at, reads[0].at);
    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Properties", "Properties", "Disconnected"));
}

// index() is the position in the SessionCommand variant, so these names depend on the order of its
// alternatives.
INSTANTIATE_TEST_SUITE_P(Session, PropertyCommands,
                         ::testing::Values(SessionCommand{command::SetProperty{PropKind::Iso, 200}},
                                           SessionCommand{command::RefreshProperties{}}),
                         [](const auto& info) { return info.param.index() == 1 ? "SetProperty" : "RefreshProperties"; });

// The command is queued before the first pass, so the first report already holds the new value and
// there is no separate read before it.
TEST(PropertyCommands, SetPropertyPassesKindAndValueAndReportsTheNewValues) {
    SessionHarness h;
    h.start_and_run({command::SetProperty{PropKind::Iso, 200}});
    auto props = h.events.all<event::Properties>().at(0).properties;
    EXPECT_EQ(props.at(1).kind, PropKind::Iso);
    EXPECT_EQ(props.at(1).value, 200u);
}

TEST(PropertyCommands, RefusedValueGivesAnErrorThenTheActualValues) {
    SessionHarness h;
    // An error of this kind is not fatal: the session reports it, reads the properties all the
    // same and goes on, so a listener gets back the values the camera really has.
    h.camera->on_set = [](PropKind, uint64_t) -> Status {
        return Error::other("Aperture cannot be set to that value in the current mode");
    };
    h.start_and_run({command::SetProperty{PropKind::Aperture, 40}});

    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Error", "Properties", "Disconnected"));
    EXPECT_THAT(h.events.error_texts(), ElementsAre("Aperture cannot be set to that value in the current mode"));
    EXPECT_EQ(h.events.all<event::Properties>().at(0).properties, FakeCamera::default_properties());
}

// ---- command batching and live view -----------------------------------------

TEST(CommandBatching, QueuedCommandsRunInOnePassAndShutdownDropsWhatFollows) {
    // The commands up to Shutdown run in the order sent, with no poll between them; the Capture
    // and SetProperty behind it do not reach the driver. Because the capture's image is still to
    // come, one poll is made after Shutdown and its object downloaded before live view and driver
    // are stopped.
    SessionHarness h;
    h.camera->polls = {events({object(1, "IMG_0001.JPG")})};  // the capture's image, fetched before closing
    h.start_and_run({command::Capture{}, command::SetLiveView{true}, command::RefreshProperties{},
                     command::Shutdown{}, command::Capture{}, command::SetProperty{PropKind::Iso, 200}});

    EXPECT_THAT(h.camera->ops(), ElementsAre("init", "supports_live_view", "capture", "start_live_view", "properties",
                                             "poll", "download", "stop_live_view", "shutdown"));
    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "CaptureStarted", "LiveViewChanged", "Properties",
                                              "Downloading", "Saved", "Disconnected"));
}

TEST(LiveView, SecondRequestForTheSameStateDoesNothing) {
    SessionHarness h;
    h.start_and_run({command::SetLiveView{true}, command::SetLiveView{true}, command::SetLiveView{false},
                     command::SetLiveView{false}, command::Shutdown{}});

    // No poll and no property read appear in the list, because Shutdown is handled in the same
    // pass as the other commands and no capture is waiting for its image.
    EXPECT_THAT(h.camera->ops(), ElementsAre("init", "supports_live_view", "start_live_view", "stop_live_view",
                                             "shutdown"));
    EXPECT_THAT(h.events.all<event::LiveViewChanged>(),
                ElementsAre(event::LiveViewChanged{true}, event::LiveViewChanged{false}));
}

TEST(LiveView, UnsupportedStartReportsAndStaysOff) {
    SessionHarness h;
    h.camera->start_live_view_results = {Error::unsupported("live view")};
    h.start_and_run({command::SetLiveView{true}});

    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Error", "LiveViewChanged", "Properties", "Disconnected"));
    EXPECT_THAT(h.events.error_texts(), ElementsAre("not supported: live view"));
    EXPECT_THAT(h.events.all<event::LiveViewChanged>(), ElementsAre(event::LiveViewChanged{false}));
    EXPECT_THAT(h.camera->ops_without_polls(),
                ElementsAre("init", "supports_live_view", "start_live_view", "properties", "shutdown"));
    // The 80 ms poll shows that live view counts as off; with it on, the time-out would be 5 ms.
    // The absence of stop_live_view before shutdown shows the same.
    EXPECT_EQ(h.camera->calls_of("poll").at(0).timeout, 80ms);
}

struct FrameSpacingCase {
    std::string name;
    Clock::duration poll_takes;  // a pass takes this plus the 5 ms command wait
    size_t frames;
    friend void PrintTo(const FrameSpacingCase& c, std::ostream* os) { *os << c.name; }
};

class LiveViewFrames : public ::testing::TestWithParam<FrameSpacingCase> {};

// The spacing is counted from the start of live view, then from frame to frame. A poll of 61 ms
// makes passes of 66 ms: after the first poll 61 ms have gone and no frame is due, after polls two
// to six one is, which gives five. A nanosecond less leaves each pass short of 66 ms, so frames
// follow polls two, four and six: three.
TEST_P(LiveViewFrames, AreAtLeast66msApart) {
    const auto& c = GetParam();
    SessionHarness h;
    h.camera->polls = std::deque<Poll>(6, events({}, c.poll_takes));
    h.start_and_run({command::SetLiveView{true}});

    auto frames = h.camera->calls_of("live_view_frame");
    EXPECT_EQ(frames.size(), c.frames);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].at - frames[i - 1].at, 66ms);
    EXPECT_EQ(h.events.count<event::LiveViewFrame>(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Session, LiveViewFrames,
                         ::testing::Values(FrameSpacingCase{"Exactly66msApartIsSoonEnough", 61ms, 5},
                                           FrameSpacingCase{"OneNanosecondShortWaitsAPass", 61ms - 1ns, 3}),
                         [](const auto& info) { return info.param.name; });

TEST(LiveView, NoFrameEmitsNothingAndAFailedFrameIsAnError) {
    SessionHarness h;
    // Scripted results come first: no frame yet, then an error. The third request gets the
    // camera's usual frame, which shows that an ordinary frame error does not stop live view.
    // Passes of 75 ms, 70 for the poll and 5 for the command wait, make a frame due each time.
    h.camera->frames.push_back(std::optional<ptp::Bytes>());
    h.camera->frames.push_back(Error::other("frame not ready"));
    h.camera->polls = std::deque<Poll>(3, events({}, 70ms));
    h.start_and_run({command::SetLiveView{true}});

    EXPECT_EQ(h.camera->calls_of("live_view_frame").size(), 3u);
    EXPECT_EQ(h.events.count<event::LiveViewFrame>(), 1u);
    EXPECT_THAT(h.events.error_texts(), ElementsAre("frame not ready"));
}

// ---- downloads and output ----------------------------------------------------

struct AnnouncedCase {
    std::string name;
    std::optional<std::string> camera_name;
    std::string downloading;
    std::string saved_as;
    friend void PrintTo(const AnnouncedCase& c, std::ostream* os) { *os << c.name; }
};

class Download : public ::testing::TestWithParam<AnnouncedCase> {};

// Handle 0x2A shows the two fallback forms: the event pads it to eight lower-case digits, object
// 0000002a, and the file name uses four upper-case ones, IMG_002A.JPG. The poll's objects are
// handled before the first property read, so Saved comes ahead of Properties.
TEST_P(Download, IsAnnouncedThenSavedWithNameAndSize) {
    const auto& c = GetParam();
    SessionHarness h;
    h.camera->polls = {events({object(0x2A, c.camera_name)})};
    h.start_and_run();

    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Downloading", "Saved", "Properties", "Disconnected"));
    EXPECT_THAT(h.events.all<event::Downloading>(), ElementsAre(event::Downloading{c.downloading}));
    auto path = h.config.output_dir / c.saved_as;
    EXPECT_THAT(h.events.all<event::Saved>(), ElementsAre(event::Saved{path, c.saved_as, h.camera->image.size()}));
    EXPECT_EQ(file_bytes(path), h.camera->image);
}

INSTANTIATE_TEST_SUITE_P(
    Session, Download,
    ::testing::Values(AnnouncedCase{"NamelessObjectByHandle", std::nullopt, "object 0000002a", "IMG_002A.JPG"},
                      AnnouncedCase{"EmptyNameCountsAsNone", "", "object 0000002a", "IMG_002A.JPG"},
                      AnnouncedCase{"CameraFileName", "IMG_0042.CR3", "IMG_0042.CR3", "IMG_0042.CR3"}),
    [](const auto& info) { return info.param.name; });

TEST(Download, DisconnectionEndsTheSessionAndDropsTheRestOfThePoll) {
    SessionHarness h;
    h.camera->on_download = [](const NewObject&) -> Result<drivers::Downloaded> { return Error::disconnected(); };
    // The failure hits the first of three entries. Neither the property change nor object 2 is
    // handled afterwards, but the driver shutdown and the closing of the PTP session are still
    // carried out.
    h.camera->polls = {events({object(1), PropertiesChanged{}, object(2)})};
    h.start_and_run();

    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Downloading", "Disconnected"));
    EXPECT_EQ(h.events.disconnect_text(), "camera disconnected");
    EXPECT_EQ(h.camera->calls_of("download").size(), 1u);
    EXPECT_EQ(h.camera->ops().back(), "shutdown");
    EXPECT_TRUE(h.close_session_sent());
}

struct OutputCase {
    std::string name;
    bool refuse_new_folder;
    bool saved_in_new_folder;
    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(UpdateOutput, ReplacesTheStoreOrKeepsTheOldOne) {
    const auto& c = GetParam();
    SessionHarness h;
    SessionConfig next{h.scratch.path() / "second", "{seq}"};
    if (c.refuse_new_folder) h.store->refuse.emplace(next.output_dir, Error::io_errno(EACCES));
    // The update is sent in the first poll and taken up before the second, which brings the image;
    // the image therefore meets the new store, or the old one if the new was refused.
    h.camera->polls = {doing([&] { h.send(command::UpdateOutput{next}); }), events({object(1, "A.JPG")})};
    h.start_and_run();

    // opened counts attempts: it holds two entries also where the second was refused.
    ASSERT_EQ(h.store->opened.size(), 2u);
    EXPECT_EQ(h.store->opened[1], next);
    auto saved = h.events.all<event::Saved>();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].path.parent_path(), c.saved_in_new_folder ? next.output_dir : h.config.output_dir);
    EXPECT_EQ(h.events.error_texts(),
              c.refuse_new_folder ? Names{Error::io_errno(EACCES).display()} : Names{});
}

INSTANTIATE_TEST_SUITE_P(Session, UpdateOutput,
                         ::testing::Values(OutputCase{"NewFolderTakesLaterCaptures", false, true},
                                           OutputCase{"RefusedFolderKeepsTheOldOne", true, false}),
                         [](const auto& info) { return info.param.name; });

// ---- fatal errors and exceptions ---------------------------------------------

struct FatalCase {
    std::string name;
    std::function<void(SessionHarness&)> arrange;
    std::vector<SessionCommand> commands;
    Error error;
    friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class FatalDriverError : public ::testing::TestWithParam<FatalCase> {};

// A fatal error is carried by Disconnected alone, with no Error event, unlike an ordinary refusal,
// which gives an Error event and lets the session go on.
TEST_P(FatalDriverError, EndsTheSessionAtOnceAndCleanly) {
    const auto& c = GetParam();
    SessionHarness h;
    c.arrange(h);
    h.start_and_run(c.commands);

    EXPECT_EQ(h.events.count<event::Error>(), 0u);
    EXPECT_EQ(h.events.disconnect_text(), c.error.display());
    EXPECT_EQ(h.camera->ops().back(), "shutdown");
    EXPECT_TRUE(h.close_session_sent());
}

INSTANTIATE_TEST_SUITE_P(
    Session, FatalDriverError,
    ::testing::Values(
        FatalCase{"Capture", [](SessionHarness& h) { h.camera->capture_results = {Error::disconnected()}; },
                  {command::Capture{}}, Error::disconnected()},
        FatalCase{"SetProperty",
                  [](SessionHarness& h) {
                      h.camera->on_set = [](PropKind, uint64_t) -> Status { return Error::usb("LIBUSB_ERROR_PIPE"); };
                  },
                  {command::SetProperty{PropKind::Iso, 200}}, Error::usb("LIBUSB_ERROR_PIPE")},
        FatalCase{"StartLiveView",
                  [](SessionHarness& h) { h.camera->start_live_view_results = {Error::disconnected()}; },
                  {command::SetLiveView{true}}, Error::disconnected()},
        FatalCase{"LiveViewFrame",
                  [](SessionHarness& h) {
                      h.camera->frames = {Error::disconnected()};
                      // Takes longer than the 66 ms spacing, so that a frame is due right after
                      // this poll and the scripted error is met.
                      h.camera->polls = {events({}, 70ms)};
                  },
                  {command::SetLiveView{true}}, Error::disconnected()},
        FatalCase{"Download",
                  [](SessionHarness& h) {
                      h.camera->on_download = [](const NewObject&) -> Result<drivers::Downloaded> {
                          return Error::usb("LIBUSB_ERROR_NO_DEVICE");
                      };
                      h.camera->polls = {events({object(1)})};
                  },
                  {}, Error::usb("LIBUSB_ERROR_NO_DEVICE")}),
    [](const auto& info) { return info.param.name; });

// op names the driver call that throws. An empty polls leaves the fake's own script in place.
// Where disconnected is nullopt the exception comes during clean-up, so the session still ends
// without an error.
struct ThrowCase {
    std::string op;
    std::vector<SessionCommand> commands;
    std::deque<Poll> polls;
    Names events;
    std::optional<std::string> disconnected;
    bool driver_shut_down;
    friend void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.op; }
};

class ThrowingDriver : public ::testing::TestWithParam<ThrowCase> {};

// Nothing thrown leaves the session thread: the step fails with an error
// event, the session ends through its usual clean-up.
TEST_P(ThrowingDriver, EndsWithAnErrorEventAndACleanShutdown) {
    const auto& c = GetParam();
    log::Capture capture(log::Level::Warn);
    SessionHarness h;
    h.camera->throw_in = c.op;
    if (!c.polls.empty()) h.camera->polls = c.polls;
    h.start_and_run(c.commands);

    EXPECT_THAT(h.events.names(), ElementsAreArray(c.events));
    EXPECT_EQ(h.events.disconnect_text(), c.disconnected);
    // An exception that ends the session is told twice with the same text, first as Error and then
    // in Disconnected.
    if (c.disconnected) {
        EXPECT_THAT(h.events.error_texts(), ElementsAre(*c.disconnected));
    }
    // A shutdown that throws still counts as called. The call is left out where init threw, while
    // the PTP session is closed in all the cases.
    EXPECT_EQ(h.camera->calls_of("shutdown").size(), c.driver_shut_down ? 1u : 0u);
    EXPECT_TRUE(h.close_session_sent());
    EXPECT_TRUE(h.camera->destroyed);
    EXPECT_FALSE(warnings(capture).empty());
}

const std::string kThrownInSession = "unexpected failure in the camera session: driver exploded";
const Names kConnectedErrorEnd = {"Connected", "Error", "Disconnected"};

// The event lists show how far a pass got. supports_live_view throws before Connected is sent,
// capture after CaptureStarted, download after Downloading. In the live_view_frame case Properties
// precedes Error, because the property read of a pass comes before its frame. A throw in init is
// reported with a text of its own, naming the driver instead of the session.
INSTANTIATE_TEST_SUITE_P(
    Session, ThrowingDriver,
    ::testing::Values(
        ThrowCase{"init", {}, {}, {"Error", "Disconnected"}, "unexpected failure in the camera driver: driver exploded",
                  false},
        ThrowCase{"supports_live_view", {}, {}, {"Error", "Disconnected"}, kThrownInSession, true},
        ThrowCase{"poll", {}, {}, kConnectedErrorEnd, kThrownInSession, true},
        ThrowCase{"properties", {}, {}, kConnectedErrorEnd, kThrownInSession, true},
        ThrowCase{"capture", {command::Capture{}}, {}, {"Connected", "CaptureStarted", "Error", "Disconnected"},
                  kThrownInSession, true},
        ThrowCase{"download", {}, {events({object(3)})}, {"Connected", "Downloading", "Error", "Disconnected"},
                  kThrownInSession, true},
        ThrowCase{"live_view_frame", {command::SetLiveView{true}}, {events({}, 70ms)},
                  {"Connected", "LiveViewChanged", "Properties", "Error", "Disconnected"}, kThrownInSession, true},
        // Failures of the clean-up are only logged.
        ThrowCase{"stop_live_view", {command::SetLiveView{true}, command::Shutdown{}}, {},
                  {"Connected", "LiveViewChanged", "Disconnected"}, std::nullopt, true},
        ThrowCase{"shutdown", {}, {}, {"Connected", "Properties", "Disconnected"}, std::nullopt, true}),
    [](const auto& info) { return info.param.op; });

TEST(ThrowingCallback, LosesOnlyThatEvent) {
    SessionHarness h;
    auto forward = h.events.callback(h.clock);
    h.start([forward](SessionEvent e) {
        bool explode = std::holds_alternative<event::Properties>(e);
        forward(std::move(e));
        // Thrown after forwarding, so the log does contain Properties. The session swallows the
        // exception and goes on to a normal Disconnected, with neither an Error event nor a
        // disconnect text.
        if (explode) throw std::runtime_error("listener exploded");
    });
    h.run();

    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Properties", "Disconnected"));
    EXPECT_EQ(h.events.disconnect_text(), std::nullopt);
}

}  // namespace
}  // namespace kiravo::testing
