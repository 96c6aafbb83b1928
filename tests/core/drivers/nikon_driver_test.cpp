/*
 * Runs the Nikon driver against a scripted camera and a clock the tests move by hand, so waiting,
 * time limits and event handling are checked without hardware or real delays. A test usually
 * adjusts the camera's advertised operations, opens it, scripts the answers, calls the driver and
 * compares both the result and the operations that were sent. Events reach the driver by two
 * routes, the interrupt pipe and an event list it requests, and poll has to merge them into one
 * sequence without duplicates. Captures into the camera's memory also start a timed search for an
 * image nobody announced, which several tests follow step by step.
 */
#include "drivers/nikon.h"

#include "drivers/labels.h"
#include "log.h"
#include "ptp/data.h"
#include "scripted_camera.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

namespace kiravo::drivers {
namespace {

using ptp::Bytes;
using ptp::PropValue;
using std::chrono::seconds;
using testing::reply;
using testing::ScriptedReply;
using testing::TransportScript;

constexpr uint16_t kCaptureSdram = 0x90C0;
constexpr uint16_t kDeviceReady = 0x90C8;
constexpr uint16_t kGetEventEx = 0x941C;
constexpr uint16_t kGetEvent = 0x90C7;
// The fixed handle of the image in the camera's memory. An announcement 0xC101 with no parameter
// or with 0 must come out of poll as this handle. Since image after image uses it, the ten-second
// filter for repeated handles must not apply to it.
constexpr uint32_t kSdram = 0xFFFF0001;

// Expected events are compared as a whole, so using this also checks that the driver left the
// other three fields empty.
NewObject handle_only(uint32_t handle) { return NewObject{handle, std::nullopt, std::nullopt, std::nullopt}; }

// Encodes a GetEventEx answer: a 32-bit event count, then for each event a 16-bit code, a 16-bit
// parameter count and the 32-bit parameters. One event 0x4002 with parameter 7 takes 4 + 4 + 4 =
// 12 bytes.
Bytes event_ex(std::vector<std::pair<uint16_t, std::vector<uint32_t>>> events) {
    ptp::Writer w;
    w.u32(uint32_t(events.size()));
    for (const auto& [code, params] : events) {
        w.u16(code).u16(uint16_t(params.size()));
        for (uint32_t p : params) w.u32(p);
    }
    return w.take();
}

// Gives each test a fresh camera that can capture into its memory, report readiness, list events
// and run live view. The constructor only sets defaults; a test that needs a lesser camera
// replaces operations_supported before open().
class NikonDriver : public ::testing::Test {
protected:
    NikonDriver() {
        camera.info.vendor_extension_id = 10;
        camera.info.operations_supported = {kCaptureSdram, kDeviceReady, kGetEventEx, 0x9201, 0x9202, 0x9203};
        // Operations without a script of their own get this answer, which the driver takes as
        // success.
        camera.script->fallback = ScriptedReply{};
        // Hands out one prepared list per request and an empty one when none is left, so further
        // polls see no old events. The data is moved out before pop_front destroys the element.
        camera.script->on(kGetEventEx, [this](const ptp::Command&, const Bytes*) {
            if (lists.empty()) return TransportScript::Answer(reply(ptp::rc::OK, event_ex({})));
            Bytes data = std::move(lists.front());
            lists.pop_front();
            return TransportScript::Answer(reply(ptp::rc::OK, std::move(data)));
        });
        // No image in the camera's memory unless a test puts one there.
        camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::InvalidObjectHandle));
    }

    std::vector<DriverEvent> poll(ptp::Ptp& ptp) {
        // A failed poll is recorded and turned into an empty list, so the test goes on. The
        // streamed error() is evaluated only when the check fails, that is, when there is an error
        // to read.
        auto polled = driver->poll(ptp, milliseconds(80));
        EXPECT_TRUE(polled.ok()) << polled.error().display();
        return polled.ok() ? std::move(polled).value() : std::vector<DriverEvent>{};
    }
    std::vector<uint16_t> ops() const { return camera.script->ops(); }

