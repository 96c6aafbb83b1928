/*
 * Checks the Sony driver against a scripted camera and a test clock, from raw property bytes up to
 * whole sessions. Small builders (Desc, desc_bytes, all_props) produce the wire data, which either
 * goes straight to the parser or is queued as the camera's answer to kAllProps. The SonyDriver
 * fixture does the latter: the answers must be scripted before init, because init reads them and
 * later calls work from what it learned. The tests then compare the operations sent, the pauses
 * taken and the events returned. Time moves only through the test clock, so the limits of 200 ms,
 * 5 s and 60 s are tested to the exact value.
 */
#include "drivers/sony.h"

#include "log.h"
#include "ptp/data.h"
#include "scripted_camera.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kiravo::drivers {
namespace {

using ptp::Bytes;
using ptp::PropValue;
using std::chrono::seconds;
using testing::reply;
using testing::ScriptedReply;
using testing::TransportScript;

// Spelled out here so that a changed operation code in the driver shows up as a failed comparison.
constexpr uint16_t kConnect = 0x9201;
constexpr uint16_t kExtInfo = 0x9202;
constexpr uint16_t kSetValue = 0x9205;
constexpr uint16_t kButton = 0x9207;
constexpr uint16_t kAllProps = 0x9209;

// One description in the extended form: GetSet, then the enabled byte.
struct Desc {
    uint16_t code;
    uint16_t type = ptp::datatype::UInt16;
    uint64_t current = 0;
    // Empty means a description without a form, so the parsed property has no choices.
    std::vector<uint64_t> values = {};
    // With 0 the property is read-only; the fixture's battery level is the example.
    uint8_t getset = 1;
    // Only 1 makes a settable property writable: the tests expect 2 (display only) and 0
    // (disabled) to parse normally but come out as not writable.
    uint8_t enabled = 1;
    std::optional<std::vector<uint64_t>> second_list = std::nullopt;  // what bodies from 2024 append
};

// Values travel through these tests as uint64_t, so a negative one is written uint64_t(-1000) and
// the cast to int64_t restores -1000 here. For the string type the number is ignored and a fixed
// text is used.
PropValue typed(uint16_t type, uint64_t v) {
    if (type == ptp::datatype::Str) return PropValue::from_str("Daylight");
    return is_signed_type(type) ? PropValue::from_int(int64_t(v)) : PropValue::from_uint(v);
}

// Field order matters, as the data has no markers: code, type, GetSet, enabled, two values, form,
// then the optional second list. The Int16 description of 0x5010 with three choices takes 6 + 2 +
// 2 + 1 + 2 + 6 = 19 bytes.
Bytes desc_bytes(const Desc& d) {
    ptp::Writer w;
    w.u16(d.code).u16(d.type).u8(d.getset).u8(d.enabled);
    EXPECT_TRUE(w.value(d.type, typed(d.type, d.current)).ok());
    // The same value is written for both value fields, so these tests cannot tell if a parser
    // mixes the two up.
    EXPECT_TRUE(w.value(d.type, typed(d.type, d.current)).ok());
    if (d.values.empty()) {
        w.u8(0);
    } else {
        // Form 2 is an enumeration: a 16-bit count, then that many values in the width of the
        // property's type.
        w.u8(2).u16(uint16_t(d.values.size()));
        for (uint64_t v : d.values) EXPECT_TRUE(w.value(d.type, typed(d.type, v)).ok());
    }
    // The second list has no form byte, just its count. An absent list writes nothing, while an
    // empty one still writes a count of 0, and a parser has to tell that count from the code of
    // the next description.
    if (d.second_list) {
        w.u16(uint16_t(d.second_list->size()));
        for (uint64_t v : *d.second_list) EXPECT_TRUE(w.value(d.type, typed(d.type, v)).ok());
    }
    return w.take();
}

// The 64-bit count normally matches the list. Passing another count builds data that lies about
// its length, as the CountBeyondTheData and ZeroCount cases do.
Bytes all_props(std::vector<Desc> descs, std::optional<uint64_t> count = std::nullopt) {
    ptp::Writer w;
    w.u64(count.value_or(descs.size()));
    for (const auto& d : descs) w.bytes(desc_bytes(d));
    return w.take();
}

// The drop must not exceed the size of the data, or the unsigned subtraction wraps round to a huge
// length.
Bytes cut(Bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

// A description that cannot be read in full ends the run, but those before it are kept and the
// call still succeeds; the debug log is the sign that something was left out.
TEST(SonyPropertyRun, ReadsDescriptionsOneAfterAnother) {
    const Desc iso{0xD21E, ptp::datatype::UInt32, 400, {100, 200, 400}};
    const Desc fnum{0x5007, ptp::datatype::UInt16, 280, {280, 400}};
    const Desc bias{0x5010, ptp::datatype::Int16, uint64_t(-1000), {uint64_t(-1000), 0, 1000}};
    const Desc shown_only{0x5007, ptp::datatype::UInt16, 280, {280, 400}, 1, 2};
    const Desc disabled{0x5007, ptp::datatype::UInt16, 280, {280, 400}, 1, 0};
    const Desc second{0x5007, ptp::datatype::UInt16, 280, {280, 400}, 1, 1, std::vector<uint64_t>{280, 400, 560}};
    const Desc empty_second{0x5007, ptp::datatype::UInt16, 280, {}, 1, 1, std::vector<uint64_t>{}};

    struct Case {
        const char* name;
        Bytes data;
        std::map<uint16_t, bool> writable;  // code -> writable, for every code expected
        bool logged;
    };
    // Cutting 3 bytes takes the third description's last Int16 choice and half of the one before.
    // The last case removes the whole ISO description plus one byte, so the cut falls inside the
    // second list of 0x5007, and 0x5007 is still kept.
    const Case cases[] = {
        {"ThreeDescriptions", all_props({iso, fnum, bias}), {{0xD21E, true}, {0x5007, true}, {0x5010, true}}, false},
        {"ThirdCutShortKeepsTwo", cut(all_props({iso, fnum, bias}), 3), {{0xD21E, true}, {0x5007, true}}, true},
        {"CountBeyondTheData", all_props({iso}, 5), {{0xD21E, true}}, true},
        {"ZeroCount", all_props({iso}, 0), {}, false},
        {"DisplayOnlyIsNotWritable", all_props({shown_only, iso}), {{0x5007, false}, {0xD21E, true}}, false},
        {"DisabledIsNotWritable", all_props({disabled}), {{0x5007, false}}, false},
        {"SecondListIsSkipped", all_props({second, iso, bias}), {{0x5007, true}, {0xD21E, true}, {0x5010, true}}, false},
        {"EmptySecondListIsSkipped", all_props({empty_second, iso}), {{0x5007, true}, {0xD21E, true}}, false},
        {"SecondListAfterTheLastIsHarmless", all_props({iso, second}), {{0xD21E, true}, {0x5007, true}}, false},
        {"CutSecondListKeepsTheOneBefore", cut(all_props({second, iso}), desc_bytes(iso).size() + 1),
         {{0x5007, true}}, true},
    };
    // One capture serves the whole loop, so it is cleared for each case; otherwise a stop logged
    // by one case would count for the next.
    log::Capture capture(log::Level::Debug);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        std::map<uint16_t, ptp::DevicePropDesc> props;
        ASSERT_TRUE(read_sony_properties(c.data, props).ok());
        std::map<uint16_t, bool> writable;
        // Comparing the whole map also catches codes that were parsed but should not have been.
        for (const auto& [code, d] : props) writable[code] = d.writable;
        EXPECT_EQ(writable, c.writable);
        bool logged = false;
        // rfind with position 0 matches at the start of the text only, so the reason that follows
        // the prefix is left open.
        for (const auto& r : capture.records(log::target::sony))
            logged |= r.text.rfind("stopping Sony property parse: protocol error: ", 0) == 0;
        EXPECT_EQ(logged, c.logged);
    }
}

// Skipping the second list must neither mix its values into the first nor shift the data that
// follows. The 560 stands only in the second list and must not appear, and the negative Int16
// after it reads correctly only if the skip ended on the right byte.
TEST(SonyPropertyRun, ValuesSurviveTheSecondList) {
    const Desc second{0x5007, ptp::datatype::UInt16, 280, {280, 400}, 1, 1, std::vector<uint64_t>{280, 400, 560}};
    const Desc bias{0x5010, ptp::datatype::Int16, uint64_t(-1000), {uint64_t(-1000), 0, 1000}};
    std::map<uint16_t, ptp::DevicePropDesc> props;
    ASSERT_TRUE(read_sony_properties(all_props({second, bias}), props).ok());
    ASSERT_TRUE(props.count(0x5007) && props.count(0x5010));
    EXPECT_EQ(props[0x5007].allowed_values(), (std::vector<uint64_t>{280, 400}));
    EXPECT_EQ(props[0x5010].current, PropValue::from_int(-1000));
    EXPECT_EQ(props[0x5010].allowed_values(), (std::vector<uint64_t>{uint64_t(-1000), 0, 1000}));
}

// Without the full 8-byte count there is nothing to keep, so this is an error, unlike a
// description cut short later on.
TEST(SonyPropertyRun, ShortDataIsATruncationError) {
    std::map<uint16_t, ptp::DevicePropDesc> props;
    auto result = read_sony_properties(Bytes{1, 0, 0, 0, 0}, props);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "protocol error: dataset truncated: need 8 bytes at offset 0, have 5");
}

