/*
 * Drives Ptp against a scripted camera, from opening a session to requests, property access and
 * chunked downloads. A test fills a TransportScript with answers per operation code and hands it
 * to a transport owned by the Ptp under test; both hold the same script, so the test can change
 * answers later and inspect the recorded transactions. Opening consumes answers too, so the
 * fixture opens first and then empties the record. Most checks look at both sides: what the caller
 * gets, and which commands went out in which order. The download tests use an object simulated by
 * offset and count, and some cap memory.
 */
#include "ptp/ptp.h"

#include "alloc_limit.h"
#include "log.h"
#include "scripted_transport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kiravo::ptp {
namespace {

using testing::ScriptedReply;
using testing::TransportScript;

// A reply without parameters or data.
ScriptedReply reply(uint16_t code) { return ScriptedReply{code, {}, {}}; }

// Scripts just enough for a session to open. Opening asks for the device info twice, and the
// single answer given here serves both times unless a test queues another. An operation without a
// scripted answer is answered with 0x2005, so tests must script whatever else they expect to
// succeed.
std::shared_ptr<TransportScript> camera(std::vector<uint16_t> ops = {0x1001, 0x1002}) {
    auto s = std::make_shared<TransportScript>();
    s->on(op::GetDeviceInfo, ScriptedReply{rc::OK, {}, testing::device_info_bytes(ops, "Before", "Session")});
    s->on(op::OpenSession, reply(rc::OK));
    return s;
}

Result<Ptp> open(const std::shared_ptr<TransportScript>& s) {
    return Ptp::open(std::make_unique<testing::ScriptedTransport>(s));
}

TEST(PtpOpen, AsksDeviceInfoOpensSessionOneAndAsksAgain) {
    auto s = camera();
    // Queued behind the answer that camera() registered, so "Before" is given first and "Inside"
    // after the session is open.
    s->replies[op::GetDeviceInfo].push_back(
        ScriptedReply{rc::OK, {}, testing::device_info_bytes({0x1001, 0x1002, 0x9101}, "Inside", "Session")});
    auto ptp = open(s);
    ASSERT_TRUE(ptp.ok()) << ptp.error().display();
    EXPECT_EQ(s->ops(), (std::vector<uint16_t>{0x1001, 0x1002, 0x1001}));
    // OpenSession carries the session id 1 as its one parameter and has no data phase.
    EXPECT_EQ(s->sent[1].command.params, (std::vector<uint32_t>{1}));
    EXPECT_FALSE(s->sent[1].data_out.has_value());
    // Cameras report more inside a session: the second answer wins.
    EXPECT_EQ(ptp->device_info().manufacturer, "Inside");
    EXPECT_TRUE(ptp->device_info().supports_operation(0x9101));
}

TEST(PtpOpen, ClosesAStaleSessionAndOpensAgain) {
    struct Case {
        const char* name;
        TransportScript::Answer close_answer;
        TransportScript::Answer second_open;
        std::optional<std::string> error;
    };
    // The outcome of CloseSession does not matter, whether it is a refusal or a transport error.
    // The second OpenSession alone decides, and its error is the one the caller sees.
    const Case cases[] = {
        {"close_ok_open_ok", reply(rc::OK), reply(rc::OK), std::nullopt},
        {"close_refused_is_ignored", reply(rc::GeneralError), reply(rc::OK), std::nullopt},
        {"close_transport_error_is_ignored", Error::timeout("bulk IN read"), reply(rc::OK), std::nullopt},
        {"second_open_busy", reply(rc::OK), reply(rc::DeviceBusy),
         "camera answered \"Device busy\" (0x2019) to operation 0x1002"},
        {"second_open_transport_error", reply(rc::OK), Error::disconnected(), "camera disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = camera();
        // Replaces the OK that camera() scripted with two answers in order: the first OpenSession
        // finds a session left open, the second gets the answer of the case.
        s->replies[op::OpenSession] = {reply(rc::SessionAlreadyOpen), c.second_open};
        s->on(op::CloseSession, c.close_answer);
        auto ptp = open(s);
        if (c.error) {
            ASSERT_FALSE(ptp.ok());
            EXPECT_EQ(ptp.error().display(), *c.error);
            // There is no third OpenSession and no second GetDeviceInfo once the retry has failed.
            EXPECT_EQ(s->ops(), (std::vector<uint16_t>{0x1001, 0x1002, 0x1003, 0x1002}));
        } else {
            ASSERT_TRUE(ptp.ok()) << ptp.error().display();
            EXPECT_EQ(s->ops(), (std::vector<uint16_t>{0x1001, 0x1002, 0x1003, 0x1002, 0x1001}));
            EXPECT_TRUE(s->sent[2].command.params.empty());
            // The session is opened again under the same id, 1.
            EXPECT_EQ(s->sent[3].command.params, (std::vector<uint32_t>{1}));
        }
    }
}

TEST(PtpOpen, FailsOnTheFirstDeviceInfoOrTheFirstOpenSession) {
    struct Case {
        const char* name;
        TransportScript::Answer device_info;
        TransportScript::Answer open_session;
        std::string error;
    };
    // Before a session exists there is nothing to fall back on, so each of these errors ends the
    // opening. Transport errors come through unchanged. In the unparsable case the version takes
    // the first two of the three bytes, and the 4-byte field at offset 2 finds one left. The
    // advice to wake the camera follows the refused GetDeviceInfo, but not the refused
    // OpenSession.
    const Case cases[] = {
        {"device_info_refused", reply(rc::AccessDenied), reply(rc::OK),
         "camera answered \"Access denied\" (0x200f) to operation 0x1001. Wake the camera and leave playback or menus"},
        {"device_info_transport_error", Error::usb("pipe stalled"), reply(rc::OK), "USB error: pipe stalled"},
        {"device_info_unparsable", ScriptedReply{rc::OK, {}, {1, 2, 3}}, reply(rc::OK),
         "protocol error: dataset truncated: need 4 bytes at offset 2, have 1"},
        {"open_session_refused", ScriptedReply{rc::OK, {}, testing::device_info_bytes()}, reply(rc::GeneralError),
         "camera answered \"General error\" (0x2002) to operation 0x1002"},
        {"open_session_transport_error", ScriptedReply{rc::OK, {}, testing::device_info_bytes()},
         Error::timeout("bulk IN read"), "timed out: bulk IN read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<TransportScript>();
        s->on(op::GetDeviceInfo, c.device_info);
        s->on(op::OpenSession, c.open_session);
        auto ptp = open(s);
        ASSERT_FALSE(ptp.ok());
        EXPECT_EQ(ptp.error().display(), c.error);
    }
}

TEST(PtpOpen, KeepsTheFirstDeviceInfoWhenTheSecondFails) {
    // The last answer is an OK response whose dataset ends after the version. A dataset that
    // cannot be parsed counts as a failure just like a refusal or a timeout, and in all three
    // cases the session stays usable with the earlier info.
    const TransportScript::Answer second[] = {
        reply(rc::GeneralError),
        Error::timeout("bulk IN read"),
        ScriptedReply{rc::OK, {}, {0x64, 0x00}},
    };
    for (const auto& answer : second) {
        auto s = camera();
        s->replies[op::GetDeviceInfo].push_back(answer);
        auto ptp = open(s);
        ASSERT_TRUE(ptp.ok()) << ptp.error().display();
        EXPECT_EQ(ptp->device_info().manufacturer, "Before");
    }
}

TEST(PtpTrace, LogsEveryTransactionButTheFirstDeviceInfo) {
    auto s = camera();
    // The capture has to exist before open(), since the lines under test are logged while the
    // session opens.
    log::Capture capture(log::Level::Trace);
    auto ptp = open(s);
    ASSERT_TRUE(ptp.ok());
    std::vector<std::string> lines;
    for (const auto& r : capture.records(log::target::ptp)) {
        EXPECT_EQ(r.level, log::Level::Trace);
        lines.push_back(r.text);
    }
    // Must use the same arguments as camera(), whose answer is the one given the second time;
    // otherwise the byte count in the last line no longer matches.
    size_t info_bytes = testing::device_info_bytes({0x1001, 0x1002}, "Before", "Session").size();
    EXPECT_EQ(lines, (std::vector<std::string>{"PTP 0x1002 [1]", "  -> 0x2001 (0 bytes)", "PTP 0x1001 []",
                                               "  -> 0x2001 (" + std::to_string(info_bytes) + " bytes)"}));
}

TEST(PtpTrace, ShowsParametersInLowerCaseHexAndNoAnswerOnFailure) {
    auto s = camera();
    auto ptp = open(s);
    ASSERT_TRUE(ptp.ok());
    // The ten bytes are a whole description: code, type, access byte, default 0x10, current value
    // 0x20 and a form flag of 0. get_prop_desc parses them, so a shorter dataset would fail the
    // assertion below.
    Bytes desc = Bytes{0x01, 0x50, 0x04, 0x00, 0x01, 0x10, 0x00, 0x20, 0x00, 0x00};
    s->on(op::GetDevicePropDesc, ScriptedReply{rc::OK, {}, desc});
    s->on(0x9999, Error::disconnected());

    // Started after open(), so the transactions of the opening are not among the lines.
    log::Capture capture(log::Level::Trace);
    ASSERT_TRUE(ptp->get_prop_desc(0x5001).ok());
    (void)ptp->raw(0x101B, {1, 1000, 0xABCDEF});
    EXPECT_FALSE(ptp->raw(0x9999, {}).ok());
    std::vector<std::string> lines;
    for (const auto& r : capture.records(log::target::ptp)) lines.push_back(r.text);
    // 0x101B has no scripted answer and gets 0x2005, which is still an answer and has its "->"
    // line. 0x9999 fails in the transport, so its request line stands alone. Parameters have no
    // prefix or padding: 1000 is logged as 3e8.
    EXPECT_EQ(lines, (std::vector<std::string>{"PTP 0x1014 [5001]", "  -> 0x2001 (10 bytes)", "PTP 0x101b [1, 3e8, abcdef]",
                                               "  -> 0x2005 (0 bytes)", "PTP 0x9999 []"}));
}

// Gives each test an open session on a script of its own. The test keeps the script by shared_ptr
// while the transport inside Ptp uses it, so answers can still be added or replaced after opening.
class PtpSession : public ::testing::Test {
protected:
    void SetUp() override {
        script = camera();
        auto opened = open(script);
        ASSERT_TRUE(opened.ok());
        ptp.emplace(std::move(opened).value());
        // Drops the transactions of the opening, so that sent[0] is the first command of the test
        // itself.
        script->sent.clear();
    }
    std::shared_ptr<TransportScript> script;
    std::optional<Ptp> ptp;
};

TEST_F(PtpSession, RequestJudgesTheResponseAndRawDoesNot) {
    // A busy response that also carries data: raw() hands over the code, parameters and bytes as
    // they came, whereas request() turns the same answer into an error naming the operation and
    // the code.
    script->on(0x100E, ScriptedReply{rc::DeviceBusy, {7}, {1, 2}});
    auto raw = ptp->raw(0x100E, {0, 0});
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->response, (Response{rc::DeviceBusy, {7}}));
    EXPECT_EQ(raw->data, (Bytes{1, 2}));
    EXPECT_EQ(ptp->request(0x100E, {}).error(), ptp_error(0x100E, rc::DeviceBusy));

    script->on(0x1007, ScriptedReply{rc::OK, {3}, {9, 9}});
    EXPECT_EQ(*ptp->request(0x1007, {}), (Response{rc::OK, {3}}));
    // The same answer as for request(), which returned the response alone; request_in() also
    // returns the bytes of the data phase.
    auto in = ptp->request_in(0x1007, {0xFFFFFFFF});
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in->data, (Bytes{9, 9}));
    EXPECT_EQ(ptp->request_in(0x9999, {}).error().display(),
              "camera answered \"Operation not supported\" (0x2005) to operation 0x9999");
}

TEST_F(PtpSession, GetPropDescReadsTheStandardForm) {
    // GetSet 1 then a UINT16 current value: an extended reading would take the
    // first value byte as the enabled flag.
    script->on(op::GetDevicePropDesc, ScriptedReply{rc::OK, {}, {0x07, 0x50, 0x04, 0x00, 0x01, 0x18, 0x01, 0x90, 0x01, 0x00}});
    // The dataset splits into code 0x5007, type 0x0004, access byte 1, default 0x0118 = 280,
    // current value 0x0190 = 400 and form flag 0.
    auto d = ptp->get_prop_desc(0x5007);
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(script->sent.back().command, (Command{0x1014, {0x5007}}));
    EXPECT_TRUE(d->writable);
    EXPECT_EQ(d->current, PropValue::from_uint(400));

    // Assigning the list replaces the earlier answer, so the next request meets this one at once.
    // The code is whole, but the type at offset 2 has one byte of two.
    script->replies[op::GetDevicePropDesc] = {ScriptedReply{rc::OK, {}, {0x07, 0x50, 0x04}}};
    EXPECT_EQ(ptp->get_prop_desc(0x5007).error().display(),
              "protocol error: dataset truncated: need 2 bytes at offset 2, have 1");
    script->replies[op::GetDevicePropDesc] = {reply(rc::DevicePropNotSupported)};
    EXPECT_EQ(ptp->get_prop_desc(0x5007).error(), ptp_error(0x1014, 0x200A));
}

TEST_F(PtpSession, SetPropValueSendsTheEncodedValue) {
    script->on(op::SetDevicePropValue, reply(rc::OK));
    // The type is given by the caller because the data phase holds the bare value: 560 is 0x0230,
    // sent as 0x30, 0x02. Encoding comes before the command is sent, which is why the string below
    // fails without reaching the camera.
    ASSERT_TRUE(ptp->set_prop_value(0x5007, datatype::UInt16, PropValue::from_uint(560)).ok());
    ASSERT_EQ(script->sent.size(), 1u);
    EXPECT_EQ(script->sent[0].command, (Command{0x1016, {0x5007}}));
    EXPECT_EQ(script->sent[0].data_out, (Bytes{0x30, 0x02}));

    EXPECT_EQ(ptp->set_prop_value(0x5007, datatype::UInt16, PropValue::from_str("f/4")).error().display(),
              "protocol error: expected integer value");
    EXPECT_EQ(script->sent.size(), 1u);  // nothing sent for a value that cannot be encoded

    script->replies[op::SetDevicePropValue] = {reply(rc::InvalidDevicePropValue)};
    EXPECT_EQ(ptp->set_prop_value(0x5007, datatype::UInt16, PropValue::from_uint(1)).error().display(),
              "camera answered \"Invalid device property value\" (0x201c) to operation 0x1016");
}

TEST_F(PtpSession, GetObjectInfoParsesTheDataPhase) {
    ObjectInfo info;
    info.object_format = 0x3801;
    info.compressed_size = 1234;
    info.filename = "IMG_0001.JPG";
    script->on(op::GetObjectInfo, ScriptedReply{rc::OK, {}, info.encode()});
    EXPECT_EQ(*ptp->get_object_info(0x10001), info);
    EXPECT_EQ(script->sent.back().command, (Command{0x1008, {0x10001}}));
    // One byte short of the 52 that the fixed part of the dataset takes.
    script->replies[op::GetObjectInfo] = {ScriptedReply{rc::OK, {}, Bytes(51)}};
    EXPECT_FALSE(ptp->get_object_info(0x10001).ok());
}

// A camera holding one object: GetPartialObject answers from it by offset and
// count, optionally cutting every answer to `chunk` bytes or stopping early.
struct ObjectOnCamera {
    Bytes object;
    size_t chunk = SIZE_MAX;
    size_t stop_at = SIZE_MAX;  // answers empty from this offset on
    size_t extra = 0;           // bytes beyond the count the camera adds