    testing::ScriptedCamera camera;
    testing::TestClock clock;
    std::deque<Bytes> lists;  // GetEventEx answers, one per request
    // Has to stay below clock: members are built in the order of declaration, and the driver reads
    // this clock through its whole life. Its creation time also matters, because the first memory
    // probe is timed from it.
    DriverPtr driver = make_nikon_driver(clock);
};

TEST_F(NikonDriver, PropertiesAreTheStandardOnesWithNikonShutterWhenOffered) {
    using testing::enum_desc;
    // The order differs on purpose from the expected result, which is shutter, aperture, battery.
    camera.info.device_properties_supported = {0x5007, 0x500D, 0x5001};
    camera.add_desc(enum_desc(0x5007, ptp::datatype::UInt16, PropValue::from_uint(280),
                              {PropValue::from_uint(280), PropValue::from_uint(400)}));
    camera.add_desc(enum_desc(0x500D, ptp::datatype::UInt32, PropValue::from_uint(40), {}));
    // Described but not yet listed among the supported properties, so the first camera must ignore
    // it and take its shutter speed from 0x500D.
    camera.add_desc(enum_desc(0xD100, ptp::datatype::UInt32, PropValue::from_uint(0x0001000A),
                              {PropValue::from_uint(0x0001000A), PropValue::from_uint(0x001E0001)}));
    camera.add_desc(enum_desc(0x5001, ptp::datatype::UInt8, PropValue::from_uint(80), {}, false));
    {
        auto& ptp = camera.open();
        auto props = driver->properties(ptp);
        ASSERT_TRUE(props.ok());
        ASSERT_EQ(props->size(), 3u);
        EXPECT_EQ((*props)[0].label, "1/250") << "ExposureTime without 0xD100";
        EXPECT_EQ((*props)[1].label, "f/2.8");
        EXPECT_EQ((*props)[2].label, "80%");
    }
    // Same descriptors, but now 0xD100 is listed as well. The count must stay at three: the Nikon
    // shutter replaces the standard one instead of appearing beside it.
    testing::ScriptedCamera with_d100;
    with_d100.info = camera.info;
    with_d100.info.device_properties_supported.push_back(0xD100);
    with_d100.descs = camera.descs;
    with_d100.script->fallback = ScriptedReply{};
    auto& ptp = with_d100.open();
    auto d = make_nikon_driver(clock);
    auto props = d->properties(ptp);
    ASSERT_TRUE(props.ok());
    ASSERT_EQ(props->size(), 3u);
    const CameraProperty& shutter = (*props)[0];
    EXPECT_EQ(shutter.kind, PropKind::ShutterSpeed);
    EXPECT_EQ(shutter.label, "1/10");
    // The raw value holds the numerator in its upper 16 bits and the denominator in the lower:
    // 0x0001000A is 1/10 s, 0x001E0001 is 30/1 s.
    EXPECT_EQ(shutter.options, (std::vector<PropOption>{{0x0001000A, "1/10"}, {0x001E0001, "30\""}}));

    // Setting goes to the property that was read: 0xD100.
    ASSERT_TRUE(d->set_property(ptp, PropKind::ShutterSpeed, 0x001E0001).ok());
    auto sets = with_d100.commands(ptp::op::SetDevicePropValue);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].params, std::vector<uint32_t>{0xD100});
}