// A shutter value holds the numerator in its upper 16 bits and the denominator in the lower:
// 0x000100FA is 1 over 250, and 0x000D000A is 13 over 10, shown as 1.3 seconds. A zero denominator
// gives a dash instead of a division. The ISO label of 0x10000064 is that of 0x64, which is 100.
TEST(SonyLabels, ShutterAndIso) {
    struct Case {
        std::string (*label)(const PropValue&);
        PropValue value;
        const char* text;
    };
    const Case cases[] = {
        {sony_shutter, PropValue::from_uint(0), "Bulb"},
        {sony_shutter, PropValue::from_str("x"), "Bulb"},
        {sony_shutter, PropValue::from_uint(0x00010000), "\u2014"},
        {sony_shutter, PropValue::from_uint(0x000100FA), "1/250"},
        {sony_shutter, PropValue::from_uint(0x000A0001), "10\""},
        {sony_shutter, PropValue::from_uint(0x000D000A), "1.3\""},
        {sony_iso, PropValue::from_uint(0xFFFFFF), "Auto"},
        {sony_iso, PropValue::from_uint(100), "100"},
        {sony_iso, PropValue::from_uint(0x10000064), "100"},
        {sony_iso, PropValue::from_uint(0), "0"},
        {sony_iso, PropValue::from_str("x"), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.label(c.value), c.text);
    }
}

