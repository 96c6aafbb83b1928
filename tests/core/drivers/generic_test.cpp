/*
 * Tests the driver for plain PTP cameras, from reading and setting properties to capturing,
 * polling and downloading. Reading the properties stores the descriptions that a later set needs,
 * and a capture is followed by polling until the camera reports a new object, whose handle then
 * goes into the download. Most tests use a scripted camera, which queues events and records the
 * commands it got and the time-outs it was polled with. The last one runs the same path against a
 * simulated camera, with the driver picked by the selection code.
 */
#include "drivers/generic.h"

#include "drivers/select.h"
#include "log.h"
#include "scripted_camera.h"
#include "stub_poll_wait.h"
#include "test_clock.h"
#include "transport/sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kiravo::drivers {
namespace {

using ptp::PropValue;
using testing::ScriptedCamera;
using testing::ScriptedReply;
using testing::enum_desc;
using testing::reply;
using ::testing::ElementsAre;
namespace dt = ptp::datatype;
using namespace std::chrono_literals;

PropValue u(uint64_t v) { return PropValue::from_uint(v); }
PropValue i(int64_t v) { return PropValue::from_int(v); }

// Poll turns the first two codes into driver events and drops the other two.
constexpr uint16_t kObjectAdded = 0x4002;
constexpr uint16_t kDevicePropChanged = 0x4006;
constexpr uint16_t kDeviceInfoChanged = 0x4008;
constexpr uint16_t kCaptureComplete = 0x400D;

// A plain PTP camera with every standard property; SetDevicePropValue
// refuses values outside a property's list, as cameras do.
void make_plain_camera(ScriptedCamera& camera) {
    // The list has to contain 0x100E, InitiateCapture, because the driver refuses a capture up
    // front on a camera that does not list it.
    camera.info.operations_supported = {0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x100E, 0x1014, 0x1016, 0x101B};
    camera.info.device_properties_supported = {0x5001, 0x5005, 0x5007, 0x500D, 0x500E, 0x500F, 0x5010};
    // The final false makes the exposure mode read-only, which the test sees in the property's
    // writable flag.
    camera.add_desc(enum_desc(0x500E, dt::UInt16, u(1), {u(1)}, false));
    camera.add_desc(enum_desc(0x500D, dt::UInt32, u(80), {u(1250), u(80), u(40), u(0xFFFFFFFF)}));
    camera.add_desc(enum_desc(0x5007, dt::UInt16, u(560), {u(280), u(560), u(1100)}));
    camera.add_desc(enum_desc(0x500F, dt::UInt16, u(100), {u(100), u(400), u(0xFFFF)}));
    camera.add_desc(enum_desc(0x5010, dt::Int16, i(0), {i(-667), i(0), i(333)}));
    camera.add_desc(enum_desc(0x5005, dt::UInt16, u(2), {u(2), u(4), u(0x8021)}));
    // The battery gets neither a list nor a range, so it is read with a value and label but no
    // options.
    ptp::DevicePropDesc battery;
    battery.code = 0x5001;
    battery.datatype = dt::UInt8;
    battery.factory = battery.current = u(87);
    camera.add_desc(battery);
    // The answer depends on the bytes, not just the number: 400 is 0x0190, sent as 90 01. The same
    // value in four bytes, or any other property, would be refused.
    camera.script->on(ptp::op::SetDevicePropValue, [](const ptp::Command& c, const ptp::Bytes* data) {
        // Only ISO 400 (UINT16) is accepted in this camera's current mode.
        bool ok = c.params == std::vector<uint32_t>{0x500F} && data && *data == ptp::Bytes{0x90, 0x01};
        return testing::TransportScript::Answer(reply(ok ? ptp::rc::OK : ptp::rc::InvalidDevicePropValue));
    });
}

class GenericDriverTest : public ::testing::Test {
protected:
    ScriptedCamera camera;
    // The clock records sleeps, so a test can check that the driver did not sleep on its own.
    kiravo::testing::TestClock clock;
};

TEST_F(GenericDriverTest, PropertiesChangeCaptureAndDownload) {
    make_plain_camera(camera);
    camera.script->on(ptp::op::InitiateCapture, ScriptedReply{});
    ptp::ObjectInfo info;
    info.object_format = 0x3801;
    info.compressed_size = 4;
    info.filename = "DSC00001.JPG";
    camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::OK, info.encode()));
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, {0xFF, 0xD8, 0xFF, 0xD9}));
    auto& ptp = camera.open();
    auto driver = make_generic_driver(clock, Brand::Generic);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->vendor(), Brand::Generic);
    ASSERT_TRUE(driver->init(ptp).ok());
    // Setting up this driver needs no exchange with the camera.
    EXPECT_TRUE(camera.script->sent.empty());

    auto props = driver->properties(ptp);
    ASSERT_TRUE(props.ok());
    // Kinds and labels are compared first as pairs, which checks the order of the properties along
    // with their texts.
    std::vector<std::pair<PropKind, std::string>> labels;
    for (const auto& p : *props) labels.emplace_back(p.kind, p.label);
    EXPECT_THAT(labels, ElementsAre(std::pair{PropKind::ExposureMode, "M"}, std::pair{PropKind::ShutterSpeed, "1/125"},
                                    std::pair{PropKind::Aperture, "f/5.6"}, std::pair{PropKind::Iso, "100"},
                                    std::pair{PropKind::ExposureCompensation, "0"},
                                    std::pair{PropKind::WhiteBalance, "Auto"}, std::pair{PropKind::Battery, "87%"}));
    EXPECT_FALSE((*props)[0].writable);
    // Options stay in the camera's order, which need not be ascending, and special values such as
    // 0xFFFFFFFF get a name in place of a computed speed.
    EXPECT_THAT((*props)[1].options, ElementsAre(PropOption{1250, "1/8"}, PropOption{80, "1/125"},
                                                 PropOption{40, "1/250"}, PropOption{0xFFFFFFFF, "Bulb"}));
    EXPECT_THAT((*props)[3].options,
                ElementsAre(PropOption{100, "100"}, PropOption{400, "400"}, PropOption{0xFFFF, "Auto"}));
    EXPECT_THAT((*props)[4].options, ElementsAre(PropOption{uint64_t(int64_t(-667)), "-0.7"}, PropOption{0, "0"},
                                                 PropOption{333, "+0.3"}));
    EXPECT_THAT((*props)[5].options, ElementsAre(PropOption{2, "Auto"}, PropOption{4, "Daylight"},
                                                 PropOption{0x8021, "Custom 2"}));
    EXPECT_TRUE((*props)[6].options.empty());

    // 0xFFFF is one of the listed options, yet the camera may refuse it in its current mode. The
    // driver therefore sends the value and turns the refusal into a readable message.
    auto refused = driver->set_property(ptp, PropKind::Iso, 0xFFFF);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(Error::Kind::Other));
    EXPECT_EQ(refused.error().display(), "ISO cannot be set to that value in the current mode");
    EXPECT_TRUE(driver->set_property(ptp, PropKind::Iso, 400).ok());

    // Clearing the record leaves the capture's command as the only one to count.
    camera.script->sent.clear();
    ASSERT_TRUE(driver->capture(ptp).ok());
    ASSERT_EQ(camera.script->sent.size(), 1u);
    // Two zero parameters leave the choice of storage and format to the camera.
    EXPECT_EQ(camera.script->sent[0].command, (ptp::Command{ptp::op::InitiateCapture, {0, 0}}));

    camera.script->event(kObjectAdded, {0x1000});
    camera.script->event(kCaptureComplete);
    auto events = driver->poll(ptp, 80ms);
    ASSERT_TRUE(events.ok()) << events.error().display();
    // The event carries no more than a handle, so name, size and format stay empty and the
    // download has to ask for them with GetObjectInfo.
    EXPECT_THAT(*events, ElementsAre(DriverEvent{ObjectReady{NewObject{0x1000, std::nullopt, std::nullopt, std::nullopt}}}));
    // The first wait returns the new object, the second CaptureComplete, which yields no driver
    // event, and the third finds the queue empty and ends the poll.
    EXPECT_THAT(camera.script->poll_timeouts, ElementsAre(80ms, 1ms, 1ms));

    auto photo = driver->download(ptp, std::get<ObjectReady>((*events)[0]).object);
    ASSERT_TRUE(photo.ok()) << photo.error().display();
    EXPECT_EQ(photo.value(), (Downloaded{"DSC00001.JPG", {0xFF, 0xD8, 0xFF, 0xD9}}));
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(GenericDriverTest, PollTranslatesEventsInArrivalOrder) {
    using Events = std::vector<std::pair<uint16_t, std::vector<uint32_t>>>;
    const ObjectReady added_1a{NewObject{0x1A, std::nullopt, std::nullopt, std::nullopt}};
    struct Case {
        const char* name;
        Events events;
        std::vector<DriverEvent> expected;
    };
    // Order is kept and nothing is merged: two reports of one handle give two events. A new object
    // without a handle is dropped because it could not be downloaded, while a property change
    // counts even without a code. Further parameters, such as the 7, are ignored.
    const std::vector<Case> cases = {
        {"NothingArrives", {}, {}},
        {"AddedThenPropChangedInOrder", {{kObjectAdded, {0x1A}}, {kDevicePropChanged, {0x5007}}},
         {added_1a, PropertiesChanged{}}},
        {"PropChangedBeforeAdded", {{kDevicePropChanged, {}}, {kObjectAdded, {0x1A, 7}}},
         {PropertiesChanged{}, added_1a}},
        {"AddedWithoutHandleIsDropped", {{kObjectAdded, {}}}, {}},
        {"SameHandleTwiceIsNotDeduplicated", {{kObjectAdded, {0x1A}}, {kObjectAdded, {0x1A}}}, {added_1a, added_1a}},
        {"OtherEventsAreDropped", {{kDeviceInfoChanged, {}}, {kCaptureComplete, {1}}, {0xC101, {}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera cam;
        auto& ptp = cam.open();
        for (const auto& [code, params] : c.events) cam.script->event(code, params);
        auto driver = make_generic_driver(clock, Brand::Generic);
        auto got = driver->poll(ptp, 80ms);
        ASSERT_TRUE(got.ok()) << got.error().display();
        EXPECT_EQ(*got, c.expected);
        // One wait of the full time-out, then short ones until nothing comes.
        std::vector<std::chrono::milliseconds> waits{80ms};
        // Each event costs one more short wait, whether it is translated or dropped: two events
        // give 80, 1 and 1 ms, and no event gives the 80 ms alone.
        for (size_t k = 0; k < c.events.size(); ++k) waits.push_back(1ms);
        EXPECT_EQ(cam.script->poll_timeouts, waits);
    }
}

// With the session's wait the interrupt wait is served in slices of 10 ms,
// so that a queued command ends it after one slice.
TEST_F(GenericDriverTest, AQueuedCommandEndsTheInterruptWaitAfterOneSlice) {
    struct Case {
        const char* name;
        // Counted from 0, so 2 means the command is seen after the third slice. With 100 it is not
        // seen at all, since 80 ms has room for only eight slices of 10 ms.
        int command_at;  // the look of the session's wait that sees a command
        bool event_in_second_slice;
        std::vector<std::chrono::milliseconds> waits;
    };
    const Case cases[] = {
        {"CommandAfterTheFirstSlice", 0, false, {10ms}},
        {"CommandAfterTheThirdSlice", 2, false, {10ms, 10ms, 10ms}},
        {"NoCommandWaitsTheWholeTimeOut", 100, false, std::vector<std::chrono::milliseconds>(8, 10ms)},
        {"AnEventEndsItAndIsDrained", 100, true, {10ms, 10ms, 1ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera cam;
        make_plain_camera(cam);
        auto& ptp = cam.open();
        auto driver = make_generic_driver(clock, Brand::Generic);
        testing::StubPollWait session(clock, c.command_at);
        // The driver is given a pointer, so the wait object must exist for as long as the driver
        // may poll. Without this call the time-out is spent in one piece, as the test before
        // shows.
        driver->set_poll_wait(&session);
        if (c.event_in_second_slice) {
            // An empty entry is a slice in which nothing arrived. It uses up the first wait, the
            // event then ends the second, and the 1 ms that follows is the draining wait.
            cam.script->events.emplace_back(std::optional<ptp::Response>());
            cam.script->event(kObjectAdded, {0x1A});
        }
        auto got = driver->poll(ptp, 80ms);
        ASSERT_TRUE(got.ok()) << got.error().display();
        EXPECT_EQ(got->size(), c.event_in_second_slice ? 1u : 0u);
        // A command that ends the wait early is not an error: poll succeeds with no events, and
        // only the number of slices shows the difference.
        EXPECT_EQ(cam.script->poll_timeouts, c.waits);
    }
}

TEST_F(GenericDriverTest, PollLogsEveryEventWithItsParameters) {
    auto& ptp = camera.open();
    camera.script->event(kDeviceInfoChanged);
    camera.script->event(kObjectAdded, {0x3E8, 1});
    log::Capture capture(log::Level::Debug);
    ASSERT_TRUE(make_generic_driver(clock, Brand::Generic)->poll(ptp, 10ms).ok());
    std::vector<std::string> lines;
    for (const auto& r : capture.records(log::target::generic)) lines.push_back(r.text);
    // Parameters are in hex without a prefix, so 0x3E8 reads 3e8. Events that poll drops are
    // logged too, which makes the log the place to see them.
    EXPECT_THAT(lines, ElementsAre("event 0x4008 []", "event 0x4002 [3e8, 1]"));
}

TEST_F(GenericDriverTest, PollFailures) {
    auto& ptp = camera.open();
    auto driver = make_generic_driver(clock, Brand::Generic);

    // An error on the first wait is handed to the caller as it is.
    camera.script->events.emplace_back(Error::usb("pipe stalled"));
    auto first = driver->poll(ptp, 80ms);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().display(), "USB error: pipe stalled");

    // A failure while draining drops what this poll had collected.
    camera.script->event(kObjectAdded, {0x1A});
    camera.script->events.emplace_back(Error::disconnected());
    camera.script->event(kObjectAdded, {0x1B});
    auto later = driver->poll(ptp, 80ms);
    ASSERT_FALSE(later.ok());
    EXPECT_TRUE(later.error().is(Error::Kind::Disconnected));
    // The event after the failure is still there for the next poll.
    auto next = driver->poll(ptp, 80ms);
    ASSERT_TRUE(next.ok());
    // The one event is 0x1B. The 0x1A taken by the failed poll does not come back.
    EXPECT_EQ(next->size(), 1u);
}

// A camera that keeps sending events cannot keep the session inside one
// poll; nothing is lost, the rest comes with the next poll.
TEST_F(GenericDriverTest, EndlessEventStreamIsDrainedInBoundedPolls) {
    auto& ptp = camera.open();
    // Handles count up from 0, so an event's handle is also its position in the stream.
    for (uint32_t h = 0; h < 300; ++h) camera.script->event(kObjectAdded, {h});
    auto driver = make_generic_driver(clock, Brand::Generic);
    auto first = driver->poll(ptp, 80ms);
    ASSERT_TRUE(first.ok());
    auto second = driver->poll(ptp, 80ms);
    ASSERT_TRUE(second.ok());
    // The exact limit is left open, but two polls must be enough for all 300 events. A limit below
    // 150 events per poll would fail the sum below, and one of 300 or more would fail here.
    EXPECT_LT(first->size(), 300u);
    ASSERT_EQ(first->size() + second->size(), 300u);
    // If the first poll took 200 events, handles 0 to 199, the second has to begin with handle
    // 200. This rules out a gap, a repeat or a change of order at the boundary.
    EXPECT_EQ(std::get<ObjectReady>(second->front()).object.handle, first->size());
}

TEST_F(GenericDriverTest, CaptureFailures) {
    {
        SCOPED_TRACE("NoInitiateCapture");
        auto& ptp = camera.open();
        // The fixture's camera lists no operations, so the capture ends before a command is sent.
        auto status = make_generic_driver(clock, Brand::Generic)->capture(ptp);
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is(Error::Kind::Unsupported));
        EXPECT_EQ(status.error().display(), "not supported: this camera does not support remote capture");
        EXPECT_TRUE(camera.script->sent.empty());
    }
    {
        SCOPED_TRACE("StorageFull");
        // A separate camera is needed, as this one has to list the operation before it is opened.
        // The command now goes out, and the camera's own error reaches the caller unchanged.
        ScriptedCamera full;
        full.info.operations_supported = {ptp::op::InitiateCapture};
        full.script->on(ptp::op::InitiateCapture, reply(0x200C));
        auto& ptp = full.open();
        auto status = make_generic_driver(clock, Brand::Generic)->capture(ptp);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().display(), "camera answered \"Storage full\" (0x200c) to operation 0x100e");
    }
}

TEST_F(GenericDriverTest, SettingAPropertyNeverReadIsUnsupported) {
    make_plain_camera(camera);
    auto& ptp = camera.open();
    // The camera does offer 280, but properties() was not called first, so the driver has no
    // description and cannot tell which data type to send.
    auto status = make_generic_driver(clock, Brand::Generic)->set_property(ptp, PropKind::Aperture, 280);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), "not supported: Aperture on this camera");
}