TEST(NikonShutter, Labels) {
    struct Case {
        PropValue value;
        const char* text;
    };
    // 0x000D000A is 13/10, shown as 1.3 s. A denominator of 0 must give the dash and not a
    // division. The two special codes have to be caught before the value is split into halves.
    const Case cases[] = {
        {PropValue::from_uint(0xFFFFFFFD), "Time"},     {PropValue::from_uint(0xFFFFFFFF), "Bulb"},
        {PropValue::from_uint(0x00010000), "\u2014"},   {PropValue::from_uint(0x0001000A), "1/10"},
        {PropValue::from_uint(0x001E0001), "30\""},     {PropValue::from_uint(0x000100FA), "1/250"},
        {PropValue::from_uint(0x000D000A), "1.3\""},    {PropValue::from_str("x"), "\u2014"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nikon_shutter(c.value), c.text);
    }
}

// One capture attempt: what the camera lists, what it answers and what must follow. ops is the
// complete sequence expected, so an extra or missing request fails too; an empty error means the
// capture succeeds.
struct CaptureCase {
    const char* name;
    bool sdram_capture;  // the body lists 0x90C0
    uint16_t answer;     // to 0x90C0 (or 0x100E)
    std::vector<uint16_t> ops;
    std::optional<std::string> error;
};

class NikonCapture : public NikonDriver, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(NikonCapture, AnswersOfTheCamera) {
    const auto& c = GetParam();
    // Without 0x90C0 in the list the driver has to start with the standard capture 0x100E.
    if (!c.sdram_capture) camera.info.operations_supported = {kDeviceReady};
    // Only the first capture request of a case gets the scripted answer. When 0x90C0 is refused as
    // unsupported, the following 0x100E falls to the default and succeeds.
    camera.script->on(c.sdram_capture ? kCaptureSdram : ptp::op::InitiateCapture, reply(c.answer));
    auto& ptp = camera.open();
    auto result = driver->capture(ptp);
    EXPECT_EQ(ops(), c.ops);
    if (!c.error) {
        EXPECT_TRUE(result.ok()) << result.error().display();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display(), *c.error);
    }
    // 0x90C0 takes one parameter with all bits set, the standard capture two zeros; each request
    // sent is checked for it.
    for (const auto& s : camera.script->sent) {
        if (s.command.op == kCaptureSdram) EXPECT_EQ(s.command.params, std::vector<uint32_t>{0xFFFFFFFF});
        if (s.command.op == ptp::op::InitiateCapture) EXPECT_EQ(s.command.params, (std::vector<uint32_t>{0, 0}));
    }
}

// Of the refusals of 0x90C0, only 0x2005 leads on to the standard capture; the others end the
// attempt without a readiness check. The same answer 0x2019 reads "camera is busy" after 0x90C0
// but stays a plain protocol error after 0x100E.
INSTANTIATE_TEST_SUITE_P(
    Nikon, NikonCapture,
    ::testing::Values(
        CaptureCase{"IntoSdram", true, 0x2001, {kCaptureSdram, kDeviceReady}, std::nullopt},
        CaptureCase{"NotSupportedFallsBack", true, 0x2005, {kCaptureSdram, 0x100E, kDeviceReady}, std::nullopt},
        CaptureCase{"Busy", true, 0x2019, {kCaptureSdram}, "camera is busy"},
        CaptureCase{"OutOfFocus", true, 0xA002, {kCaptureSdram}, "camera could not focus"},
        CaptureCase{"FocusFailedC", true, 0xA00C, {kCaptureSdram}, "camera could not focus"},
        CaptureCase{"FocusFailedD", true, 0xA00D, {kCaptureSdram}, "camera could not focus"},
        CaptureCase{"OtherRefusal", true, 0x2002, {kCaptureSdram}, ptp_error(kCaptureSdram, 0x2002).display()},
        CaptureCase{"StandardCapture", false, 0x2001, {0x100E, kDeviceReady}, std::nullopt},
        CaptureCase{"StandardCaptureRefused", false, 0x2019, {0x100E},
                    ptp_error(ptp::op::InitiateCapture, 0x2019).display()}),
    [](const auto& info) { return std::string(info.param.name); });