    // The handler keeps a pointer to this object. The object must therefore outlive each request
    // made through the script, and changes to its fields after registration still take effect.
    TransportScript::Handler handler() {
        return [this](const Command& c, const Bytes*) -> TransportScript::Answer {
            size_t offset = c.params.at(1), count = c.params.at(2);
            // Past the end the camera answers OK without data, not with an error, so the download
            // itself has to notice that nothing more is coming.
            if (offset >= stop_at || offset >= object.size()) return reply(rc::OK);
            // The smallest limit wins. For 1000 bytes with chunk 300, a request at offset 900 for
            // 100 gives 100. With extra 16 and a count of 990, the sum 1006 is cut to the 1000
            // bytes that exist, still 10 more than asked.
            size_t n = std::min({count + extra, chunk, object.size() - offset});
            return ScriptedReply{rc::OK, {}, Bytes(object.begin() + offset, object.begin() + offset + n)};
        };
    }
};

// i * 7 alone repeats every 256 bytes, which would hide chunks that are swapped or read from a
// wrong offset. Adding i >> 16 makes the 64 KiB blocks differ: byte 0 is 0, while byte 4194304,
// the start of the second chunk, is 64.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 16));
    return b;
}

TEST_F(PtpSession, ChunkedDownloadAsksForFourMiBAtATime) {
    ObjectOnCamera cam{pattern(10 * 1024 * 1024)};
    script->on(op::GetPartialObject, cam.handler());
    auto bytes = ptp->get_object_chunked(0x42, 10 * 1024 * 1024);
    ASSERT_TRUE(bytes.ok()) << bytes.error().display();
    EXPECT_TRUE(*bytes == cam.object);
    ASSERT_EQ(script->sent.size(), 3u);
    EXPECT_EQ(script->sent[0].command, (Command{0x101B, {0x42, 0, 4194304}}));
    EXPECT_EQ(script->sent[1].command, (Command{0x101B, {0x42, 4194304, 4194304}}));
    // The last request asks for the remainder, 10485760 - 8388608 = 2097152 bytes, not for a full
    // chunk.
    EXPECT_EQ(script->sent[2].command, (Command{0x101B, {0x42, 8388608, 2097152}}));
}

