// The capture session from the shutter to the file: the deadline of a
// capture, how fast a press is served and its image asked for, and closing
// with a capture whose image is still to come.
#include "session_test_harness.h"

#include "log.h"
#include "storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;
using drivers::NewObject;
using ::testing::ElementsAre;
using Names = std::vector<std::string>;
using Poll = FakeCamera::Poll;

// ---- capture deadline --------------------------------------------------------

struct DeadlineCase {
    std::string name;
    Clock::duration first_poll_at;        // after the capture
    Clock::duration timeout_reported_at;  // after the capture
    friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

class CaptureDeadline : public ::testing::TestWithParam<DeadlineCase> {};

// The clock is fake, so a minute passes at once. The first poll puts the clock at the tested
// moment, the empty one after it gives the session another look, and the 120 s one leaves ample
// time for a second report, which must not come.
TEST_P(CaptureDeadline, FiresOnceOnlyWhenSixtySecondsHavePassed) {
    const auto& c = GetParam();
    SessionHarness h;
    // The capture's time is read inside the callback because no capture has been taken yet when
    // the polls are written down.
    h.camera->polls = {doing([&] { h.camera->advance_to(h.camera->calls_of("capture").at(0).at + c.first_poll_at); }),
                       Poll{}, events({}, 120s), Poll{}};
    h.start_and_run({command::Capture{}});

    // ElementsAre takes exactly one error, so a deadline that stayed armed after its report would
    // fail here.
    EXPECT_THAT(h.events.error_texts(), ElementsAre(kTimeoutText));
    EXPECT_EQ(h.events.times<event::Error>().at(0) - h.camera->calls_of("capture").at(0).at, c.timeout_reported_at);
}

// The limit itself is still in time. At exactly 60 s nothing is reported, and the error comes with
// the next look, 20 ms later. One nanosecond past 60 s is reported at that very moment. The case
// names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Session, CaptureDeadline,
                         ::testing::Values(DeadlineCase{"ExactlySixtySecondsIsNotYetLate", 60s, 60s + 20ms},
                                           DeadlineCase{"JustPastSixtySecondsIsLate", 60s + 1ns, 60s + 1ns}),
                         [](const auto& info) { return info.param.name; });

// This plain test can share its name with the parameterised fixture, because the cases above run
// under the suite name Session/CaptureDeadline. gtest therefore sees no mix of fixtures in one
// suite.
TEST(CaptureDeadline, SecondCaptureMovesTheDeadline) {
    SessionHarness h;
    // Looks the time up on each call; index 1 can be asked for only once the second capture has
    // been taken, as at() throws before that.
    auto capture_at = [&](size_t i) { return h.camera->calls_of("capture").at(i).at; };
    // With the first capture at T, the second is sent at T + 30 s. The next poll lands at T + 60 s
    // + 1 ns, which would be late for the first capture alone. The third lands 60 s + 1 ns after
    // the second capture, and only there may the error come.
    h.camera->polls = {doing([&] {
                           h.camera->advance_to(capture_at(0) + 30s);
                           h.send(command::Capture{});
                       }),
                       doing([&] { h.camera->advance_to(capture_at(0) + 60s + 1ns); }),
                       doing([&] { h.camera->advance_to(capture_at(1) + 60s + 1ns); }), Poll{}};
    h.start_and_run({command::Capture{}});

    // Two captures without an image still give one error: they share a single deadline, and the
    // later capture sets it.
    EXPECT_THAT(h.events.error_texts(), ElementsAre(kTimeoutText));
    EXPECT_EQ(h.events.times<event::Error>().at(0), capture_at(1) + 60s + 1ns);
}

TEST(CaptureDeadline, FailedCaptureReportsAfterCaptureStartedAndArmsNothing) {
    SessionHarness h;
    h.camera->capture_results = {ptp_error(0x100E, 0x2019)};
    // Polls for 61 s, longer than the limit, so a deadline armed by the refused capture would show
    // up as a second error.
    h.camera->polls = {events({}, 61s), Poll{}};
    h.start_and_run({command::Capture{}});

    // The list is exact and in order: the start is announced before the camera's refusal is known,
    // the properties are still read after the refusal, and no timeout follows.
    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "CaptureStarted", "Error", "Properties", "Disconnected"));
    EXPECT_THAT(h.events.error_texts(), ElementsAre(ptp_error(0x100E, 0x2019).display()));
}