// After a capture the driver asks 0x90C8 again and again, with a 30 ms pause after each busy
// answer. Both 0x2019 and 0xA200 count as busy; another refusal ends the wait at once with an
// error that names 0x90C8.
TEST_F(NikonDriver, CaptureWaitsWhileTheCameraIsBusy) {
    struct Case {
        const char* name;
        std::vector<uint16_t> ready_answers;  // the last one repeats
        size_t sleeps;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"ReadyAtOnce", {0x2001}, 0, std::nullopt},
        {"BusyThreeTimes", {0x2019, 0x2019, 0x2019, 0x2001}, 3, std::nullopt},
        {"LongExposureBulbBusy", {0xA200, 0xA200, 0x2019, 0x2001}, 3, std::nullopt},
        // 30 s of 30 ms pauses are not yet too long; the 1001st check is.
        {"StaysBusy", {0x2019}, 1001, "timed out: camera stayed busy"},
        {"Refused", {0x2019, 0x2002}, 1, ptp_error(kDeviceReady, 0x2002).display()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own camera, clock and driver, so neither queued answers nor recorded
        // pauses carry over from the row before.
        testing::ScriptedCamera cam;
        cam.info = camera.info;
        cam.script->fallback = ScriptedReply{};
        // Plain replies to one operation queue up in the order they are added, and the last one
        // repeats.
        for (uint16_t a : c.ready_answers) cam.script->on(kDeviceReady, reply(a));
        auto& ptp = cam.open();
        testing::TestClock local;
        auto d = make_nikon_driver(local);
        auto result = d->capture(ptp);
        EXPECT_EQ(local.sleeps().size(), c.sleeps);
        for (auto s : local.sleeps()) EXPECT_EQ(s, milliseconds(30));
        if (!c.error) {
            EXPECT_TRUE(result.ok()) << result.error().display();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().display(), *c.error);
        }
    }
}

// Without 0x90C8 the driver can't ask for readiness, so the capture request must be the only one
// sent.
TEST_F(NikonDriver, WaitReadyWithoutTheOperationReturnsAtOnce) {
    camera.info.operations_supported = {kCaptureSdram};
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->capture(ptp).ok());
    EXPECT_EQ(ops(), std::vector<uint16_t>{kCaptureSdram});
}

TEST_F(NikonDriver, PollMapsEventsFromBothSources) {
    log::Capture capture(log::Level::Debug);
    auto& ptp = camera.open();
    camera.script->event(0x4002, {7});
    // Expected in turn: 0x4006 reports changed properties, 0xC101 without parameter the memory
    // image, 0x4002 without parameter nothing, 0xC101 with 0 the same image again and so nothing,
    // 0xC101 with 0x22 that handle, and 0x400D nothing. Handle 7 from the interrupt pipe comes
    // before all of these.
    lists = {event_ex({{0x4006, {0x5007}}, {0xC101, {}}, {0x4002, {}}, {0xC101, {0}}, {0xC101, {0x22}}, {0x400D, {1}}})};
    auto events = poll(ptp);
    std::vector<DriverEvent> expected{
        ObjectReady{handle_only(7)}, PropertiesChanged{}, ObjectReady{handle_only(kSdram)},
        ObjectReady{handle_only(0x22)},
    };
    EXPECT_EQ(events, expected) << "0x4002 without parameter yields nothing; the SDRAM handle once per poll";
    // The pipe is read exactly once per poll, with the caller's timeout passed on unchanged.
    ASSERT_EQ(camera.script->poll_timeouts, std::vector<milliseconds>{milliseconds(80)});
    auto lines = capture.records(log::target::nikon);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "nikon event 4002 [00000007]");
}