TEST_F(PtpSession, ChunkedDownloadOfNothingSendsNothing) {
    auto bytes = ptp->get_object_chunked(0x42, 0);
    ASSERT_TRUE(bytes.ok());
    EXPECT_TRUE(bytes->empty());
    EXPECT_TRUE(script->sent.empty());
}

TEST_F(PtpSession, ChunkedDownloadFollowsShortChunksAndCutsExtraBytes) {
    ObjectOnCamera cam{pattern(1000), 300};
    script->on(op::GetPartialObject, cam.handler());
    auto bytes = ptp->get_object_chunked(7, 1000);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, cam.object);
    // The offset advances by what arrived, not by what was asked: the requests start at 0, 300,
    // 600 and 900. Advancing by the requested count would end after one answer and lose 700 bytes.
    EXPECT_EQ(script->sent.size(), 4u);
    EXPECT_EQ(script->sent[3].command, (Command{0x101B, {7, 900, 100}}));

    // A camera that sends more than asked: the object is still its stated size.
    ObjectOnCamera generous{pattern(1000)};
    generous.extra = 16;
    script->replies.clear();
    script->on(op::GetPartialObject, generous.handler());
    auto cut = ptp->get_object_chunked(7, 990);
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(*cut, Bytes(generous.object.begin(), generous.object.begin() + 990));
}

