/*
 * Exercises the driver returned by make_canon_driver by checking which PTP operations it sends,
 * with which data, and what events, properties and errors come back. The CanonDriver fixture ties
 * the driver to a scripted camera whose GetEvent answers are taken from a queue of byte batches. A
 * test edits the camera's info before open(), fills the queue, calls the driver and then compares
 * the log of sent commands. Capture outcomes run as a parameter table on the same fixture. The
 * last test drives a whole session, from init to shutdown, against the simulator transport instead
 * of the script.
 */
#include "drivers/canon.h"

#include "ptp/data.h"
#include "scripted_camera.h"
#include "stub_poll_wait.h"
#include "test_clock.h"
#include "transport/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace kiravo::drivers {
namespace {

using ptp::Bytes;
using testing::reply;
using testing::ScriptedReply;
using testing::TransportScript;

constexpr uint16_t kGetEvent = 0x9116;
constexpr uint16_t kSetProp = 0x9110;

// Builds one event record. The size field counts the whole record: eight bytes of header, four for
// each word, and the tail. A property value with its code and value therefore takes 8 + 8 = 16
// bytes. A wrong size here would make the driver's walk over the batch end early or land inside
// the next record.
Bytes rec(uint32_t type, std::initializer_list<uint32_t> words, const std::string& tail = {}) {
    ptp::Writer w;
    w.u32(uint32_t(8 + 4 * words.size() + tail.size())).u32(type);
    for (uint32_t v : words) w.u32(v);
    w.bytes(ptp::ByteView(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
    return w.take();
}

// Joins records back to back with nothing between them, because the reader finds the next record
// only through the size of the one before.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes value_rec(uint32_t code, uint32_t v) { return rec(0xC189, {code, v}); }
Bytes allowed_rec(uint32_t code, std::initializer_list<uint32_t> values) {
    ptp::Writer w;
    // The fixed part is 20 bytes: size, type, code, the constant 6 and the count. Three allowed
    // values make a record of 32 bytes.
    w.u32(uint32_t(20 + 4 * values.size())).u32(0xC18A).u32(code).u32(6).u32(uint32_t(values.size()));
    for (uint32_t v : values) w.u32(v);
    return w.take();
}
// An object-added record (0xC181): handle, storage, format in the low half
// of the next word, padding up to the size at 28, then the name at 40.
Bytes object_rec(uint32_t handle, uint16_t format, uint32_t size, const std::string& name) {
    // Eight words after the eight-byte header put the name at offset 40, and the size, as the
    // sixth word, at 28. The NUL is added by hand because the tail is copied by its length. With
    // "IMG_0001.JPG" the record is 8 + 32 + 13 = 53 bytes long.
    return rec(0xC181, {handle, 0x00010001, format, 0, 0, size, 0, 0}, name + std::string(1, '\0'));
}
Bytes set_prop_data(uint32_t code, uint32_t value) {
    ptp::Writer w;
    // The payload of a set-property command starts with its own length, and the 12 includes that
    // length field as well as the code and the value.
    w.u32(12).u32(code).u32(value);
    return w.take();
}

// A Canon EOS body: GetEvent answers come from `events`, one batch per
// request, and an empty answer when none is left.
class CanonDriver : public ::testing::Test {
protected:
    CanonDriver() {
        camera.info.vendor_extension_id = 11;
        camera.info.operations_supported = {0x9110, 0x9114, 0x9115, 0x9116, 0x9117, 0x9128, 0x9129, 0x9153, 0x1009};
        // The handler looks at `events` when a request arrives, so a test may fill or replace the
        // queue after open(). Each batch is moved out and popped, so it is delivered once. The
        // lambda holds `this`, which ties it to the fixture's lifetime.
        camera.script->on(kGetEvent, [this](const ptp::Command&, const Bytes*) {
            if (events.empty()) return TransportScript::Answer(reply(ptp::rc::OK));
            Bytes data = std::move(events.front());
            events.pop_front();
            return TransportScript::Answer(reply(ptp::rc::OK, std::move(data)));
        });
        // Answers every operation that has no handler of its own. The driver takes this default
        // reply as success, so a test scripts only the operations it cares about.
        camera.script->fallback = ScriptedReply{};
    }

    ptp::Ptp& open() { return camera.open(); }
    std::vector<uint16_t> ops() const { return camera.script->ops(); }
    size_t count(uint16_t op) const { return camera.commands(op).size(); }

    testing::ScriptedCamera camera;
    testing::TestClock clock;
    std::deque<Bytes> events;
    // Declared after the clock it is built from, since members are initialised in declaration
    // order.
    DriverPtr driver = make_canon_driver(clock);
};

// Init has to succeed although 0x911A is refused, and it must use that operation only because the
// body lists it. The entry is added before open(), as other tests do with their changes to the
// info.
TEST_F(CanonDriver, InitEntersRemoteAndEventModeAndReadsTheState) {
    camera.info.operations_supported.push_back(0x911A);
    camera.script->on(0x911A, reply(ptp::rc::GeneralError));  // ignored
    events = {value_rec(0xD101, 0x30)};
    auto& ptp = open();
    ASSERT_TRUE(driver->init(ptp).ok());
    // The first GetEvent takes the queued batch and the second finds nothing, which ends that
    // drain. Then come the property write, the refused 0x911A and one more GetEvent, which is
    // empty at once.
    EXPECT_EQ(ops(), (std::vector<uint16_t>{0x9114, 0x9115, kGetEvent, kGetEvent, kSetProp, 0x911A, kGetEvent}));
    const auto& sent = camera.script->sent;
    EXPECT_EQ(sent[0].command.params, std::vector<uint32_t>{1});
    EXPECT_EQ(sent[1].command.params, std::vector<uint32_t>{1});
    // Shutdown writes the same property, 0xD11C, with the value 2.
    EXPECT_EQ(sent[4].data_out, set_prop_data(0xD11C, 4));
    EXPECT_EQ(sent[5].command.params, (std::vector<uint32_t>{0x0FFFFFF8, 0x1000, 1}));
}

// The fixture's default list has no 0x911A, so init must succeed without sending it.
TEST_F(CanonDriver, InitWithoutOlcOperationSkipsIt) {
    auto& ptp = open();
    ASSERT_TRUE(driver->init(ptp).ok());
    EXPECT_EQ(count(0x911A), 0u);
}

// Refuses one operation per case and expects init to return an error that names exactly that
// operation and code. The supported list holds 0x9116 alone, yet refusals of the other three must
// surface too, so init sends those without needing them to be listed.
TEST_F(CanonDriver, InitFailuresEndInit) {
    struct Case {
        const char* name;
        uint16_t op;
        uint16_t code;
    };
    for (auto c : {Case{"RemoteModeRefused", 0x9114, 0x2019}, Case{"EventModeRefused", 0x9115, 0x2002},
                   Case{"GetEventRefused", kGetEvent, 0x2003}, Case{"EmulateModeRefused", kSetProp, 0x201C}}) {
        SCOPED_TRACE(c.name);
        // A new camera and a new driver for each case keep the refusal scripted for one case out
        // of the next.
        testing::ScriptedCamera cam;
        cam.info.operations_supported = {0x9116};
        cam.script->fallback = ScriptedReply{};
        cam.script->on(c.op, reply(c.code));
        auto& ptp = cam.open();
        auto d = make_canon_driver(clock);
        auto result = d->init(ptp);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), ptp_error(c.op, c.code));
    }
}

// Covers both ends of the drain loop that poll runs: a batch that yields no records, and a cap for
// a camera that keeps sending. Without the cap, the second half of this test would never return.
TEST_F(CanonDriver, DrainStopsAtAnEmptyBatchAndAfterEightBatches) {
    auto& ptp = open();
    // Terminator first: one request.
    events = {rec(0, {})};
    ASSERT_TRUE(driver->poll(ptp, milliseconds(0)).ok());
    EXPECT_EQ(count(kGetEvent), 1u);

    // A body that never stops sending records: exactly eight requests.
    camera.script->sent.clear();
    // From here the answer no longer comes from the queue. The record type 0xC18B carries nothing
    // the tests look for, but it still makes the batch count as not empty, so the drain goes on
    // until its limit.
    camera.script->on(kGetEvent, [](const ptp::Command&, const Bytes*) {
        return TransportScript::Answer(reply(ptp::rc::OK, rec(0xC18B, {1})));
    });
    ASSERT_TRUE(driver->poll(ptp, milliseconds(0)).ok());
    EXPECT_EQ(count(kGetEvent), 8u);
}

// Seven bytes cannot hold the eight-byte record header, so the batch yields no records and counts
// as the end. The second batch stays in the queue, which the single request proves.
TEST_F(CanonDriver, ShortAnswerEndsTheDrain) {
    auto& ptp = open();
    events = {Bytes{1, 2, 3, 4, 5, 6, 7}, value_rec(0xD101, 1)};
    ASSERT_TRUE(driver->poll(ptp, milliseconds(0)).ok());
    EXPECT_EQ(count(kGetEvent), 1u);
}

// No init or poll comes first, so properties() must fetch the pending events itself. The records
// arrive in mixed order, with the battery first, but the result follows the driver's own order.
// The switch property 0xD1B0 is not reported at all.
TEST_F(CanonDriver, PropertiesInTableOrderWithLabelsAndWritability) {
    auto& ptp = open();
    events = {cat({value_rec(0xD111, 2), value_rec(0xD101, 0x30), allowed_rec(0xD101, {0x28, 0x30, 0x38}),
                   value_rec(0xD105, 3), allowed_rec(0xD105, {3}), allowed_rec(0xD103, {0x48, 0x50}),
                   value_rec(0xD1B0, 2), value_rec(0xD102, 0x68)})};
    auto props = driver->properties(ptp);
    ASSERT_TRUE(props.ok());
    // Each entry holds the kind, raw value, label, options and writable flag. Aperture has three
    // allowed values and is writable. The mode has one option, equal to its current value, and is
    // not. Shutter speed and battery came without a list, so their options are empty.
    std::vector<CameraProperty> expected{
        {PropKind::ExposureMode, 3, "M", {{3, "M"}}, false},
        {PropKind::ShutterSpeed, 0x68, "1/60", {}, false},
        {PropKind::Aperture, 0x30, "f/5.6", {{0x28, "f/4"}, {0x30, "f/5.6"}, {0x38, "f/8"}}, true},
        {PropKind::Battery, 2, "Full", {}, false},
    };
    EXPECT_EQ(*props, expected) << "ISO has only an allowed list and must be left out";
}

// The change flag is sticky: poll reports it without clearing it, and reading the properties
// clears it. A caller that misses one report therefore still learns of the change from the next
// poll.
TEST_F(CanonDriver, PollReportsPropertyChangesUntilThePropertiesAreRead) {
    auto& ptp = open();
    events = {value_rec(0xD1B0, 2)};
    auto first = driver->poll(ptp, milliseconds(50));
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->empty()) << "a code outside the seven raises no change";