// The camera's memory holds one image at a time: however many sources
// announce it in one poll, it is downloaded once; the next capture's
// announcement in a later poll is a new image.
TEST_F(NikonDriver, TheSdramImageIsAnnouncedOncePerPoll) {
    struct Case {
        const char* name;
        std::optional<uint32_t> interrupt;  // 0xC101's parameter on the interrupt pipe
        std::vector<std::pair<uint16_t, std::vector<uint32_t>>> listed;
    };
    const Case cases[] = {
        {"InterruptPipeAndEventList", 0, {{0xC101, {}}}},
        {"TwiceInTheEventList", std::nullopt, {{0xC101, {}}, {0xC101, {0}}}},
        {"SdramHandleItselfAndTheShortForm", kSdram, {{0xC101, {kSdram}}, {0xC101, {}}}},
    };
    // All rows share one driver and the clock stands still, so every row also shows that the
    // memory image is not held back by the poll before it.
    auto& ptp = camera.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.interrupt) camera.script->event(0xC101, {*c.interrupt});
        lists = {event_ex(c.listed)};
        EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{ObjectReady{handle_only(kSdram)}});
    }
    // The next capture, announced in the next poll.
    camera.script->event(0xC101, {});
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{ObjectReady{handle_only(kSdram)}});
}

// The first poll gets handle 7 from both sources and must deliver it once. The sighting at 5 s
// must not restart the ten seconds: if it did, the one at 11 s would be only 6 s old and be
// dropped.
TEST_F(NikonDriver, OneObjectIsDeliveredOnceInTenSeconds) {
    auto& ptp = camera.open();
    camera.script->event(0x4002, {7});
    lists = {event_ex({{0x4002, {7}}})};
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{ObjectReady{handle_only(7)}});

    clock.advance(seconds(5));
    lists = {event_ex({{0x4002, {7}}})};
    EXPECT_TRUE(poll(ptp).empty()) << "5 s later it is still the same image";

    clock.advance(seconds(6));
    lists = {event_ex({{0x4002, {7}}})};
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{ObjectReady{handle_only(7)}}) << "11 s later it is new";
}

// Tests the filter by itself at its exact border: 10 s after the first sighting a handle is still
// a repeat, one millisecond later it is new. Handles are timed separately, and kSdram counts as
// new even twice at the same moment.
TEST(NikonRecentHandles, TenSecondsOldStillCounts) {
    RecentHandles recent;
    Clock::time_point t0{seconds(100)};
    EXPECT_TRUE(recent.first_time(7, t0));
    EXPECT_FALSE(recent.first_time(7, t0 + seconds(10)));
    EXPECT_TRUE(recent.first_time(8, t0 + seconds(10)));
    EXPECT_TRUE(recent.first_time(7, t0 + seconds(10) + milliseconds(1)));
    EXPECT_TRUE(recent.first_time(kSdram, t0));
    EXPECT_TRUE(recent.first_time(kSdram, t0));
}

TEST_F(NikonDriver, PollUsesThePlainListWithoutGetEventEx) {
    camera.info.operations_supported = {kGetEvent};
    ptp::Writer w;
    // This older list is laid out differently from event_ex: a 16-bit count, then a 16-bit code
    // and one 32-bit parameter with no parameter count.
    w.u16(1).u16(0x4002).u32(9);
    camera.script->on(kGetEvent, reply(ptp::rc::OK, w.take()));
    auto& ptp = camera.open();
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{ObjectReady{handle_only(9)}});
    EXPECT_EQ(ops(), std::vector<uint16_t>{kGetEvent});

    testing::ScriptedCamera none;
    none.info.operations_supported = {};
    auto& bare = none.open();
    auto d = make_nikon_driver(clock);
    ASSERT_TRUE(d->poll(bare, milliseconds(10)).ok());
    EXPECT_TRUE(none.script->sent.empty()) << "no event-list operation: only the interrupt pipe";
}

