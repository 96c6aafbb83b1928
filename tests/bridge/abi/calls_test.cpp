// Every call id through bridge_dispatch, with the reply actions the
// application relies on, and the decoding failures that must panic.
#include "bridge_abi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace kiravo::testing {
namespace {

// Builds argument buffers value by value, dispatches them on fresh reply ports and compares the
// raw answers: an action byte first, then the payload. Simple calls go through call(), which waits
// for the reply; tests that need a sink port or a special buffer dispatch by themselves.
// BridgeCalls runs init_app once before its tests, while BridgeDecodeFailures does without,
// because decoding fails before the call itself runs. The tests share one Recorder and the session
// held by the library, so a test that depends on having no session disconnects first. The ids go
// over the boundary as plain numbers and must match the library's.
enum : int32_t {
    Capture = 1,
    ConnectCamera = 2,
    ConnectCameraFd = 3,
    DisconnectCamera = 4,
    InitApp = 5,
    IsDirectlyDecodable = 6,
    ListCameras = 7,
    ListPhotos = 8,
    LoadPreview = 9,
    RefreshProperties = 10,
    SetLiveView = 11,
    SetProperty = 12,
    UpdateOutput = 13,
};

// Runs one call and returns its one reply.
Received call(int32_t id, const std::function<void(Args&)>& fill = {}, std::optional<int32_t> data_length = {}) {
    // A fresh port per call keeps this reply apart from those of other calls. On a timeout the
    // result is an empty Received, whose action() is 0xFF, so callers fail their comparison
    // instead of indexing an empty list. The checks are EXPECT because ASSERT only compiles in
    // functions returning void.
    auto& rec = Recorder::get();
    int64_t port = rec.new_port();
    Args args;
    if (fill) fill(args);
    args.dispatch(id, port, data_length);
    EXPECT_TRUE(rec.wait_for(port, 1)) << "no reply to call " << id;
    auto messages = rec.messages(port);
    EXPECT_EQ(messages.size(), 1u) << "call " << id << " replied more than once";
    return messages.empty() ? Received{} : messages.front();
}

std::string temp_dir(const std::string& name) {
    // The process id keeps test processes running at the same time apart. The folder is removed
    // but not created, so the returned path does not exist until a test makes it.
    auto dir = std::filesystem::temp_directory_path() / ("kiravo-bridge-abi-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    return dir.string();
}

class BridgeCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // As the application starts: init_app first. It never fails.
        Received r = call(InitApp);
        // The reply is the success byte 0 with no payload. An ASSERT that fails here marks the
        // suite's setup as failed.
        ASSERT_EQ(r.bytes, std::vector<uint8_t>{0});
    }
};

TEST_F(BridgeCalls, CommandsWithoutACameraReportNoCameraConnected) {
    struct Case {
        const char* name;
        int32_t id;
        std::function<void(Args&)> fill;
    };
    // Each fill writes the arguments in the order the call decodes them. An empty fill is an empty
    // std::function, which call() tests before invoking, so the buffer goes out with length 0.
    const Case cases[] = {
        {"capture", Capture, {}},
        {"refresh_properties", RefreshProperties, {}},
        {"set_live_view", SetLiveView, [](Args& a) { a.boolean(true); }},
        {"set_property", SetProperty, [](Args& a) { a.i32(2).i64(-1); }},
        {"update_output", UpdateOutput, [](Args& a) { a.string("/tmp/x").string("{seq}").i64(0); }},
    };
    // The session belongs to the library, not to the fixture, so one left by an earlier test would
    // change the error text.
    call(DisconnectCamera);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received r = call(c.id, c.fill);
        EXPECT_EQ(r.action(), KIRAVO_BRIDGE_ACTION_ERROR);
        // rfind with position 0 can only match at the start, which makes this a prefix test. The
        // whole text cannot be compared, because a stack trace may follow the message.
        EXPECT_EQ(reply_text(r).rfind("no camera connected", 0), 0u) << reply_text(r);
    }
}