// The deadline watches for the image to be announced, not for a good download. Object 7 arrives
// and its download is refused; the 61 s that follow must add no timeout to the download's own
// error.
TEST(CaptureDeadline, FailedDownloadClearsIt) {
    SessionHarness h;
    h.camera->on_download = [](const NewObject&) -> Result<drivers::Downloaded> { return ptp_error(0x1009, 0x2002); };
    h.camera->polls = {events({object(7)}), events({}, 61s), Poll{}};
    h.start_and_run({command::Capture{}});

    EXPECT_THAT(h.events.error_texts(), ElementsAre(ptp_error(0x1009, 0x2002).display()));
}

// ---- shutter pick-up -----------------------------------------------------------

TEST(ShutterPickUp, TheImageIsAskedForRightAfterTheCapture) {
    SessionHarness h;
    // The first poll brings nothing on purpose, so that the image comes with the second and the
    // waits of both can be compared.
    h.camera->polls = {Poll{}, events({object(1, "IMG_0001.JPG")})};
    h.start_and_run({command::Capture{}});

    auto capture = h.camera->calls_of("capture").at(0);
    auto polls = h.camera->calls_of("poll");
    // Stops the test here if the session polled less than twice, since the lines below index both
    // polls.
    ASSERT_GE(polls.size(), 2u);
    // Equal times on the fake clock mean that nothing waited between the shutter and the first
    // poll.
    EXPECT_EQ(polls[0].at, capture.at);
    EXPECT_EQ(polls[0].timeout, drivers::milliseconds(0)) << "no poll's wait between the shutter and the camera";
    EXPECT_EQ(polls[1].timeout, drivers::milliseconds(80)) << "later polls wait as usual";
    EXPECT_EQ(h.events.count<event::Saved>(), 1u);
}

TEST(ShutterPickUp, ACommandEndsThePollsWait) {
    SessionHarness h;
    // A press that arrives while the driver waits for events: the wait ends
    // at once and the capture follows without the rest of the poll's 80 ms.
    h.camera->polls = {Poll{}, events({}, 80ms), events({}, 80ms)};
    // The hook belongs to the second poll, so the press arrives while that poll is under way. It
    // is the only capture in this test, as the session starts without commands.
    h.camera->polls[1].before = [&] { h.send(command::Capture{}); };
    h.start_and_run();

    auto polls = h.camera->calls_of("poll");
    ASSERT_GE(polls.size(), 2u);
    // The capture carries the time at which the interrupted poll began. Had the wait run out, it
    // would be 80 ms later.
    EXPECT_EQ(h.camera->calls_of("capture").at(0).at, polls[1].at);
}

// ---- a held shutter ------------------------------------------------------------

TEST(HeldShutter, RepeatsWhileAPictureIsTakenAreOneMoreAndEachIsSavedBeforeTheNext) {
    // The key repeats three times while the camera takes each of the first
    // four pictures (50 ms each), then is let go.
    constexpr size_t kHeld = 4;
    SessionHarness h;
    // The call under way is already counted here, so captures one to four send repeats and the
    // fifth sends none. That makes 1 + 4 * 3 = 13 presses for five pictures: the three repeats
    // during each capture merge into the one that follows it.
    h.camera->on_capture = [&] {
        if (h.camera->calls_of("capture").size() > kHeld) return;
        for (int repeat = 0; repeat < 3; ++repeat) h.send(command::Capture{});
        h.clock.advance(50ms);
    };
    // One image for each expected capture, the fifth included; without it the last picture would
    // have no download.
    for (uint32_t n = 1; n <= kHeld + 1; ++n) h.camera->polls.push_back(events({object(n)}));
    h.start_and_run({command::Capture{}});

    EXPECT_EQ(h.camera->calls_of("capture").size(), kHeld + 1) << "one picture after the key was let go, no more";
    // Polls and property reads are left out, since only the order of captures and downloads
    // matters here.
    Names shots;
    for (const auto& op : h.camera->ops())
        if (op == "capture" || op == "download") shots.push_back(op);
    Names alternating;
    for (size_t i = 0; i <= kHeld; ++i) alternating.insert(alternating.end(), {"capture", "download"});
    EXPECT_EQ(shots, alternating) << "each picture is downloaded before the next is taken";
    Names names;
    for (const auto& name : h.events.names())
        if (name == "CaptureStarted" || name == "Saved") names.push_back(name);
    // The same alternation as the photographer's side sees it: no new capture is announced before
    // the last picture is saved.
    Names savedInTurn;
    for (size_t i = 0; i <= kHeld; ++i) savedInTurn.insert(savedInTurn.end(), {"CaptureStarted", "Saved"});
    EXPECT_EQ(names, savedInTurn);
    EXPECT_THAT(h.events.error_texts(), ::testing::IsEmpty());
}