// An error from either source fails the whole poll. In the second half the pipe has already
// yielded handle 7, yet the result is the list's error and no partial set of events.
TEST_F(NikonDriver, PollFailures) {
    auto& ptp = camera.open();
    camera.script->events.emplace_back(Error::disconnected());
    auto pipe = driver->poll(ptp, milliseconds(10));
    ASSERT_FALSE(pipe.ok());
    EXPECT_TRUE(pipe.error().is(Error::Kind::Disconnected));

    camera.script->event(0x4002, {7});
    camera.script->on(kGetEventEx, [](const ptp::Command&, const Bytes*) {
        return TransportScript::Answer(reply(ptp::rc::GeneralError));
    });
    auto list = driver->poll(ptp, milliseconds(10));
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), ptp_error(kGetEventEx, ptp::rc::GeneralError));
}

// Follows the search for an image that no event announced. Probes are due 250 ms apart, the first
// counted from the driver's creation: none at 0 ms, one at 250, still one at 499, two at 500, and
// the third at 750 finds the image.
TEST_F(NikonDriver, UnannouncedImageInSdramIsFoundByProbing) {
    log::Capture capture(log::Level::Debug);
    int probes = 0;
    bool image_there = false;
    // Captures by reference, so the test can make the image appear halfway through by setting
    // image_there.
    camera.script->on(ptp::op::GetObjectInfo, [&](const ptp::Command& c, const Bytes*) {
        EXPECT_EQ(c.params, std::vector<uint32_t>{kSdram});
        ++probes;
        if (!image_there) return TransportScript::Answer(reply(ptp::rc::InvalidObjectHandle));
        // An empty ObjectInfo is enough, because the OK answer alone tells that an image is there;
        // the event still carries only the handle.
        return TransportScript::Answer(reply(ptp::rc::OK, ptp::ObjectInfo{}.encode()));
    });
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->capture(ptp).ok());

    // The driver was created just now: the first probe is 250 ms after that.
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_EQ(probes, 0);
    clock.advance(milliseconds(250));
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_EQ(probes, 1);
    clock.advance(milliseconds(249));
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_EQ(probes, 1) << "at most one probe every 250 ms";
    clock.advance(milliseconds(1));
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_EQ(probes, 2);

    image_there = true;
    clock.advance(milliseconds(250));
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{ObjectReady{handle_only(kSdram)}});
    EXPECT_EQ(probes, 3);
    bool logged = false;
    for (const auto& r : capture.records(log::target::nikon))
        logged |= r.text == "nikon: found unannounced image in SDRAM";
    EXPECT_TRUE(logged);

    // A second is four times the probe interval, so a search still running would show up here.
    clock.advance(seconds(1));
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_EQ(probes, 3) << "found once, probing ends";
}

TEST_F(NikonDriver, SdramProbingEndsThirtySecondsAfterTheCapture) {
    int probes = 0;
    camera.script->on(ptp::op::GetObjectInfo, [&](const ptp::Command&, const Bytes*) {
        ++probes;
        return TransportScript::Answer(reply(ptp::rc::InvalidObjectHandle));
    });
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->capture(ptp).ok());
    // Although 120 probe intervals have passed, a single poll sends a single probe.
    clock.advance(seconds(30));
    poll(ptp);
    EXPECT_EQ(probes, 1) << "exactly 30 s is still inside the watch";
    // One millisecond after the last probe the 250 ms gap alone would hold the next one back. The
    // poll a further second later is what proves that the watch has ended.
    clock.advance(milliseconds(1));
    poll(ptp);
    clock.advance(seconds(1));
    poll(ptp);
    EXPECT_EQ(probes, 1);
}

// The announced handle is 0x31, not kSdram: any new image ends the search. A probe was already due
// at this poll, so the announcement has to be handled before probing.
TEST_F(NikonDriver, AnnouncedImageEndsSdramProbing) {
    int probes = 0;
    camera.script->on(ptp::op::GetObjectInfo, [&](const ptp::Command&, const Bytes*) {
        ++probes;
        return TransportScript::Answer(reply(ptp::rc::InvalidObjectHandle));
    });
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->capture(ptp).ok());
    clock.advance(seconds(1));
    lists = {event_ex({{0x4002, {0x31}}})};
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{ObjectReady{handle_only(0x31)}});
    clock.advance(seconds(1));
    poll(ptp);
    EXPECT_EQ(probes, 0);
}