TEST_F(BridgeCalls, CallsThatCannotFailReplySuccess) {
    EXPECT_EQ(call(DisconnectCamera).bytes, std::vector<uint8_t>{0});
    EXPECT_EQ(call(DisconnectCamera).bytes, std::vector<uint8_t>{0});  // twice: the same
    EXPECT_EQ(call(InitApp).bytes, std::vector<uint8_t>{0});            // a second init_app too
}

TEST_F(BridgeCalls, IsDirectlyDecodableAnswersByExtension) {
    struct Case {
        const char* path;
        bool expected;
    };
    // The cases pin down the edges: letter case is ignored, a trailing slash does not hide the
    // extension of "dir.jpg/", a leading dot alone (".jpg") makes a name and not an extension, and
    // "name." has an empty one.
    const Case cases[] = {{"/shoot/IMG_1.JPG", true}, {"a/b/photo.jpeg", true}, {"x.Png", true},
                          {"dir.jpg/", true},         {"shot.CR3", false},      {".jpg", false},
                          {"name.", false},           {"noext", false},         {"..", false},
                          {"/", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Received r = call(IsDirectlyDecodable, [&](Args& a) { a.string(c.path); });
        // Two bytes come back, the success action and the answer: "/shoot/IMG_1.JPG" gives {0, 1}
        // and "noext" gives {0, 0}.
        EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0, static_cast<uint8_t>(c.expected)}));
    }
}

TEST_F(BridgeCalls, ListCamerasEndsWithTheTwoSimulatedCameras) {
    Received with = call(ListCameras, [](Args& a) { a.byte(2); });  // any non-zero byte is true
    ASSERT_EQ(with.action(), KIRAVO_BRIDGE_ACTION_SUCCESS);
    // Reply starts at byte 1, behind the action, and keeps a reference to the vector, so `with`
    // has to outlive it.
    Reply r(with.bytes);
    int32_t count = r.i32();
    // Fatal, since count - 2 is used as an index below.
    ASSERT_GE(count, 2);
    std::vector<std::tuple<std::string, std::string, std::string, bool>> devices;
    for (int32_t i = 0; i < count; ++i) {
        // Separate declarators are evaluated left to right, so the strings are read in wire order.
        // As arguments of a single call their order would be unspecified, which is why only one
        // read stands in emplace_back.
        std::string id = r.string(), name = r.string(), brand = r.string();
        devices.emplace_back(id, name, brand, r.boolean());
    }
    EXPECT_TRUE(r.at_end());
    // Cameras really attached to the machine may come first, so the simulated pair is looked up
    // from the end of the list.
    EXPECT_EQ(devices[count - 2], std::make_tuple("sim:canon", "Simulated Canon EOS", "Canon", true));
    EXPECT_EQ(devices[count - 1], std::make_tuple("sim:generic", "Simulated PTP camera", "Generic PTP", true));

    Received without = call(ListCameras, [](Args& a) { a.boolean(false); });
    Reply w(without.bytes);
    // Leaving out the simulated cameras drops exactly two: a count of 3 with them becomes 1
    // without.
    EXPECT_EQ(w.i32(), count - 2);
}

TEST_F(BridgeCalls, ListPhotosOfAMissingFolderIsEmptyAndOfAFileAnError) {
    std::string missing = temp_dir("missing");
    // One action byte followed by a four-byte count of zero.
    EXPECT_EQ(call(ListPhotos, [&](Args& a) { a.string(missing); }).bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0}));

    std::string dir = temp_dir("file");
    std::filesystem::create_directories(dir);
    std::string file = dir + "/photo.jpg";
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the call looks at it.
    std::ofstream(file) << "not a folder";
    Received r = call(ListPhotos, [&](Args& a) { a.string(file); });
    EXPECT_EQ(r.action(), KIRAVO_BRIDGE_ACTION_ERROR);
    std::filesystem::remove_all(dir);
}

TEST_F(BridgeCalls, LoadPreviewOfAMissingFileIsAReportedError) {
    // temp_dir creates nothing, so the parent folder is missing as well as the file.
    Received r = call(LoadPreview, [&](Args& a) { a.string(temp_dir("nothing") + "/x.cr3"); });
    EXPECT_EQ(r.action(), KIRAVO_BRIDGE_ACTION_ERROR);
    EXPECT_FALSE(reply_text(r).empty());
}