    events = {value_rec(0xD103, 0x48)};
    // Only the first round receives a batch. The second and third find the queue empty and must
    // report the change all the same.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto polled = driver->poll(ptp, milliseconds(50));
        ASSERT_TRUE(polled.ok());
        EXPECT_EQ(*polled, std::vector<DriverEvent>{PropertiesChanged{}});
    }
    ASSERT_TRUE(driver->properties(ptp).ok());
    auto after = driver->poll(ptp, milliseconds(50));
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->empty());
}

// Objects come out in the order they were announced, and PropertiesChanged follows them even when
// other records lie between. Polling removes the objects from the queue but leaves the property
// flag set.
TEST_F(CanonDriver, PollHandsOutObjectsOnceAndInOrder) {
    auto& ptp = open();
    // Both 0xC186 and 0xC1A9 ask for handle 0x91B, and the second finds it already queued, so one
    // object results. Such a request carries only a handle, which is why name, size and format
    // stay unset.
    events = {cat({object_rec(0x91A, 0x3801, 1000, "IMG_0001.JPG"), rec(0xC186, {0x91B}), rec(0xC1A9, {0x91B}),
                   value_rec(0xD101, 0x30)})};
    auto polled = driver->poll(ptp, milliseconds(50));
    ASSERT_TRUE(polled.ok());
    std::vector<DriverEvent> expected{
        ObjectReady{NewObject{0x91A, "IMG_0001.JPG", 1000, 0x3801}},
        ObjectReady{NewObject{0x91B, std::nullopt, std::nullopt, std::nullopt}},
        PropertiesChanged{},
    };
    EXPECT_EQ(*polled, expected);

    // A transfer request after the object was handed out queues it again.
    events = {rec(0xC186, {0x91B})};
    auto again = driver->poll(ptp, milliseconds(50));
    ASSERT_TRUE(again.ok());
    // The second entry is PropertiesChanged once more, because nothing has read the properties
    // since the first poll.
    ASSERT_EQ(again->size(), 2u);
    EXPECT_EQ((*again)[0], DriverEvent(ObjectReady{NewObject{0x91B, std::nullopt, std::nullopt, std::nullopt}}));
}