// The header is two 32-bit numbers, the image's offset and its size, and the image must lie wholly
// inside the data.
TEST(SonyLiveView, HeaderGivesTheImage) {
    auto data = [](uint32_t offset, uint32_t size, size_t total) {
        ptp::Writer w;
        w.u32(offset).u32(size);
        Bytes b = w.take();
        // Each filler byte holds its own position modulo 256, so the first byte of a frame reveals
        // the offset it was taken from.
        for (size_t i = b.size(); i < total; ++i) b.push_back(uint8_t(i));
        return b;
    };
    struct Case {
        const char* name;
        Bytes data;
        std::optional<size_t> frame_size;
    };
    // 16 + 1000 fits 1016 bytes exactly and fails with 1015. A size of 0 is a present but empty
    // frame, not a missing one. In OffsetPastEnd the sum of offset and size does not fit 32 bits,
    // so a wrapped sum must not pass the check.
    const Case cases[] = {
        {"Fits", data(16, 1000, 1016), 1000},
        {"OneByteShort", data(16, 1000, 1015), std::nullopt},
        {"EmptyImage", data(8, 0, 8), 0},
        {"OffsetPastEnd", data(0xFFFFFFFF, 0xFFFFFFFF, 64), std::nullopt},
        {"HeaderCut", Bytes{16, 0, 0, 0, 1, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = sony_live_view_jpeg(c.data);
        ASSERT_EQ(frame.has_value(), c.frame_size.has_value());
        if (frame) {
            EXPECT_EQ(frame->size(), *c.frame_size);
            if (!frame->empty()) { EXPECT_EQ((*frame)[0], uint8_t(16)); }
        }
    }
}

// The default camera describes one property of each kind the tests need: settable, display only,
// read-only, signed, and 0xD215 with no image waiting.
class SonyDriver : public testing::DriverTest<make_sony_driver> {
protected:
    SonyDriver() {
        camera.info.vendor_extension_id = 17;
        // Operations without a scripted reply get this default answer, which the driver takes as
        // success; the connect phases rely on it.
        camera.script->fallback = ScriptedReply{};
        set_props({{0x500E, ptp::datatype::UInt16, 1, {1, 2, 3}},
                   {0xD20D, ptp::datatype::UInt32, 0x000100FA, {0x000100FA, 0x000A0001}},
                   {0x5007, ptp::datatype::UInt16, 280, {280, 400}, 1, 2},
                   {0xD21E, ptp::datatype::UInt32, 0xFFFFFF, {0xFFFFFF, 100}},
                   {0x5010, ptp::datatype::Int16, uint64_t(-1000), {uint64_t(-1000), 0}},
                   {0x5001, ptp::datatype::UInt8, 70, {}, 0},
                   {0xD215, ptp::datatype::UInt16, 0}});
    }

    void set_props(std::vector<Desc> descs) {
        // Replies to one operation queue up and the last one stays in force. Without the erase,
        // the next read would still get the old descriptions first.
        camera.script->replies.erase(kAllProps);
        camera.script->on(kAllProps, reply(ptp::rc::OK, all_props(std::move(descs))));
    }
    void image_waiting(uint64_t d215) {
        set_props({{0x5007, ptp::datatype::UInt16, 280, {280, 400}}, {0xD215, ptp::datatype::UInt16, d215}});
    }
    // Clears the record of sent commands after the handshake, so that a test sees only what its
    // own calls send.
    ptp::Ptp& open_and_init() {
        auto& ptp = camera.open();
        auto init = driver->init(ptp);
        EXPECT_TRUE(init.ok()) << init.error().display();
        camera.script->sent.clear();
        return ptp;
    }
};

// The order is part of the protocol the driver follows: phases 1 and 2, the extended info, phase
// 3, then the first read of the properties. A camera that describes itself at once costs no pause.
TEST_F(SonyDriver, HandshakeInPhases) {
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->init(ptp).ok());
    ASSERT_EQ(ops(), (std::vector<uint16_t>{kConnect, kConnect, kExtInfo, kConnect, kAllProps}));
    const auto& sent = camera.script->sent;
    EXPECT_EQ(sent[0].command.params, (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(sent[1].command.params, (std::vector<uint32_t>{2, 0, 0}));
    EXPECT_EQ(sent[2].command.params, std::vector<uint32_t>{200});
    EXPECT_EQ(sent[3].command.params, (std::vector<uint32_t>{3, 0, 0}));
    EXPECT_TRUE(clock.sleeps().empty());
}

// An empty description list means the camera is not ready yet. Only phase 3 and the read are
// repeated, after a pause of 200 ms; phases 1 and 2 and the extended info are not sent again.
TEST_F(SonyDriver, HandshakeRetriesUntilTheCameraDescribesItself) {
    camera.script->replies.erase(kAllProps);
    camera.script->on(kAllProps, reply(ptp::rc::OK, all_props({})));
    camera.script->on(kAllProps, reply(ptp::rc::OK, all_props({{0x5007, ptp::datatype::UInt16, 280}})));
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->init(ptp).ok());
    EXPECT_EQ(ops(), (std::vector<uint16_t>{kConnect, kConnect, kExtInfo, kConnect, kAllProps, kConnect, kAllProps}));
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::duration>{milliseconds(200)});
}

TEST_F(SonyDriver, HandshakeGivesUpAfterFiveSeconds) {
    struct Case {
        const char* name;
        ScriptedReply answer;
    };
    // All three answers count as not ready yet, even the refusal and the data too short for its
    // count, so the driver goes on asking until the time is up.
    for (const auto& c : {Case{"NoDescriptions", reply(ptp::rc::OK, all_props({}))},
                          Case{"RefusedReads", reply(ptp::rc::AccessDenied)},
                          Case{"ShortData", reply(ptp::rc::OK, Bytes{1, 2})}}) {
        SCOPED_TRACE(c.name);
        testing::ScriptedCamera cam;
        cam.script->fallback = ScriptedReply{};
        cam.script->on(kAllProps, c.answer);
        auto& ptp = cam.open();
        // Each case needs a clock of its own, since the pauses add up on it: after 25 of them it
        // stands at 5.0 s, and the 26th takes it to 5.2 s, past the limit.
        testing::TestClock local;
        auto d = make_sony_driver(local);
        auto result = d->init(ptp);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(Error::Kind::Other));
        EXPECT_EQ(result.error().display(), "camera did not enter PC Remote mode; set USB connection to \"PC Remote\"");
        EXPECT_EQ(result.error().display().size(), 70u);
        // Exactly 5 s is not yet too long: 26 pauses of 200 ms, 27 third phases.
        EXPECT_EQ(local.sleeps().size(), 26u);
        EXPECT_EQ(cam.commands(kAllProps).size(), 27u);
    }
}