struct QueuedPressCase {
    std::string name;
    std::vector<SessionCommand> queued;  // before the first pass
    // Also the number of Saved events the test expects.
    size_t images;                       // the camera has one after each capture
    Names ops;                           // without polls
    friend void PrintTo(const QueuedPressCase& c, std::ostream* os) { *os << c.name; }
};

class QueuedPresses : public ::testing::TestWithParam<QueuedPressCase> {};

// Everything is queued before the session starts, so one pass meets all the commands together. The
// whole list of camera calls is compared, which shows how many pictures were taken and also where
// the settings and downloads fall between them.
TEST_P(QueuedPresses, MergeUnlessASettingLiesBetween) {
    const auto& c = GetParam();
    SessionHarness h;
    for (uint32_t n = 1; n <= c.images; ++n) h.camera->polls.push_back(events({object(n)}));
    // A copy, because the parameter is const and the output folder has to be moved under the
    // scratch folder.
    std::vector<SessionCommand> queued = c.queued;
    for (auto& command : queued) {
        // A new folder is named in the case, made under the test's own.
        if (auto* output = std::get_if<command::UpdateOutput>(&command))
            output->config.output_dir = h.scratch.path() / output->config.output_dir;
    }
    h.start_and_run(queued);

    EXPECT_EQ(h.camera->ops_without_polls(), c.ops);
    EXPECT_EQ(h.events.count<event::Saved>(), c.images);
}

// A refresh changes nothing about the picture, so the presses around it still merge; it only
// brings the property read forward, before the download. A new ISO or a new folder applies to the
// second picture alone, so merging would take it with the wrong setting or save it in the wrong
// place.
INSTANTIATE_TEST_SUITE_P(
    Session, QueuedPresses,
    ::testing::Values(
        QueuedPressCase{"ThreePressesAreOnePicture",
                        {command::Capture{}, command::Capture{}, command::Capture{}},
                        1,
                        {"init", "supports_live_view", "capture", "download", "properties", "shutdown"}},
        QueuedPressCase{"ARefreshBetweenIsNoNewPicture",
                        {command::Capture{}, command::RefreshProperties{}, command::Capture{}},
                        1,
                        {"init", "supports_live_view", "capture", "properties", "download", "shutdown"}},
        // The second picture waits for the next pass: the first is
        // downloaded between the two.
        QueuedPressCase{"ANewExposureBetweenIsAPictureOfItsOwn",
                        {command::Capture{}, command::SetProperty{drivers::PropKind::Iso, 200}, command::Capture{}},
                        2,
                        {"init", "supports_live_view", "capture", "set_property", "properties", "download", "capture",
                         "download", "shutdown"}},
        QueuedPressCase{"ANewFolderBetweenIsAPictureOfItsOwn",
                        {command::Capture{}, command::UpdateOutput{SessionConfig{"elsewhere", "{name}"}},
                         command::Capture{}},
                        2,
                        {"init", "supports_live_view", "capture", "download", "properties", "capture", "download",
                         "shutdown"}}),
    [](const auto& info) { return info.param.name; });

// ---- closing with a capture pending ----------------------------------------------