TEST_F(CanonDriver, PollShortObjectRecordOfLaterBodiesQueuesTheCapture) {
    auto& ptp = open();
    // The short record has the handle, format, one word that does not show up in the result, and
    // the size. It has no room for a name, so the object is queued without one.
    events = {rec(0xC1B8, {0x77, 0xB108, 0, 5000})};
    auto polled = driver->poll(ptp, milliseconds(50));
    ASSERT_TRUE(polled.ok());
    EXPECT_EQ(*polled, (std::vector<DriverEvent>{ObjectReady{NewObject{0x77, std::nullopt, 5000, 0xB108}}}));
}

// 80 ms is used as given, 500 ms is cut to 100, and 0 causes no sleep at all, so three polls leave
// two entries. The test clock only records the sleeps.
TEST_F(CanonDriver, PollSleepsAtMostAHundredMilliseconds) {
    auto& ptp = open();
    ASSERT_TRUE(driver->poll(ptp, milliseconds(80)).ok());
    ASSERT_TRUE(driver->poll(ptp, milliseconds(500)).ok());
    ASSERT_TRUE(driver->poll(ptp, milliseconds(0)).ok());
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::duration>{milliseconds(80), milliseconds(100)}));
}

// Once a poll wait is set, the driver waits through it and not through the clock. It passes on the
// full 80 ms, and when the wait ends early it still sends GetEvent, so an object announced
// meanwhile is delivered by this same poll.
TEST_F(CanonDriver, AQueuedCommandEndsThePollsWaitAndTheCameraIsStillAsked) {
    auto& ptp = open();
    // This object lives on the test's stack while the driver belongs to the fixture and keeps
    // using the pointer, so the driver must not be polled after the test body ends.
    testing::StubPollWait session(clock, 0);
    driver->set_poll_wait(&session);
    events = {rec(0xC1B8, {0x77, 0xB108, 0, 5000})};
    camera.script->sent.clear();
    auto polled = driver->poll(ptp, milliseconds(80));
    ASSERT_TRUE(polled.ok());
    EXPECT_EQ(*polled, (std::vector<DriverEvent>{ObjectReady{NewObject{0x77, std::nullopt, 5000, 0xB108}}}));
    EXPECT_EQ(session.waits, (std::vector<Clock::duration>{milliseconds(80)}));
    EXPECT_TRUE(clock.sleeps().empty()) << "the wait ended at once";
    EXPECT_EQ(camera.script->ops().at(0), kGetEvent);
}