// Only the property read is retried; a refusal in an earlier step comes back at once as the
// camera's own error.
TEST_F(SonyDriver, HandshakeRefusalEndsInit) {
    camera.script->on(kExtInfo, reply(ptp::rc::GeneralError));
    auto& ptp = camera.open();
    auto result = driver->init(ptp);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ptp_error(kExtInfo, ptp::rc::GeneralError));
}

// The parsed descriptions sit in a map sorted by code, which would put the battery (0x5001) first,
// so the expected order has to come from the driver's table. 0xD215 is described too but yields no
// entry.
TEST_F(SonyDriver, PropertiesInTableOrderWithTheirLabels) {
    auto& ptp = open_and_init();
    auto props = driver->properties(ptp);
    ASSERT_TRUE(props.ok());
    std::vector<CameraProperty> expected{
        {PropKind::ExposureMode, 1, "M", {{1, "M"}, {2, "P"}, {3, "A"}}, true},
        {PropKind::ShutterSpeed, 0x000100FA, "1/250", {{0x000100FA, "1/250"}, {0x000A0001, "10\""}}, true},
        {PropKind::Aperture, 280, "f/2.8", {{280, "f/2.8"}, {400, "f/4"}}, false},
        {PropKind::Iso, 0xFFFFFF, "Auto", {{0xFFFFFF, "Auto"}, {100, "100"}}, true},
        {PropKind::ExposureCompensation, uint64_t(-1000), "-1", {{uint64_t(-1000), "-1"}, {0, "0"}}, true},
        {PropKind::Battery, 70, "70%", {}, false},
    };
    EXPECT_EQ(*props, expected) << "aperture is display only; white balance was never described";
    // One read serves all the properties; they are not fetched one by one.
    EXPECT_EQ(ops(), std::vector<uint16_t>{kAllProps});

    camera.script->replies.erase(kAllProps);
    camera.script->on(kAllProps, reply(ptp::rc::GeneralError));
    auto failed = driver->properties(ptp);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), ptp_error(kAllProps, ptp::rc::GeneralError));
}