TEST_F(BridgeCalls, ErrorReportsCarryAStackTraceOnceInitialised) {
    // The check is about the state init_app leaves behind, so it is skipped when the environment
    // already sets the variable.
    if (getenv("KIRAVO_BACKTRACE") != nullptr) GTEST_SKIP() << "KIRAVO_BACKTRACE is set by the environment";
    Received r = call(Capture);
    EXPECT_NE(reply_text(r).find("\n\nStack backtrace:\n"), std::string::npos) << reply_text(r);
}

TEST_F(BridgeCalls, LargerBufferThanItsDataIsFine) {
    auto& rec = Recorder::get();
    int64_t port = rec.new_port();
    // Capacity 64 with one byte written: the data length passed is 1, and the unused rest of the
    // buffer must not count as leftover arguments.
    Args args(64);
    args.boolean(true).dispatch(ListCameras, port);
    ASSERT_TRUE(rec.wait_for(port, 1));
    EXPECT_EQ(rec.messages(port)[0].action(), KIRAVO_BRIDGE_ACTION_SUCCESS);
}

// Decoding failures panic on the calling thread: action 3, the call never runs.
struct DecodeFailure {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    int32_t id;
    std::function<void(Args&)> fill;
    // When set, replaces the number of bytes written as the length told to the library.
    std::optional<int32_t> data_length;
    std::string expected_text;  // empty: any text
    // GoogleTest finds this by argument-dependent lookup; without it a failing case would be
    // printed as raw bytes.
    friend void PrintTo(const DecodeFailure& c, std::ostream* os) { *os << c.name; }
};

class BridgeDecodeFailures : public ::testing::TestWithParam<DecodeFailure> {};

TEST_P(BridgeDecodeFailures, PanicsWithoutRunningTheCall) {
    const DecodeFailure& c = GetParam();
    Received r = call(c.id, c.fill, c.data_length);
    EXPECT_EQ(r.action(), KIRAVO_BRIDGE_ACTION_PANIC);
    if (!c.expected_text.empty()) {
        // Only the beginning is compared, so text after the expected part does not matter.
        EXPECT_EQ(reply_text(r).substr(0, c.expected_text.size()), c.expected_text);
    }
}

// The cases append the number they send, so kind 7 expects the text to go on with "7".
const std::string kind_text = "internal error: entered unreachable code: Invalid variant for PropertyKind: ";