TEST_F(CanonDriver, GetEventFailureFailsTheCaller) {
    auto& ptp = open();
    // The answer is a transport error and not a PTP reply code. Both poll and properties have to
    // pass it on; properties must not hide it by returning the values it already knows.
    camera.script->on(kGetEvent, [](const ptp::Command&, const Bytes*) {
        return TransportScript::Answer(Error::disconnected());
    });
    auto polled = driver->poll(ptp, milliseconds(0));
    ASSERT_FALSE(polled.ok());
    EXPECT_TRUE(polled.error().is(Error::Kind::Disconnected));
    auto props = driver->properties(ptp);
    ASSERT_FALSE(props.ok());
    EXPECT_TRUE(props.error().is(Error::Kind::Disconnected));
}

// A property write is one 0x9110 command with no parameters, since the code and value travel in
// the data block. An accepted write is followed by a drain, which takes one request here because
// the queue is empty.
TEST_F(CanonDriver, SetPropertySendsTheValueAndDrains) {
    auto& ptp = open();
    struct Case {
        PropKind kind;
        uint16_t code;
    };
    for (auto c : {Case{PropKind::Aperture, 0xD101}, Case{PropKind::ShutterSpeed, 0xD102}, Case{PropKind::Iso, 0xD103},
                   Case{PropKind::ExposureCompensation, 0xD104}, Case{PropKind::WhiteBalance, 0xD109},
                   Case{PropKind::ExposureMode, 0xD105}}) {
        SCOPED_TRACE(c.code);
        camera.script->sent.clear();
        // The value is wider than 32 bits on purpose: 0x1'0000'0030 must reach the camera as 0x30.
        ASSERT_TRUE(driver->set_property(ptp, c.kind, 0x1'0000'0030ull).ok());
        ASSERT_EQ(ops(), (std::vector<uint16_t>{kSetProp, kGetEvent}));
        EXPECT_TRUE(camera.script->sent[0].command.params.empty());
        EXPECT_EQ(camera.script->sent[0].data_out, set_prop_data(c.code, 0x30)) << "the low 32 bits are sent";
    }
}