// The value is encoded in the type the camera described at init, so no read comes before the
// write. As an Int16, -1000 is 0xFC18 and goes out low byte first as 18 FC; the UInt32 shutter
// value takes four bytes.
TEST_F(SonyDriver, SetPropertySendsTheEncodedValue) {
    auto& ptp = open_and_init();
    ASSERT_TRUE(driver->set_property(ptp, PropKind::ExposureCompensation, uint64_t(-1000)).ok());
    ASSERT_TRUE(driver->set_property(ptp, PropKind::ShutterSpeed, 0x000A0001).ok());
    ASSERT_EQ(ops(), (std::vector<uint16_t>{kSetValue, kSetValue}));
    const auto& sent = camera.script->sent;
    EXPECT_EQ(sent[0].command.params, std::vector<uint32_t>{0x5010});
    EXPECT_EQ(sent[0].data_out, (Bytes{0x18, 0xFC}));
    EXPECT_EQ(sent[1].command.params, std::vector<uint32_t>{0xD20D});
    EXPECT_EQ(sent[1].data_out, (Bytes{0x01, 0x00, 0x0A, 0x00}));
}

TEST_F(SonyDriver, SetPropertyFailures) {
    // Must come before init, which is when the driver learns the descriptions: no shutter speed at
    // all, and a white balance of string type that a number cannot be encoded for.
    set_props({{0x5007, ptp::datatype::UInt16, 280}, {0x5005, ptp::datatype::Str, 0}});
    auto& ptp = camera.open();
    ASSERT_TRUE(driver->init(ptp).ok());
    camera.script->sent.clear();

    auto unknown = driver->set_property(ptp, PropKind::ShutterSpeed, 1);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().display(), "not supported: Shutter on this camera");

    auto wrong_type = driver->set_property(ptp, PropKind::WhiteBalance, 2);
    ASSERT_FALSE(wrong_type.ok());
    EXPECT_EQ(wrong_type.error().display(), "protocol error: expected string value");
    // Both failures are found before anything is sent; the refusal below, by contrast, is the
    // camera's own answer.
    EXPECT_TRUE(camera.script->sent.empty());

    camera.script->on(kSetValue, reply(ptp::rc::InvalidDevicePropValue));
    auto refused = driver->set_property(ptp, PropKind::Aperture, 400);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ptp_error(kSetValue, ptp::rc::InvalidDevicePropValue));
}