// Only a capture through 0x90C0 starts the search. Four polls a second apart would each be late
// enough for a probe.
TEST_F(NikonDriver, StandardCaptureNeverProbes) {
    camera.info.operations_supported = {kDeviceReady, kGetEventEx};
    int probes = 0;
    camera.script->on(ptp::op::GetObjectInfo, [&](const ptp::Command&, const Bytes*) {
        ++probes;
        return TransportScript::Answer(reply(ptp::rc::InvalidObjectHandle));
    });
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->capture(ptp).ok());
    for (int i = 0; i < 4; ++i) {
        clock.advance(seconds(1));
        poll(ptp);
    }
    EXPECT_EQ(probes, 0);
}

// ObjectInfo carries no file name here, so the driver has to build one: "IMG_", the handle as
// eight hexadecimal digits and an extension chosen from the format, where 0x3000 gives ".nef".
TEST_F(NikonDriver, DownloadNamesUnnamedRawFilesAsNef) {
    ptp::ObjectInfo info;
    info.object_format = 0x3000;
    camera.script->on(ptp::op::GetObjectInfo, [&](const ptp::Command&, const Bytes*) {
        return TransportScript::Answer(reply(ptp::rc::OK, info.encode()));
    });
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, Bytes{1, 2, 3}));
    auto& ptp = camera.open();
    auto file = driver->download(ptp, handle_only(kSdram));
    ASSERT_TRUE(file.ok()) << file.error().display();
    EXPECT_EQ(*file, (Downloaded{"IMG_FFFF0001.nef", Bytes{1, 2, 3}}));
}

// Builds a live view answer: a header of zeros with the orientation at 0x25, followed by a tiny
// image that runs from the JPEG start marker FF D8 to the end marker FF D9. The size check keeps
// the write inside a shorter header.
Bytes live_view_data(size_t header, uint8_t orientation) {
    Bytes b(header, 0);
    if (header > 0x25) b[0x25] = orientation;
    for (uint8_t x : {0xFF, 0xD8, 0xFF, 0xDB, 0x01, 0xFF, 0xD9}) b.push_back(x);
    return b;
}

TEST_F(NikonDriver, LiveViewStartsWaitsAndReportsOrientation) {
    auto& ptp = camera.open();
    EXPECT_TRUE(driver->supports_live_view(ptp));
    ASSERT_TRUE(driver->start_live_view(ptp).ok());
    EXPECT_EQ(ops(), (std::vector<uint16_t>{0x9201, kDeviceReady}));

    struct Case {
        const char* name;
        ScriptedReply answer;
        std::optional<Bytes> frame;
        std::optional<uint8_t> turns;
    };
    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xDB, 0x01, 0xFF, 0xD9};
    // The order of rows matters, because one driver runs them all and remembers the last
    // orientation. The first row sets 3 turns and the next three, which bring no frame, must leave
    // it alone. Orientation 1 gives 3 turns, 2 gives 1 and 0 gives 0. With a header of 0x100 bytes
    // the image is still found, but the byte at 0x25 must not be trusted and the turns become
    // unknown.
    const Case cases[] = {
        {"KnownHeaderTurned", reply(ptp::rc::OK, live_view_data(0x180, 1)), jpeg, 3},
        {"BusyKeepsTurns", reply(0x2019), std::nullopt, 3},
        {"NotInLiveViewKeepsTurns", reply(0xA00B), std::nullopt, 3},
        {"NoJpegKeepsTurns", reply(ptp::rc::OK, Bytes(500, 0)), std::nullopt, 3},
        {"KnownHeaderUpright", reply(ptp::rc::OK, live_view_data(0x180, 0)), jpeg, 0},
        {"KnownHeaderOtherWay", reply(ptp::rc::OK, live_view_data(0x180, 2)), jpeg, 1},
        {"OtherHeader", reply(ptp::rc::OK, live_view_data(0x100, 1)), jpeg, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replies queue up, so the previous row's answer has to go before the new one is added.
        camera.script->replies.erase(0x9203);
        camera.script->on(0x9203, c.answer);
        auto frame = driver->live_view_frame(ptp);
        ASSERT_TRUE(frame.ok()) << frame.error().display();
        EXPECT_EQ(*frame, c.frame);
        EXPECT_EQ(driver->live_view_turns(), c.turns);
    }
    // Unlike 0x2019 and 0xA00B, which just mean no frame for now, this answer must be reported as
    // an error.
    camera.script->replies.erase(0x9203);
    camera.script->on(0x9203, reply(0x2002));
    auto refused = driver->live_view_frame(ptp);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ptp_error(0x9203, 0x2002));

    // Sets the turns to a known value again; the last table row left them unknown, and the reset
    // by stop_live_view would otherwise not show.
    camera.script->replies.erase(0x9203);
    camera.script->on(0x9203, reply(ptp::rc::OK, live_view_data(0x180, 1)));
    ASSERT_TRUE(driver->live_view_frame(ptp).ok());
    camera.script->sent.clear();
    ASSERT_TRUE(driver->stop_live_view(ptp).ok());
    EXPECT_EQ(ops(), std::vector<uint16_t>{0x9202});
    EXPECT_EQ(driver->live_view_turns(), std::nullopt);
}