TEST_F(PtpSession, ChunkedDownloadThatEndsEarlyIsAnError) {
    ObjectOnCamera cam{pattern(10 * 1024 * 1024)};
    // The empty answer is a successful response, so without a check for progress the loop would
    // ask for the same offset forever. The count of two commands shows that it is not tried again.
    cam.stop_at = 4194304;  // the second chunk comes back empty
    script->on(op::GetPartialObject, cam.handler());
    auto bytes = ptp->get_object_chunked(0x42, 10 * 1024 * 1024);
    ASSERT_FALSE(bytes.ok());
    EXPECT_TRUE(bytes.error().is(Error::Kind::Protocol));
    EXPECT_EQ(script->sent.size(), 2u);
}

TEST_F(PtpSession, ChunkedDownloadPassesAFailedChunkOn) {
    int calls = 0;
    // 5 MiB needs two chunks. The first is filled as asked and the second times out; the bytes
    // already received are given up and the transport's error is returned as it is.
    script->on(op::GetPartialObject, [&calls](const Command& c, const Bytes*) -> TransportScript::Answer {
        if (++calls == 2) return Error::timeout("bulk IN read");
        return ScriptedReply{rc::OK, {}, Bytes(c.params[2], 1)};
    });
    EXPECT_EQ(ptp->get_object_chunked(1, 5 * 1024 * 1024).error(), Error::timeout("bulk IN read"));
    calls = 0;
    // Assigned over the previous handler, so the refusal comes with the first chunk. It turns into
    // an error that names GetPartialObject and the response code.
    script->handlers[op::GetPartialObject] = [](const Command&, const Bytes*) -> TransportScript::Answer {
        return reply(rc::InvalidObjectHandle);
    };
    EXPECT_EQ(ptp->get_object_chunked(1, 5).error(), ptp_error(0x101B, 0x2009));
}