// The button codes are pressed with 2 and released with 1, in reverse order: 0xD2C1 goes down
// first and comes up last.
TEST_F(SonyDriver, CapturePressesBothStagesAndLetsGo) {
    auto& ptp = open_and_init();
    ASSERT_TRUE(driver->capture(ptp).ok());
    ASSERT_EQ(ops(), (std::vector<uint16_t>{kButton, kButton, kButton, kButton}));
    const auto& sent = camera.script->sent;
    std::vector<std::pair<uint32_t, Bytes>> presses;
    // A command sent without data becomes an empty value here, so it fails the comparison instead
    // of ending the test with an exception.
    for (const auto& s : sent) presses.emplace_back(s.command.params.at(0), s.data_out.value_or(Bytes{}));
    EXPECT_EQ(presses, (std::vector<std::pair<uint32_t, Bytes>>{
                           {0xD2C1, {2, 0}}, {0xD2C2, {2, 0}}, {0xD2C2, {1, 0}}, {0xD2C1, {1, 0}}}));
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::duration>{milliseconds(100)});
}

// The first press is accepted and the second refused, so exactly two commands go out and the
// refusal is returned.
TEST_F(SonyDriver, RefusedPressStopsTheCapture) {
    auto& ptp = open_and_init();
    camera.script->on(kButton, reply(ptp::rc::OK));
    camera.script->on(kButton, reply(ptp::rc::DeviceBusy));
    auto result = driver->capture(ptp);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ptp_error(kButton, ptp::rc::DeviceBusy));
    EXPECT_EQ(ops().size(), 2u);
    camera.script->sent.clear();
    // One second is well past the 200 ms between refreshes, so a watch started by mistake would
    // show up in this poll.
    clock.advance(seconds(1));
    EXPECT_TRUE(poll(ptp).empty()) << "a failed capture does not start watching";
}