// A refused start is followed by a stop, one pause of 300 ms and a second start. The refusal of
// that stop must not matter, since live view may not have been running at all.
TEST_F(NikonDriver, LiveViewStartRefusedOnceIsRestarted) {
    camera.script->on(0x9201, reply(0x2019));
    camera.script->on(0x9201, reply(ptp::rc::OK));
    camera.script->on(0x9202, reply(0x2002));  // ignored
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->start_live_view(ptp).ok());
    EXPECT_EQ(ops(), (std::vector<uint16_t>{0x9201, 0x9202, 0x9201, kDeviceReady}));
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::duration>{milliseconds(300)});
}

TEST_F(NikonDriver, LiveViewStartRefusedTwiceFails) {
    // The single reply repeats, so both attempts to start are refused.
    camera.script->on(0x9201, reply(0xA00B));
    auto& ptp = camera.open();
    auto started = driver->start_live_view(ptp);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), ptp_error(0x9201, 0xA00B));
    camera.script->sent.clear();
    // A failed start must not leave the driver believing live view is on, or shutdown would send a
    // stop here.
    driver->shutdown(ptp);
    EXPECT_TRUE(camera.script->sent.empty()) << "live view never came on";
}

TEST_F(NikonDriver, ShutdownEndsLiveViewOnlyWhenOn) {
    auto& ptp = camera.open();
    driver->shutdown(ptp);
    EXPECT_TRUE(camera.script->sent.empty());
    ASSERT_TRUE(driver->start_live_view(ptp).ok());
    camera.script->sent.clear();
    // Even a refused stop counts as the end of live view: the third shutdown below must send
    // nothing more.
    camera.script->on(0x9202, reply(0x2002));
    driver->shutdown(ptp);
    EXPECT_EQ(ops(), std::vector<uint16_t>{0x9202});
    camera.script->sent.clear();
    driver->shutdown(ptp);
    EXPECT_TRUE(camera.script->sent.empty());
}

TEST_F(NikonDriver, NoLiveViewWithoutBothOperations) {
    // Being able to start live view is not enough; the operation that fetches frames, 0x9203, is
    // missing from this list.
    camera.info.operations_supported = {0x9201};
    auto& ptp = camera.open();
    EXPECT_FALSE(driver->supports_live_view(ptp));
}

}  // namespace
}  // namespace kiravo::drivers