// Battery is turned down before anything is sent, so the log stays empty. A value that the camera
// refuses returns the camera's code and skips the drain.
TEST_F(CanonDriver, SetPropertyFailures) {
    auto& ptp = open();
    auto battery = driver->set_property(ptp, PropKind::Battery, 1);
    ASSERT_FALSE(battery.ok());
    EXPECT_EQ(battery.error().display(), "not supported: setting Battery");
    EXPECT_TRUE(camera.script->sent.empty());

    camera.script->on(kSetProp, reply(ptp::rc::InvalidDevicePropValue));
    auto refused = driver->set_property(ptp, PropKind::Iso, 0x48);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ptp_error(kSetProp, ptp::rc::InvalidDevicePropValue));
    EXPECT_EQ(count(kGetEvent), 0u) << "a refused value is not followed by a drain";
}

struct CaptureCase {
    const char* name;
    bool remote_release_on;  // the body lists 0x9128
    uint16_t press;          // answer to 0x9128 (or 0x910F)
    uint16_t release;        // answer to 0x9129
    // Operation codes expected in the log, in the order they are sent.
    std::vector<uint16_t> ops;
    // Display text of the expected error; unset means that the capture must succeed.
    std::optional<std::string> error;
};

// Adds parameters to the existing fixture. TestWithParam would bring in a second ::testing::Test
// base next to the one from CanonDriver, so the bare interface is used.
class CanonCapture : public CanonDriver, public ::testing::WithParamInterface<CaptureCase> {};

// Checks the operations as well as the result, because a failed press must not leave out the
// release. Capture works here without a previous init.
TEST_P(CanonCapture, PressesAndReleases) {
    const auto& c = GetParam();
    // Dropping 0x9128 from the list makes the driver use the single operation 0x910F. The reply
    // scripted for 0x9129 is then never asked for, and the expected log shows that.
    if (!c.remote_release_on) camera.info.operations_supported = {0x9116};
    camera.script->on(c.remote_release_on ? 0x9128 : 0x910F, reply(c.press));
    camera.script->on(0x9129, reply(c.release));
    auto& ptp = open();
    auto result = driver->capture(ptp);
    EXPECT_EQ(ops(), c.ops);
    if (c.remote_release_on) {
        EXPECT_EQ(camera.script->sent[0].command.params, (std::vector<uint32_t>{3, 0}));
        EXPECT_EQ(camera.script->sent[1].command.params, std::vector<uint32_t>{3});
    }
    if (!c.error) {
        EXPECT_TRUE(result.ok()) << result.error().display();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display(), *c.error);
    }
}