TEST_F(SonyDriver, PollIsQuietWithoutEventsOrCapture) {
    auto& ptp = open_and_init();
    clock.advance(seconds(5));
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_TRUE(camera.script->sent.empty());
}

// After a capture, poll reads the properties again once more than 200 ms have passed since the
// last read, until 0xD215 reports an image.
TEST_F(SonyDriver, PollWatchesForTheImageAfterACapture) {
    auto& ptp = open_and_init();
    ASSERT_TRUE(driver->capture(ptp).ok());
    camera.script->sent.clear();

    clock.advance(milliseconds(201));
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{PropertiesChanged{}});
    clock.advance(milliseconds(200));
    EXPECT_TRUE(poll(ptp).empty()) << "exactly 200 ms after the last refresh is too soon";
    EXPECT_EQ(camera.commands(kAllProps).size(), 1u);

    // The new answer is scripted before the last millisecond, which makes 201 ms since the
    // previous refresh. The image is then announced under the fixed handle 0xFFFFC001, with no
    // details known.
    image_waiting(0x8001);
    clock.advance(milliseconds(1));
    std::vector<DriverEvent> expected{PropertiesChanged{},
                                      ObjectReady{NewObject{0xFFFFC001, std::nullopt, std::nullopt, std::nullopt}}};
    EXPECT_EQ(poll(ptp), expected);
    clock.advance(seconds(1));
    EXPECT_TRUE(poll(ptp).empty()) << "the reported image ends the watch";
}

TEST_F(SonyDriver, PollStopsWatchingSixtySecondsAfterTheCapture) {
    auto& ptp = open_and_init();
    ASSERT_TRUE(driver->capture(ptp).ok());
    // The minute counts from the end of the capture: measured from before its 100 ms pause, this
    // poll would already be at 60.1 s.
    clock.advance(seconds(60));
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{PropertiesChanged{}}) << "exactly 60 s is still watched";
    clock.advance(seconds(1));
    camera.script->sent.clear();
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_TRUE(camera.script->sent.empty());
}

// No capture is made and the clock never moves, so these refreshes come from the events alone and
// do not wait for the 200 ms gap.
TEST_F(SonyDriver, PollRefreshesAtOnceOnRelevantEvents) {
    auto& ptp = open_and_init();
    for (uint16_t code : {0x4002, 0xC201, 0xC203}) {
        SCOPED_TRACE(code);
        camera.script->poll_timeouts.clear();
        // The relevant event sits between two others. The first two waits use the full 80 ms, the
        // third call drains the last event with 1 ms, and the fourth finds the queue empty.
        camera.script->event(0xC202);
        camera.script->event(code);
        camera.script->event(0xC202);
        EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{PropertiesChanged{}});
        // The poll's own wait until a relevant event, then 1 ms per call.
        EXPECT_EQ(camera.script->poll_timeouts,
                  (std::vector<milliseconds>{milliseconds(80), milliseconds(80), milliseconds(1), milliseconds(1)}));
    }
    camera.script->event(0xC202);
    camera.script->sent.clear();
    EXPECT_TRUE(poll(ptp).empty()) << "other events only drain";
    EXPECT_TRUE(camera.script->sent.empty());
}

TEST_F(SonyDriver, PollDrainsAtMostABoundedRunOfEvents) {
    auto& ptp = open_and_init();
    for (int i = 0; i < 1000; ++i) camera.script->event(0xC202);
    EXPECT_TRUE(poll(ptp).empty());
    EXPECT_LT(camera.script->events.size(), 1000u);
    EXPECT_GT(camera.script->events.size(), 0u) << "one poll must not swallow an endless stream";
}