// Each case breaks one decoding rule. 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot
// continue. A length of 100 is followed by a single byte. Data length 3 with one byte read leaves
// two over, and 9 exceeds the default capacity of 8. Ids 0 and 14 lie just outside the valid range
// 1 to 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeDecodeFailures,
    ::testing::Values(
        DecodeFailure{"capture_with_one_byte_left_over", Capture, [](Args& a) { a.byte(0); }, {}, ""},
        DecodeFailure{"property_kind_seven", SetProperty, [](Args& a) { a.i32(7).i64(1); }, {}, kind_text + "7"},
        DecodeFailure{"property_kind_minus_one", SetProperty, [](Args& a) { a.i32(-1).i64(1); }, {}, kind_text + "-1"},
        // Full length 8: the 8-byte value cannot be read after the kind.
        DecodeFailure{"set_property_short_buffer", SetProperty, [](Args& a) { a.i32(1).i32(0); }, {}, ""},
        DecodeFailure{"negative_string_length", ListPhotos, [](Args& a) { a.i32(-4); }, {}, ""},
        DecodeFailure{"string_not_utf8", ListPhotos, [](Args& a) { a.i32(2).byte(0xC3).byte(0x28); }, {}, ""},
        DecodeFailure{"string_longer_than_buffer", ListPhotos, [](Args& a) { a.i32(100).byte('x'); }, {}, ""},
        DecodeFailure{"data_length_past_what_was_read", ListCameras, [](Args& a) { a.boolean(true); }, 3, ""},
        DecodeFailure{"data_length_past_full_length", Capture, {}, 9, ""},
        DecodeFailure{"unknown_call_id", 14, {}, {}, "no call has the id 14"},
        DecodeFailure{"call_id_zero", 0, {}, {}, "no call has the id 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeCalls, BadSinkTextPanicsAndOpensNoStream) {
    auto& rec = Recorder::get();
    int64_t port = rec.new_port();
    // "12a" starts with digits but is not a number. A parser that stopped at the first bad
    // character would open a stream on port 12.
    Args().string("sim:canon").string("/tmp").string("{seq}").i64(0).string("12a").dispatch(ConnectCamera, port);
    ASSERT_TRUE(rec.wait_for(port, 1));
    EXPECT_EQ(rec.messages(port)[0].action(), KIRAVO_BRIDGE_ACTION_PANIC);
    // Recorder's own port numbers start at 1000, so a message on 12 could only come from such a
    // partial parse.
    EXPECT_TRUE(rec.messages(12).empty());
}

TEST_F(BridgeCalls, LeftoverAfterTheSinkPanicsAndEndsTheStream) {
    auto& rec = Recorder::get();
    // Two ports: the call's reply goes to one, the stream's messages to the other.
    int64_t port = rec.new_port(), sink = rec.new_port();
    Args()
        .string("sim:canon")
        .string("/tmp")
        .string("{seq}")
        .i64(0)
        .string(std::to_string(sink))
        .byte(9)
        .dispatch(ConnectCamera, port);
    ASSERT_TRUE(rec.wait_for(port, 1));
    EXPECT_EQ(rec.messages(port)[0].action(), KIRAVO_BRIDGE_ACTION_PANIC);
    // The extra byte 9 is noticed only after the sink has been decoded. The stream is open by then
    // and has to be closed with action 2, or its listener would wait forever.
    ASSERT_TRUE(rec.wait_for(sink, 1));
    EXPECT_EQ(rec.messages(sink)[0].bytes, std::vector<uint8_t>{2});
}

TEST_F(BridgeCalls, ConnectByDescriptorMinusOnePanicsAndEndsItsStreamWithoutEvents) {
    auto& rec = Recorder::get();
    int64_t port = rec.new_port(), sink = rec.new_port();
    Args()
        .i32(-1)
        .string("/tmp")
        .string("{seq}")
        .i64(0)
        .string("+" + std::to_string(sink))
        .dispatch(ConnectCameraFd, port);
    ASSERT_TRUE(rec.wait_for(port, 1));
    EXPECT_EQ(rec.messages(port)[0].action(), KIRAVO_BRIDGE_ACTION_PANIC);
    // "fd != -1" is eight characters long, hence the substr length.
    EXPECT_EQ(reply_text(rec.messages(port)[0]).substr(0, 8), "fd != -1");
    ASSERT_TRUE(rec.wait_for_end(sink));
    EXPECT_EQ(rec.messages(sink).size(), 1u);  // only the end of stream
}

TEST_F(BridgeCalls, ConnectAcceptsASinkWithAPlusSign) {
    auto& rec = Recorder::get();
    // Port 123 does not come from new_port(), so it may hold messages from an earlier repetition
    // in the same process; everything below counts from `before`.
    size_t before = rec.messages(123).size();  // the port number is fixed by the text
    int64_t port = rec.new_port();
    Args().string("sim:none").string(temp_dir("plus")).string("{seq}").i64(0).string("+123")
        .dispatch(ConnectCamera, port);
    ASSERT_TRUE(rec.wait_for(port, 1));
    // The connect call succeeds even though no such camera exists; the failure is reported on the
    // stream.
    EXPECT_EQ(rec.messages(port)[0].bytes, std::vector<uint8_t>{0});
    // An identifier that names no camera: one disconnected event, then the end.
    ASSERT_TRUE(rec.wait_for(123, before + 2));
    auto events = rec.messages(123);
    ASSERT_EQ(events.size(), before + 2);
    Reply e(events[before].bytes);
    EXPECT_EQ(e.i32(), 8);  // disconnected
    EXPECT_TRUE(e.boolean());
    EXPECT_FALSE(e.string().empty());
    EXPECT_EQ(events[before + 1].bytes, std::vector<uint8_t>{2});
    // An ended session stays in the library until it is disconnected, so it is cleared for the
    // tests that follow.
    call(DisconnectCamera);
}

}  // namespace
}  // namespace kiravo::testing