// Shared by all cases with a separate press and release, including those where the press is
// refused: the button must be let go either way.
const std::vector<uint16_t> kPressRelease{0x9128, 0x9129};

// Codes 0x2019 and 0xA009 give the same busy-or-focus text, 0x200C gives the storage text, and
// 0x2002 keeps the plain PTP error. When both steps fail, the press decides: 0x2002 followed by
// 0x2019 reports 0x2002 and not the busy text. A release refused after a good press fails the
// capture too.
INSTANTIATE_TEST_SUITE_P(
    Canon, CanonCapture,
    ::testing::Values(
        CaptureCase{"Accepted", true, 0x2001, 0x2001, kPressRelease, std::nullopt},
        CaptureCase{"BusyPressStillReleases", true, 0x2019, 0x2001, kPressRelease, "camera is busy or could not focus"},
        CaptureCase{"FocusFailure", true, 0xA009, 0x2001, kPressRelease, "camera is busy or could not focus"},
        CaptureCase{"StorageFull", true, 0x200C, 0x2001, kPressRelease, "camera reports storage full"},
        CaptureCase{"PressErrorWinsOverRelease", true, 0x2002, 0x2019, kPressRelease,
                    ptp_error(0x9128, 0x2002).display()},
        CaptureCase{"ReleaseRefused", true, 0x2001, 0x2019, kPressRelease, "camera is busy or could not focus"},
        CaptureCase{"OldBodiesUseRemoteRelease", false, 0x2001, 0x2001, {0x910F}, std::nullopt},
        CaptureCase{"OldBodyBusy", false, 0x2019, 0x2001, {0x910F}, "camera is busy or could not focus"}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x9117 is sent once with the object's handle whether or not the transfer worked. A refused
// GetObjectInfo does not stop the download, as the name is already known from the NewObject.
TEST_F(CanonDriver, DownloadEndsWithTransferCompleteWhateverHappens) {
    Bytes file{0xFF, 0xD8, 0xFF, 0xD9};
    camera.script->on(ptp::op::GetObjectInfo, reply(0x2009));
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, file));
    auto& ptp = open();
    auto done = driver->download(ptp, NewObject{0x91A, "IMG_0001.JPG", 4, 0x3801});
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(*done, (Downloaded{"IMG_0001.JPG", file}));
    ASSERT_EQ(camera.commands(0x9117).size(), 1u);
    EXPECT_EQ(camera.commands(0x9117)[0].params, std::vector<uint32_t>{0x91A});

    camera.script->sent.clear();
    // The earlier reply is removed before the new one is scripted, so the second download cannot
    // receive the file again.
    camera.script->replies.erase(ptp::op::GetObject);
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::AccessDenied));
    // Now the closing command fails as well. The caller must still see the GetObject error,
    // because that is the one that explains the missing file.
    camera.script->on(0x9117, reply(ptp::rc::GeneralError));
    auto failed = driver->download(ptp, NewObject{0x91B, std::nullopt, std::nullopt, 0x3801});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), ptp_error(ptp::op::GetObject, ptp::rc::AccessDenied));
    EXPECT_EQ(camera.commands(0x9117).size(), 1u);
}