TEST_F(PtpSession, ChunkedDownloadNeverReservesTheStatedSizeUpFront) {
    // The camera claims an object of almost 4 GiB and then sends 1 KiB.
    ObjectOnCamera cam{pattern(1024)};
    script->on(op::GetPartialObject, cam.handler());
    // The limit stays in force to the end of the test. It is well above what a 4 MiB chunk needs
    // and far below the stated size, so reserving for the full object would be refused. After the
    // first 1024 bytes the next answer is empty, and the download ends with a protocol error.
    testing::AllocLimit limit(size_t(64) * 1024 * 1024);
    auto bytes = ptp->get_object_chunked(1, 0xFFFFFFF0);
    EXPECT_EQ(limit.refused(), 0u);
    EXPECT_LE(limit.largest(), size_t(32) * 1024 * 1024);
    ASSERT_FALSE(bytes.ok());
    EXPECT_TRUE(bytes.error().is(Error::Kind::Protocol));
}

TEST_F(PtpSession, ChunkedDownloadOutOfMemoryIsAnIoError) {
    // Pieces of 256 KiB are below the limit of 1 MiB, but the object of 4 MiB is above it, so
    // memory runs out while the pieces are being gathered.
    ObjectOnCamera cam{pattern(4 * 1024 * 1024), 256 * 1024};
    script->on(op::GetPartialObject, cam.handler());
    Result<Bytes> bytes = Error::other("not run");
    {
        testing::AllocLimit limit(1024 * 1024);
        bytes = ptp->get_object_chunked(1, 4 * 1024 * 1024);
        // Makes sure that the limit was really hit; otherwise the error checked below could have
        // another cause.
        EXPECT_GT(limit.refused(), 0u);
    }
    ASSERT_FALSE(bytes.ok());
    ASSERT_TRUE(bytes.error().is(Error::Kind::Io));
    EXPECT_EQ(bytes.error().io_error()->os_code, ENOMEM);
}