TEST_F(GenericDriverTest, CanonBrandNamesB101ObjectsCrw) {
    ptp::ObjectInfo info;
    // The event gives no format and the info no name, so the extension comes from this format and
    // the brand, and the rest of the name from the handle.
    info.object_format = 0xB101;
    camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::OK, info.encode()));
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, {1}));
    auto& ptp = camera.open();
    auto driver = make_generic_driver(clock, Brand::Canon);
    EXPECT_EQ(driver->vendor(), Brand::Canon);
    auto photo = driver->download(ptp, NewObject{0x2A, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(photo.ok());
    EXPECT_EQ(photo->name, "IMG_0000002A.crw");
}

TEST_F(GenericDriverTest, OffersNoLiveView) {
    auto& ptp = camera.open();
    auto driver = make_generic_driver(clock, Brand::Generic);
    EXPECT_FALSE(driver->supports_live_view(ptp));
    auto start = driver->start_live_view(ptp);
    ASSERT_FALSE(start.ok());
    EXPECT_TRUE(start.error().is(Error::Kind::Unsupported));
    // message() holds the bare subject; display() is the one that puts "not supported: " in front.
    EXPECT_EQ(start.error().message(), "live view");
    // Stopping live view that never started succeeds, so cleanup code may call it without checking
    // first.
    EXPECT_TRUE(driver->stop_live_view(ptp).ok());
    auto frame = driver->live_view_frame(ptp);
    ASSERT_TRUE(frame.ok());
    EXPECT_FALSE(frame->has_value());
    driver->shutdown(ptp);
    EXPECT_TRUE(camera.script->sent.empty());
}

// The simulated plain PTP camera, end to end through the real framing code.
TEST(GenericDriverOnSimulator, PropertiesCaptureAndDownload) {
    auto transport = transport::open_simulator(transport::SimKind::Generic);
    // An Unsupported error means that there is no simulator to test with, so the test is skipped.
    // Any other error fails at the assertion below.
    if (!transport.ok() && transport.error().is(Error::Kind::Unsupported)) {
        GTEST_SKIP() << "camera simulator not available: " << transport.error().display();
    }
    ASSERT_TRUE(transport.ok()) << transport.error().display();
    // The vendor id must be read before the transport is moved into the session, and choosing the
    // driver needs it afterwards.
    auto vendor_id = (*transport)->usb_vendor_id();
    auto opened = ptp::Ptp::open(std::move(transport).value());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    // The reference points into opened, which therefore has to stay in scope for the rest of the
    // test.
    ptp::Ptp& ptp = *opened;
    kiravo::testing::TestClock clock;

    // Checks the choice by itself first, so that a wrong driver is reported here and not as a
    // puzzling failure further down.
    EXPECT_EQ(choose_driver(ptp.device_info(), vendor_id), (DriverChoice{DriverKind::Generic, Brand::Generic}));
    auto driver = select_driver(ptp.device_info(), vendor_id, clock);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->vendor(), Brand::Generic);
    ASSERT_TRUE(driver->init(ptp).ok());

    auto props = driver->properties(ptp);
    ASSERT_TRUE(props.ok()) << props.error().display();
    std::vector<std::pair<PropKind, std::string>> labels;
    for (const auto& p : *props) labels.emplace_back(p.kind, p.label);
    EXPECT_THAT(labels, ElementsAre(std::pair{PropKind::ExposureMode, "M"}, std::pair{PropKind::ShutterSpeed, "1/125"},
                                    std::pair{PropKind::Aperture, "f/5.6"}, std::pair{PropKind::Iso, "100"},
                                    std::pair{PropKind::ExposureCompensation, "0"},
                                    std::pair{PropKind::WhiteBalance, "Auto"}, std::pair{PropKind::Battery, "87%"}));

    auto refused = driver->set_property(ptp, PropKind::Iso, 123);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "ISO cannot be set to that value in the current mode");
    ASSERT_TRUE(driver->set_property(ptp, PropKind::Iso, 400).ok());
    auto changed = driver->poll(ptp, 80ms);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    // Setting a value makes the camera report a change. The driver event does not say which
    // property or value it was, so the properties have to be read again.
    EXPECT_THAT(*changed, ElementsAre(DriverEvent{PropertiesChanged{}}));
    auto reread = driver->properties(ptp);
    ASSERT_TRUE(reread.ok());
    auto iso = std::find_if(reread->begin(), reread->end(), [](const auto& p) { return p.kind == PropKind::Iso; });
    ASSERT_NE(iso, reread->end());
    EXPECT_EQ(iso->label, "400");

    ASSERT_TRUE(driver->capture(ptp).ok());
    std::optional<NewObject> ready;
    // An object may take several polls to appear. The limit of 50 polls at 80 ms allows about four
    // seconds and keeps a silent camera from hanging the test.
    for (int attempt = 0; attempt < 50 && !ready; ++attempt) {
        auto events = driver->poll(ptp, 80ms);
        ASSERT_TRUE(events.ok()) << events.error().display();
        // If one poll reports several objects, the last one is kept.
        for (const auto& e : *events)
            if (auto* r = std::get_if<ObjectReady>(&e)) ready = r->object;
    }
    ASSERT_TRUE(ready.has_value()) << "no ObjectAdded after InitiateCapture";
    auto photo = driver->download(ptp, *ready);
    ASSERT_TRUE(photo.ok()) << photo.error().display();
    EXPECT_EQ(photo->name, "DSC00001.JPG");
    // The size is asserted first, so the three reads below stay inside the data. FF D8 FF is how a
    // JPEG file begins.
    ASSERT_GE(photo->data.size(), 3u);
    EXPECT_EQ(photo->data[0], 0xFF);
    EXPECT_EQ(photo->data[1], 0xD8);
    EXPECT_EQ(photo->data[2], 0xFF);
}

}  // namespace
}  // namespace kiravo::drivers