// Starting and stopping are single writes of 0xD1B0, with 2 and 0. Reading a frame then has three
// outcomes: a frame, no frame for now, or an error.
TEST_F(CanonDriver, LiveViewSwitchesTheOutputAndReadsViewfinderRecords) {
    auto& ptp = open();
    EXPECT_TRUE(driver->supports_live_view(ptp));
    ASSERT_TRUE(driver->start_live_view(ptp).ok());
    ASSERT_TRUE(driver->stop_live_view(ptp).ok());
    ASSERT_EQ(ops(), (std::vector<uint16_t>{kSetProp, kSetProp}));
    EXPECT_EQ(camera.script->sent[0].data_out, set_prop_data(0xD1B0, 2));
    EXPECT_EQ(camera.script->sent[1].data_out, set_prop_data(0xD1B0, 0));

    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 9, 9};
    struct Case {
        const char* name;
        ScriptedReply answer;
        // Unset means that the camera had no frame yet, which is a success the caller can retry.
        // An empty Bytes is different: a JPEG record was there but had no payload.
        std::optional<Bytes> frame;
        std::optional<Error> error;
    };
    Bytes jpeg_rec = rec(0x01, {}, std::string(jpeg.begin(), jpeg.end()));
    Bytes jpeg_rec_0b = jpeg_rec;
    // Byte 4 is the low byte of the little-endian type field, so this turns type 0x01 into 0x0B
    // and leaves size and payload alone.
    jpeg_rec_0b[4] = 0x0B;
    const Case cases[] = {
        {"Frame", reply(ptp::rc::OK, cat({rec(0x02, {5}), jpeg_rec})), jpeg, std::nullopt},
        {"FrameOfLaterBodies", reply(ptp::rc::OK, jpeg_rec_0b), jpeg, std::nullopt},
        {"EmptyRecord", reply(ptp::rc::OK, rec(0x11, {})), Bytes{}, std::nullopt},
        {"NoJpegRecord", reply(ptp::rc::OK, rec(0x02, {5})), std::nullopt, std::nullopt},
        {"NotReady", reply(0xA102), std::nullopt, std::nullopt},
        {"Busy", reply(0x2019), std::nullopt, std::nullopt},
        {"Refused", reply(0x2002), std::nullopt, ptp_error(0x9153, 0x2002)},
    };
    // Codes 0xA102 and 0x2019 count as "no frame yet", while 0x2002 is returned as an error. The
    // reply and the log are reset in each round, so exactly one request per frame can be checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera.script->replies.erase(0x9153);
        camera.script->on(0x9153, c.answer);
        camera.script->sent.clear();
        auto frame = driver->live_view_frame(ptp);
        ASSERT_EQ(camera.script->sent.size(), 1u);
        EXPECT_EQ(camera.script->sent[0].command.params, std::vector<uint32_t>{0x00200000});
        if (c.error) {
            ASSERT_FALSE(frame.ok());
            EXPECT_EQ(frame.error(), *c.error);
        } else {
            ASSERT_TRUE(frame.ok()) << frame.error().display();
            EXPECT_EQ(*frame, c.frame);
        }
    }
    EXPECT_EQ(driver->live_view_turns(), std::nullopt);
}

TEST_F(CanonDriver, NoLiveViewWithoutViewfinderOperation) {
    camera.info.operations_supported = {0x9116};
    auto& ptp = open();
    EXPECT_FALSE(driver->supports_live_view(ptp));
}

// Sends all four steps although each is refused: output off, 0xD11C back to 2, event mode off,
// remote mode off. The last two undo init in reverse order. Stopping at the first failure would
// leave the camera in remote mode.
TEST_F(CanonDriver, ShutdownLeavesRemoteModeEvenWhenEveryStepFails) {
    camera.script->fallback = ScriptedReply{0x2002, {}, {}};
    auto& ptp = open();
    driver->shutdown(ptp);
    ASSERT_EQ(ops(), (std::vector<uint16_t>{kSetProp, kSetProp, 0x9115, 0x9114}));
    const auto& sent = camera.script->sent;
    EXPECT_EQ(sent[0].data_out, set_prop_data(0xD1B0, 0));
    EXPECT_EQ(sent[1].data_out, set_prop_data(0xD11C, 2));
    EXPECT_EQ(sent[2].command.params, std::vector<uint32_t>{0});
    EXPECT_EQ(sent[3].command.params, std::vector<uint32_t>{0});
}