TEST(PtpError, NamesTheResponseCode) {
    struct Case {
        uint16_t code;
        const char* name;
    };
    // Unlisted codes between the named ones, such as 0x2011 or 0x2014, fall back to "Unknown
    // response", as does 0. The two vendor codes carry the brand in the name because their meaning
    // is not part of the standard range.
    const Case cases[] = {
        {0x2001, "OK"},
        {0x2002, "General error"},
        {0x2003, "Session not open"},
        {0x2004, "Invalid transaction ID"},
        {0x2005, "Operation not supported"},
        {0x2006, "Parameter not supported"},
        {0x2007, "Incomplete transfer"},
        {0x2008, "Invalid storage ID"},
        {0x2009, "Invalid object handle"},
        {0x200A, "Device property not supported"},
        {0x200B, "Invalid object format code"},
        {0x200C, "Storage full"},
        {0x200D, "Object write-protected"},
        {0x200E, "Storage read-only"},
        {0x200F, "Access denied"},
        {0x2010, "No thumbnail present"},
        {0x2011, "Unknown response"},
        {0x2012, "Unknown response"},
        {0x2013, "Storage not available"},
        {0x2014, "Unknown response"},
        {0x2017, "Unknown response"},
        {0x2018, "Capture already terminated"},
        {0x2019, "Device busy"},
        {0x201A, "Unknown response"},
        {0x201B, "Unknown response"},
        {0x201C, "Invalid device property value"},
        {0x201D, "Invalid parameter"},
        {0x201E, "Session already open"},
        {0x201F, "Transaction cancelled"},
        {0xA00B, "Not in live view (Nikon)"},
        {0xA102, "Not ready (Canon)"},
        {0x0000, "Unknown response"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.code);
        // The operation is the same for every row and is stored as given; the name depends on the
        // response code.
        Error e = ptp_error(0x9128, c.code);
        EXPECT_TRUE(e.is(Error::Kind::Ptp));
        EXPECT_EQ(e.op(), 0x9128);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.name(), c.name);
    }
}

}  // namespace
}  // namespace kiravo::ptp