struct CloseCase {
    std::string name;
    size_t captures;                   // queued, each accepted unless capture_fails
    bool capture_fails = false;
    std::vector<Poll> polls;           // what the camera answers after the close
    size_t saved;
    std::optional<std::string> error;  // the error event before Disconnected
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class CloseWithACapturePending : public ::testing::TestWithParam<CloseCase> {};

// The Shutdown is queued behind the captures, so the close always begins with their images still
// to come. The polls of the case then decide what arrives during the wait.
TEST_P(CloseWithACapturePending, SavesTheImageOrNamesIt) {
    const CloseCase& c = GetParam();
    SessionHarness h;
    // The end must come from the Shutdown in the command list and not from the polls running out.
    h.camera->on_polls_done = nullptr;
    h.camera->polls.assign(c.polls.begin(), c.polls.end());
    if (c.capture_fails) h.camera->capture_results = {Error::other("camera is busy")};
    std::vector<SessionCommand> first;
    for (size_t i = 0; i < c.captures; ++i) {
        // A setting between two presses makes the second a picture of its
        // own; it is taken in the next pass, after a poll.
        if (i > 0) first.push_back(command::SetProperty{drivers::PropKind::Iso, 200});
        first.push_back(command::Capture{});
    }
    first.push_back(command::Shutdown{});  // taken in the same pass as the last capture
    h.start_and_run(first);

    EXPECT_EQ(h.events.count<event::Saved>(), c.saved);
    auto errors = h.events.error_texts();
    // The refusal is reported as an error of its own, ahead of anything the close adds. It is
    // taken out so that the rest can be compared with the case's error.
    if (c.capture_fails) errors.erase(errors.begin());
    EXPECT_EQ(errors, c.error ? Names{*c.error} : Names{});
    auto names = h.events.names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.back(), "Disconnected");
    // The lost image must be named before Disconnected, which is the last event.
    if (c.error) {
        EXPECT_EQ(names[names.size() - 2], "Error");
    }
    // A lost image is no failed connection: the disconnect itself carries no error text.
    EXPECT_EQ(h.events.disconnect_text(), std::nullopt);
    // Bounded: never more than 5 s (and a last poll) after the close.
    EXPECT_LE(h.events.times<event::Disconnected>().at(0) - h.connected_at(), 20ms + 5s + 80ms);
    EXPECT_EQ(h.camera->ops().back(), "shutdown");
}

// The wording for a single missing image; with more, the message gives their number, as in
// TwoCapturesNoImage.
const std::string kLastCaptureLost =
    "timed out: the camera was closed before the image of the last capture arrived (waited 5 s)";

// The wait is 5 s: an image after 2 s is saved, but one offered once a poll has used up the full 5
// s is not fetched. What is awaited is counted in captures, not files, so a raw and a JPEG of one
// shot are two saves and no error. With two captures and one image, one capture is still missing
// and the singular message is used.
INSTANTIATE_TEST_SUITE_P(
    Session, CloseWithACapturePending,
    ::testing::Values(
        CloseCase{"ImageAlreadyOnTheCamera", 1, false, {events({object(1, "IMG_0001.JPG")})}, 1, std::nullopt},
        CloseCase{"ImageAfterTwoSeconds", 1, false, {events({}, 2s), events({object(1, "IMG_0001.JPG")})}, 1,
                  std::nullopt},
        CloseCase{"RawAndJpegOfOneShot", 1, false,
                  {events({object(1, "IMG_0001.CR2"), object(2, "IMG_0001.JPG")})}, 2, std::nullopt},
        CloseCase{"ImageNeverComes", 1, false, {}, 0, kLastCaptureLost},
        CloseCase{"ImageAfterTheWait", 1, false, {events({}, 5s), events({object(1, "IMG_0001.JPG")})}, 0,
                  kLastCaptureLost},
        CloseCase{"TwoCapturesOneImage", 2, false, {events({object(1, "IMG_0001.JPG")})}, 1, kLastCaptureLost},
        CloseCase{"TwoCapturesNoImage", 2, false, {}, 0,
                  "timed out: the camera was closed before the images of the last 2 captures arrived (waited 5 s)"},
        CloseCase{"RefusedCaptureIsNotWaitedFor", 1, true, {}, 0, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// With no capture pending, the close asks the camera for nothing: not one poll, so none of the 5 s
// is spent.
TEST(CloseWithACapturePending, NoWaitWithoutOne) {
    SessionHarness h;
    h.camera->on_polls_done = nullptr;
    h.start_and_run({command::Shutdown{}});
    EXPECT_TRUE(h.camera->calls_of("poll").empty());
    EXPECT_THAT(h.events.names(), ElementsAre("Connected", "Disconnected"));
}

}  // namespace
}  // namespace kiravo::testing