// The simulated EOS body, through the same framing as a real camera.
TEST(CanonDriverOnSimulator, SetUpPropertiesCaptureAndDownload) {
    auto transport = transport::open_simulator(transport::SimKind::Canon);
    // Only an Unsupported error skips the test. Another failure to open the simulator fails at the
    // assertion below.
    if (!transport.ok() && transport.error().is(Error::Kind::Unsupported))
        GTEST_SKIP() << "no simulated Canon EOS camera: " << transport.error().display();
    ASSERT_TRUE(transport.ok()) << transport.error().display();
    auto opened = ptp::Ptp::open(std::move(transport).value());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    // A reference into `opened`, which must therefore stay alive and unmoved until the end of the
    // test.
    ptp::Ptp& ptp = opened.value();

    testing::TestClock clock;
    auto driver = make_canon_driver(clock);
    ASSERT_TRUE(driver->init(ptp).ok());
    auto props = driver->properties(ptp);
    ASSERT_TRUE(props.ok()) << props.error().display();
    ASSERT_FALSE(props->empty());
    for (const auto& p : *props) EXPECT_FALSE(p.label.empty()) << prop_kind_text(p.kind);

    // Change the first writable property to another of its values.
    auto writable = std::find_if(props->begin(), props->end(), [](const CameraProperty& p) {
        return p.writable && p.kind != PropKind::Battery;
    });
    // Both searches are checked before their iterators are used, since dereferencing end() is
    // undefined. They point into `props`, which stays untouched while `changed` receives the
    // second reading.
    ASSERT_NE(writable, props->end());
    auto other = std::find_if(writable->options.begin(), writable->options.end(),
                              [&](const PropOption& o) { return o.value != writable->value; });
    ASSERT_NE(other, writable->options.end());
    ASSERT_TRUE(driver->set_property(ptp, writable->kind, other->value).ok());
    auto changed = driver->properties(ptp);
    ASSERT_TRUE(changed.ok());
    auto now = std::find_if(changed->begin(), changed->end(), [&](const CameraProperty& p) { return p.kind == writable->kind; });
    ASSERT_NE(now, changed->end());
    EXPECT_EQ(now->value, other->value);
    EXPECT_EQ(now->label, other->label);

    if (driver->supports_live_view(ptp)) {
        ASSERT_TRUE(driver->start_live_view(ptp).ok());
        std::optional<ptp::Bytes> frame;
        // A missing frame is not a failure, so the loop asks up to 20 times and stops at the first
        // frame. An error ends the test at once.
        for (int i = 0; i < 20 && !frame; ++i) {
            auto got = driver->live_view_frame(ptp);
            ASSERT_TRUE(got.ok()) << got.error().display();
            frame = std::move(got).value();
        }
        ASSERT_TRUE(frame);
        // The size is checked before the indexing. FF D8 is the marker that starts every JPEG
        // file.
        ASSERT_GE(frame->size(), 3u);
        EXPECT_EQ((*frame)[0], 0xFF);
        EXPECT_EQ((*frame)[1], 0xD8);
        ASSERT_TRUE(driver->stop_live_view(ptp).ok());
    }

    ASSERT_TRUE(driver->capture(ptp).ok());
    std::optional<NewObject> captured;
    // capture() does not return the image. The object is announced later through poll, so the test
    // allows up to 50 polls before it gives up.
    for (int i = 0; i < 50 && !captured; ++i) {
        auto polled = driver->poll(ptp, milliseconds(100));
        ASSERT_TRUE(polled.ok()) << polled.error().display();
        for (const auto& e : *polled)
            if (auto* ready = std::get_if<ObjectReady>(&e)) captured = ready->object;
    }
    ASSERT_TRUE(captured) << "the simulated camera announced no image";
    auto file = driver->download(ptp, *captured);
    ASSERT_TRUE(file.ok()) << file.error().display();
    EXPECT_FALSE(file->data.empty());
    EXPECT_FALSE(file->name.empty());
    driver->shutdown(ptp);
}

}  // namespace
}  // namespace kiravo::drivers