TEST_F(SonyDriver, PollFailures) {
    auto& ptp = open_and_init();
    camera.script->events.emplace_back(Error::usb("pipe error"));
    // Called on the driver itself, because the fixture's poll() hands back only the events and not
    // the error.
    auto pipe = driver->poll(ptp, milliseconds(10));
    ASSERT_FALSE(pipe.ok());
    EXPECT_TRUE(pipe.error().is(Error::Kind::Usb));

    camera.script->event(0xC203);
    camera.script->replies.erase(kAllProps);
    camera.script->on(kAllProps, reply(ptp::rc::GeneralError));
    auto refresh = driver->poll(ptp, milliseconds(10));
    ASSERT_FALSE(refresh.ok());
    EXPECT_EQ(refresh.error(), ptp_error(kAllProps, ptp::rc::GeneralError));
}

// A download starts the watch even without a capture before it. The refused object info does not
// stop it either: the name is built from the handle, and the format 0xB101 gives the .arw ending.
TEST_F(SonyDriver, DownloadKeepsWatchingForMoreImages) {
    camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::InvalidObjectHandle));
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, Bytes{1, 2, 3}));
    auto& ptp = open_and_init();
    auto file = driver->download(ptp, NewObject{0xFFFFC001, std::nullopt, std::nullopt, 0xB101});
    ASSERT_TRUE(file.ok()) << file.error().display();
    EXPECT_EQ(*file, (Downloaded{"IMG_FFFFC001.arw", Bytes{1, 2, 3}}));
    camera.script->sent.clear();
    clock.advance(milliseconds(201));
    EXPECT_EQ(poll(ptp), std::vector<DriverEvent>{PropertiesChanged{}});

    // A failed download starts no watch.
    testing::ScriptedCamera cam;
    cam.script->fallback = ScriptedReply{};
    cam.script->on(kAllProps, reply(ptp::rc::OK, all_props({{0x5007}})));
    cam.script->on(ptp::op::GetObject, reply(ptp::rc::AccessDenied));
    auto& other = cam.open();
    testing::TestClock local;
    auto d = make_sony_driver(local);
    ASSERT_TRUE(d->init(other).ok());
    ASSERT_FALSE(d->download(other, NewObject{0xFFFFC001, std::nullopt, std::nullopt, std::nullopt}).ok());
    local.advance(seconds(1));
    auto polled = d->poll(other, milliseconds(10));
    ASSERT_TRUE(polled.ok());
    EXPECT_TRUE(polled->empty());
}

// Frames come from GetObject on the fixed handle 0xFFFFC002, and the header's offset of 8 means
// the image follows it directly.
TEST_F(SonyDriver, LiveViewReadsTheFixedObject) {
    auto& ptp = open_and_init();
    EXPECT_TRUE(driver->supports_live_view(ptp));
    ASSERT_TRUE(driver->start_live_view(ptp).ok());
    ASSERT_TRUE(driver->stop_live_view(ptp).ok());
    driver->shutdown(ptp);
    EXPECT_TRUE(camera.script->sent.empty()) << "live view switching and shut-down send nothing";

    ptp::Writer w;
    w.u32(8).u32(3).bytes(Bytes{0xFF, 0xD8, 0xFF});
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, w.take()));
    auto frame = driver->live_view_frame(ptp);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(*frame, (Bytes{0xFF, 0xD8, 0xFF}));
    ASSERT_EQ(camera.script->sent.size(), 1u);
    EXPECT_EQ(camera.script->sent[0].command.params, std::vector<uint32_t>{0xFFFFC002});

    camera.script->replies.erase(ptp::op::GetObject);
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::AccessDenied));
    // A refusal by the camera means no frame at the moment, so the call succeeds with an empty
    // optional; a lost connection below is a real error.
    auto refused = driver->live_view_frame(ptp);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(*refused, std::nullopt);

    camera.script->replies.erase(ptp::op::GetObject);
    camera.script->on(ptp::op::GetObject, TransportScript::Answer(Error::disconnected()));
    auto lost = driver->live_view_frame(ptp);
    ASSERT_FALSE(lost.ok());
    EXPECT_TRUE(lost.error().is(Error::Kind::Disconnected));
}

}  // namespace
}  // namespace kiravo::drivers
