/*
 * Exercises the link that carries PTP transactions over USB pipes. A test queues reads or errors
 * in a PipeScript, runs a command through PtpUsb on a ScriptedPipe that shares the script, then
 * inspects the reply, the recorded writes, the requested read sizes and the log. The link keeps an
 * id counter, unread bytes and a resynchronising state from one transaction to the next, so a
 * scripted response must carry the id its transaction will have, and earlier runs, failed ones
 * too, influence later ones. Events come separately, through the interrupt reads behind
 * poll_event.
 */
#include "transport/framing.h"

#include "alloc_limit.h"
#include "log.h"
#include "scripted_pipe.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include <cerrno>

namespace kiravo::transport {
namespace {

using ptp::Bytes;
using ptp::Command;
using ptp::ContainerKind;
using ptp::Response;
using testing::PipeScript;
using testing::ScriptedPipe;

constexpr size_t kMiB = 1024 * 1024;

Bytes container(ContainerKind kind, uint16_t code, uint32_t tid, Bytes payload = {}) {
    return ptp::container::encode(kind, code, tid, payload);
}

Bytes response(uint16_t code, uint32_t tid, std::vector<uint32_t> params = {}) {
    return ptp::container::encode_params(ContainerKind::Response, code, tid, params);
}

// Starts from a valid 12-byte container and overwrites its first four bytes, the little-endian
// length, so a test can state a length that does not match the bytes sent. For example, 0xFFFFFFF0
// is stored as F0 FF FF FF.
Bytes header(uint32_t length, uint16_t kind, uint16_t code, uint32_t tid) {
    Bytes h = container(ContainerKind(kind), code, tid);
    for (int i = 0; i < 4; ++i) h[i] = uint8_t(length >> (8 * i));
    return h;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Repeatable filler in which a lost or shifted byte shows up in a comparison. The bytes start 5,
// 18, 31, 44 and the sequence repeats after 256, so a shift by a multiple of 256 would go
// unnoticed.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + 5);
    return b;
}

class Framing : public ::testing::Test {
protected:
    // Shared with the pipe inside link, so a test can queue reads and look at writes after the
    // link is built. It must stay declared before link, whose initializer uses it.
    std::shared_ptr<PipeScript> script = std::make_shared<PipeScript>();
    PtpUsb<ScriptedPipe> link{ScriptedPipe(script)};

    // A null out means no data phase at all, while a pointer to an empty vector still sends an
    // empty data container.
    Result<Transport::Reply> run(uint16_t op, std::vector<uint32_t> params = {}, const Bytes* out = nullptr) {
        return link.execute(Command{op, std::move(params)}, out);
    }
    // Command and data containers count alike in the index i. at() throws if fewer writes were
    // made.
    uint32_t written_tid(size_t i) const { return ptp::container::read_header(script->writes.at(i)).transaction_id; }
};

TEST_F(Framing, TransactionIdsStartAtOneAndOpenSessionResetsToZero) {
    // The ids matter here as well as in the checks below: a response with another id is discarded,
    // so a wrong counter would also make run fail. Command 0x1002 goes out with id 0 and counting
    // continues from there, which gives 1, 0, 1, 2.
    for (uint32_t tid : {1u, 0u, 1u, 2u}) script->push_read(response(0x2001, tid));
    EXPECT_TRUE(run(0x1001).ok());
    EXPECT_TRUE(run(0x1002, {1}).ok());
    EXPECT_TRUE(run(0x1014, {0x5001}).ok());
    EXPECT_TRUE(run(0x1015, {0x5001}).ok());
    ASSERT_EQ(script->writes.size(), 4u);
    EXPECT_EQ(written_tid(0), 1u);
    EXPECT_EQ(written_tid(1), 0u);
    EXPECT_EQ(written_tid(2), 1u);
    EXPECT_EQ(written_tid(3), 2u);
    // Sixteen bytes, each field little-endian: length 0x10, kind 1, code 0x1002, id 0 and the
    // single parameter 1.
    EXPECT_EQ(script->writes[1], (Bytes{0x10, 0, 0, 0, 1, 0, 0x02, 0x10, 0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(Framing, AFailedTransactionStillUsesUpItsId) {
    // The error ends the transaction with id 1, so the response for the second attempt has to
    // carry id 2.
    script->push_error(Error::timeout("bulk IN read"));
    script->push_read(response(0x2001, 2));
    EXPECT_FALSE(run(0x1001).ok());
    EXPECT_TRUE(run(0x1001).ok());
    EXPECT_EQ(written_tid(1), 2u);
}

TEST_F(Framing, OutgoingDataIsOneContainerAfterTheCommandEvenWhenEmpty) {
    Bytes empty;
    script->push_read(response(0x2001, 1));
    ASSERT_TRUE(run(0x9110, {}, &empty).ok());
    ASSERT_EQ(script->writes.size(), 2u);
    // A header alone: length 12, kind 2, the command's code 0x9110 and the command's id 1.
    EXPECT_EQ(script->writes[1], (Bytes{12, 0, 0, 0, 2, 0, 0x10, 0x91, 1, 0, 0, 0}));

    Bytes value = {0x30, 0x02};
    script->push_read(response(0x2001, 2));
    ASSERT_TRUE(run(0x1016, {0x5007}, &value).ok());
    // Each transaction with outgoing data makes two writes, so the second value is found at index
    // 3.
    ASSERT_EQ(script->writes.size(), 4u);
    EXPECT_EQ(script->writes[3], container(ContainerKind::Data, 0x1016, 2, value));

    script->push_read(response(0x2001, 3));
    ASSERT_TRUE(run(0x1001).ok());
    EXPECT_EQ(script->writes.size(), 5u);  // no data phase without data
}

TEST_F(Framing, DataComesBackWithTheResponse) {
    script->push_read(container(ContainerKind::Data, 0x1001, 1, {1, 2, 3}));
    script->push_read(response(0x2001, 1, {7, 8}));
    auto reply = run(0x1001);
    ASSERT_TRUE(reply.ok()) << reply.error().display();
    EXPECT_EQ(reply->response, (Response{0x2001, {7, 8}}));
    EXPECT_EQ(reply->data, (Bytes{1, 2, 3}));
}

TEST_F(Framing, OnlyTheLastDataContainerCounts) {
    // Neither code nor id of a data container is compared with anything.
    script->push_read(concat({container(ContainerKind::Data, 0x1001, 1, {1, 2, 3}),
                              container(ContainerKind::Data, 0x9999, 77, {4, 5})}));
    script->push_read(response(0x2001, 1));
    auto reply = run(0x1001);
    ASSERT_TRUE(reply.ok());
    // The later payload replaces the earlier one. Nothing is appended, so 1, 2, 3 are gone.
    EXPECT_EQ(reply->data, (Bytes{4, 5}));
}

TEST_F(Framing, ResponseParametersAreTheFirstFiveWholeValues) {
    struct Case {
        size_t payload;
        size_t params;
    };
    uint32_t tid = 0;
    // Seven bytes hold one whole 32-bit value, and the three bytes left over are ignored.
    // Twenty-four bytes hold six values, of which the sixth is dropped.
    for (Case c : {Case{0, 0}, Case{7, 1}, Case{20, 5}, Case{24, 5}}) {
        SCOPED_TRACE(c.payload);
        script->push_read(container(ContainerKind::Response, 0x2001, ++tid, pattern(c.payload)));
        auto reply = run(0x1001);
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(reply->response.params.size(), c.params);
        EXPECT_TRUE(reply->data.empty());
    }
}

TEST_F(Framing, BytesOfTheNextContainerWaitInTheBuffer) {
    Bytes next = response(0x2019, 2, {5});
    // The first read brings 17 bytes: a whole 12-byte response and the first 5 bytes of the
    // 16-byte one after it. Those 5 must outlive the first transaction, or the second would start
    // in the middle of a header.
    script->push_read(concat({response(0x2001, 1), Bytes(next.begin(), next.begin() + 5)}));
    script->push_read(Bytes(next.begin() + 5, next.end()));
    ASSERT_EQ(run(0x1001)->response.code, 0x2001);
    EXPECT_EQ(script->read_sizes.size(), 1u);
    auto second = run(0x1001);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->response, (Response{0x2019, {5}}));

    // A whole next container already held needs no read at all.
    script->push_read(concat({response(0x2001, 3), response(0x2001, 4, {9})}));
    ASSERT_TRUE(run(0x1001).ok());
    size_t reads = script->read_sizes.size();
    EXPECT_EQ(run(0x1001)->response, (Response{0x2001, {9}}));
    EXPECT_EQ(script->read_sizes.size(), reads);
}

TEST_F(Framing, ResponsesOfOtherTransactionsAndOtherKindsAreDiscardedWithAWarning) {
    log::Capture capture(log::Level::Warn);
    // This response is refused for its id. The three containers after it carry the right id 1 and
    // are refused for their kind, so a matching id alone does not make a container acceptable on
    // the bulk pipe.
    script->push_read(response(0x2001, 0));
    script->push_read(container(ContainerKind::Event, 0x4002, 1, {1, 0, 0, 0}));
    script->push_read(container(ContainerKind::Command, 0x1001, 1));
    script->push_read(container(ContainerKind(7), 0x1001, 1));
    script->push_read(response(0x2001, 1, {3}));
    auto reply = run(0x1001);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->response, (Response{0x2001, {3}}));
    std::string framing(log::target::framing);
    EXPECT_EQ(capture.records(), (std::vector<log::Record>{
                                     {log::Level::Warn, framing, "discarding response for transaction 0 (expected 1)"},
                                     {log::Level::Warn, framing, "unexpected container type 4 on bulk pipe"},
                                     {log::Level::Warn, framing, "unexpected container type 1 on bulk pipe"},
                                     {log::Level::Warn, framing, "unexpected container type 7 on bulk pipe"},
                                 }));
}

TEST_F(Framing, DataBeforeAStrayResponseIsKept) {
    log::Capture quiet(log::Level::Warn);
    script->push_read(container(ContainerKind::Data, 0x1001, 1, {9}));
    // The stray response must neither end the transaction nor clear the data collected before it.
    script->push_read(response(0x2001, 5));
    script->push_read(response(0x2001, 1));
    EXPECT_EQ(run(0x1001)->data, (Bytes{9}));
}

TEST_F(Framing, AtMost64StrayContainersPerTransaction) {
    struct Case {
        const char* name;
        Bytes stray;
    };
    const Case cases[] = {
        {"old_responses", response(0x2001, 99)},
        {"events", container(ContainerKind::Event, 0x4002, 0)},
        {"replaced_data", container(ContainerKind::Data, 0x1001, 0, {1})},
    };
    log::Capture quiet(log::Level::Warn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new link for each case starts again at id 1 with no bytes held, so the ids 1 and 2
        // below fit every case.
        auto s = std::make_shared<PipeScript>();
        PtpUsb<ScriptedPipe> fresh{ScriptedPipe(s)};
        // The first data container is data, not a stray: one more is allowed.
        size_t allowed = std::string(c.name) == "replaced_data" ? 65 : 64;
        for (size_t i = 0; i < allowed; ++i) s->push_read(c.stray);
        s->push_read(response(0x2001, 1));
        EXPECT_TRUE(fresh.execute(Command{0x1001, {}}, nullptr).ok());

        // One container more than allowed must fail. For replaced_data that is 66 containers: the
        // first is the data, and the other 65 are replacements, one over the limit of 64.
        for (size_t i = 0; i < allowed + 1; ++i) s->push_read(c.stray);
        s->push_read(response(0x2001, 2));
        auto reply = fresh.execute(Command{0x1001, {}}, nullptr);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().display(),
                  "protocol error: device sent more than 64 unexpected containers in one transaction");
    }
}

struct BadLengthCase {
    const char* name;
    uint32_t length;
    std::string display;
    // GoogleTest finds this through argument-dependent lookup and prints the case name. Without
    // it, a failure would show the struct as raw bytes.
    friend void PrintTo(const BadLengthCase& c, std::ostream* os) { *os << c.name; }
};

class FramingBadLength : public Framing, public ::testing::WithParamInterface<BadLengthCase> {};

TEST_P(FramingBadLength, FailsAndStartsTheNextTransactionClean) {
    // The bytes after the broken header in the same read are dropped with it.
    script->push_read(concat({header(GetParam().length, 3, 0x2001, 1), response(0x2001, 2)}));
    // The codes tell the two responses with id 2 apart: 0x2001 came in the same read as the broken
    // header, 0x2019 comes in a new one. Getting 0x2019 below proves that the held bytes were
    // dropped and not parsed.
    script->push_read(response(0x2019, 2));
    auto bad = run(0x1001);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), GetParam().display);
    auto next = run(0x1001);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->response.code, 0x2019);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FramingBadLength,
    ::testing::Values(BadLengthCase{"zero", 0, "protocol error: invalid container length 0"},
                      BadLengthCase{"eight", 8, "protocol error: invalid container length 8"},
                      BadLengthCase{"eleven", 11, "protocol error: invalid container length 11"},
                      BadLengthCase{"four_gib_mark", 0xFFFFFFFF, "not supported: objects larger than 4 GiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Framing, TheLengthIsCheckedBeforeTheKind) {
    // An event on the bulk pipe would normally be skipped with a warning. A length of 4 is shorter
    // than the 12-byte header, though, so there is no telling where the next container starts, and
    // the transaction has to fail.
    script->push_read(header(4, 4, 0x4002, 0));
    EXPECT_EQ(run(0x1001).error().display(), "protocol error: invalid container length 4");
}

TEST_F(Framing, EmptyReadsAreCountedPerContainer) {
    struct Case {
        const char* name;
        int before_header;
        int during_body;
        std::optional<std::string> error;
    };
    // Four empty reads are tolerated for a container and the fifth fails. Header and body share
    // one count, so 2 + 2 passes and 2 + 3 does not. The message depends on where the fifth empty
    // read falls, before the header is complete or within the body.
    const Case cases[] = {
        {"four_before_header", 4, 0, std::nullopt},
        {"five_before_header", 5, 0, "protocol error: device keeps sending empty packets"},
        {"four_during_body", 0, 4, std::nullopt},
        {"five_during_body", 0, 5, "protocol error: data phase ended early"},
        {"two_then_two", 2, 2, std::nullopt},
        {"two_then_three", 2, 3, "protocol error: data phase ended early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<PipeScript>();
        PtpUsb<ScriptedPipe> fresh{ScriptedPipe(s)};
        // Sixteen bytes, cut after the 12-byte header below, so that empty reads can be placed
        // between the header and the one parameter.
        Bytes r = response(0x2001, 1, {1});
        for (int i = 0; i < c.before_header; ++i) s->push_empty();
        s->push_read(Bytes(r.begin(), r.begin() + 12));
        for (int i = 0; i < c.during_body; ++i) s->push_empty();
        s->push_read(Bytes(r.begin() + 12, r.end()));
        auto reply = fresh.execute(Command{0x1001, {}}, nullptr);
        if (c.error) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error().display(), *c.error);
        } else {
            ASSERT_TRUE(reply.ok()) << reply.error().display();
            EXPECT_EQ(reply->response.params, (std::vector<uint32_t>{1}));
        }
    }
}

TEST_F(Framing, EmptyReadsOfOneContainerDoNotCountForTheNext) {
    Bytes data = container(ContainerKind::Data, 0x1001, 1, {1});
    // The transaction sees eight empty reads in all, but neither container sees more than four.
    for (int i = 0; i < 4; ++i) script->push_empty();
    script->push_read(data);
    for (int i = 0; i < 4; ++i) script->push_empty();
    script->push_read(response(0x2001, 1));
    EXPECT_TRUE(run(0x1001).ok());
}

TEST_F(Framing, ReadSizesAreWholePacketsUpToOneMiB) {
    script->packet_size = 512;
    Bytes big = container(ContainerKind::Data, 0x1009, 1, pattern(3000000));
    // The header comes alone, so that the link already knows the container's length when it
    // chooses the size of the next read.
    script->push_read(Bytes(big.begin(), big.begin() + 12));
    script->push_read(Bytes(big.begin() + 12, big.end()));
    script->push_read(response(0x2001, 1));
    auto reply = run(0x1009);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->data.size(), 3000000u);
    ASSERT_GE(script->read_sizes.size(), 3u);
    EXPECT_EQ(script->read_sizes[0], kMiB);      // fewer than 12 bytes held
    EXPECT_EQ(script->read_sizes[1], kMiB);      // 3,000,000 body bytes missing
    EXPECT_EQ(script->read_sizes.back(), kMiB);  // the response's header

    struct Case {
        size_t missing, packet, read;
    };
    // The missing count is capped at 1 MiB and then rounded up to whole packets: 513 bytes with
    // packets of 512 gives 1024. Because rounding comes last, the result can pass the cap, as 1
    // MiB + 1 with packets of 1000 gives 1049 * 1000 = 1,049,000. A packet size of 0 means no
    // rounding, so 1 stays 1. Whole packets matter because a bulk read can overflow if the device
    // sends a full packet into a shorter request.
    for (Case c : {Case{100, 512, 512}, Case{3000000, 512, kMiB}, Case{513, 512, 1024}, Case{1, 0, 1}, Case{5, 64, 64},
                   Case{kMiB + 1, 1000, 1049000}}) {
        SCOPED_TRACE(::testing::Message() << c.missing << " missing, packet " << c.packet);
        EXPECT_EQ(framing::body_read_size(c.missing, c.packet), c.read);
    }
    // Before the length is known, the request is always 1 MiB, rounded in the same way.
    EXPECT_EQ(framing::header_read_size(512), kMiB);
    EXPECT_EQ(framing::header_read_size(0), kMiB);
    EXPECT_EQ(framing::header_read_size(1000), 1049000u);
}

TEST_F(Framing, BodyReadAsksForTheMissingBytesRoundedToAPacket) {
    script->packet_size = 512;
    Bytes data = container(ContainerKind::Data, 0x1009, 1, pattern(88));  // 100 bytes
    script->push_read(Bytes(data.begin(), data.begin() + 12));
    script->push_read(Bytes(data.begin() + 12, data.end()));
    script->push_read(response(0x2001, 1));
    ASSERT_TRUE(run(0x1009).ok());
    ASSERT_GE(script->read_sizes.size(), 2u);
    // With the 12-byte header held, 88 bytes are missing, and they round up to a single packet.
    EXPECT_EQ(script->read_sizes[1], 512u);
}

TEST_F(Framing, PipeFailuresEndTheTransactionUnchanged) {
    // Here the command write itself fails, so nothing gets as far as a read.
    script->write_error = Error::usb("pipe stalled");
    EXPECT_EQ(run(0x1001).error(), Error::usb("pipe stalled"));

    // The data-out write (the second write) fails.
    script->write_error_after = script->writes.size() + 1;
    Bytes value = {1};
    EXPECT_EQ(run(0x1016, {0x5007}, &value).error(), Error::usb("pipe stalled"));
    // Failed writes are not recorded. Only the command of the second transaction went through, so
    // the count is 1.
    EXPECT_EQ(script->writes.size(), 1u);
    script->write_error.reset();

    script->push_error(Error::disconnected());
    EXPECT_EQ(run(0x1001).error(), Error::disconnected());
    EXPECT_TRUE(script->reads.empty());
}

// After a failed transaction the link must not stay wedged: what was left of
// the failed exchange is dropped, stale bytes that arrive later are skipped,
// and the next good transaction succeeds.
struct ResyncCase {
    const char* name;
    std::function<void(PipeScript&)> failed;  // the reads of transaction 1, which fails
    std::function<void(PipeScript&)> next;    // the reads of transaction 2, which succeeds
    Response response;                        // transaction 2's response
    Bytes data;                               // and its data
    friend void PrintTo(const ResyncCase& c, std::ostream* os) { *os << c.name; }
};

// Each case gets its own script and link, so every failure starts from transaction 1.
class FramingResync : public Framing, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(FramingResync, TheNextGoodTransactionSucceeds) {
    log::Capture quiet(log::Level::Warn);
    GetParam().failed(*script);
    ASSERT_FALSE(run(0x1001).ok());
    script->reads.clear();  // whatever the failed exchange still had queued is gone
    GetParam().next(*script);
    // This is transaction 2 although the first one failed, so the case's next function has to
    // queue a response with id 2.
    auto next = run(0x1009, {7});
    ASSERT_TRUE(next.ok()) << next.error().display();
    EXPECT_EQ(next->response, GetParam().response);
    EXPECT_EQ(next->data, GetParam().data);

    // And the link is back to normal: a stray response is discarded as usual.
    script->push_read(response(0x2001, 2));
    script->push_read(response(0x2001, 3, {1}));
    auto third = run(0x1001);
    ASSERT_TRUE(third.ok()) << third.error().display();
    EXPECT_EQ(third->response, (Response{0x2001, {1}}));
}

// Twenty bytes: the header and two parameters. A cut at 14 leaves a complete header and 2 bytes of
// the first parameter, with 6 bytes still owed.
const Bytes kCutResponse = response(0x2001, 1, {1, 2});
// 5012 bytes with the header. A cut at 1000 delivers 988 payload bytes and leaves 4012 to come.
const Bytes kCutData = container(ContainerKind::Data, 0x1001, 1, pattern(5000));
const Bytes kGoodData = container(ContainerKind::Data, 0x1009, 2, {4, 5, 6});
// Only these 12 bytes exist. The stated length is a valid one, so the link goes on waiting for a
// body instead of reporting a bad header.
const Bytes kHundredMegabytes = header(100 * 1024 * 1024, 3, 0x2001, 1);

INSTANTIATE_TEST_SUITE_P(
    Framing, FramingResync,
    ::testing::Values(
        ResyncCase{"TimedOutMidResponse",
                   [](PipeScript& s) {
                       s.push_read(Bytes(kCutResponse.begin(), kCutResponse.begin() + 14));
                       s.push_error(Error::timeout("bulk IN read"));
                   },
                   [](PipeScript& s) { s.push_read(response(0x2001, 2, {5})); }, Response{0x2001, {5}}, {}},
        ResyncCase{"TimedOutMidData",
                   [](PipeScript& s) {
                       s.push_read(Bytes(kCutData.begin(), kCutData.begin() + 1000));
                       s.push_error(Error::timeout("bulk IN read"));
                   },
                   [](PipeScript& s) {
                       s.push_read(kGoodData);
                       s.push_read(response(0x2001, 2));
                   },
                   Response{0x2001, {}}, {4, 5, 6}},
        ResyncCase{"HeaderOfAHundredMegabytesThenSilence",
                   [](PipeScript& s) {
                       s.push_read(kHundredMegabytes);
                       s.push_error(Error::timeout("bulk IN read"));
                   },
                   [](PipeScript& s) { s.push_read(response(0x2001, 2)); }, Response{0x2001, {}}, {}},
        ResyncCase{"HeaderOfAHundredMegabytesWithTheNextResponseInTheSameRead",
                   [](PipeScript& s) {
                       // The 50 filler bytes count as the start of the huge body. The next
                       // transaction then begins with two bytes that belong to no container, and
                       // the link has to get past them to find the response with id 2.
                       s.push_read(concat({kHundredMegabytes, pattern(50)}));
                       s.push_error(Error::timeout("bulk IN read"));
                   },
                   [](PipeScript& s) { s.push_read(concat({Bytes{0x11, 0x22}, response(0x2001, 2, {9})})); },
                   Response{0x2001, {9}}, {}},
        ResyncCase{"TheRestOfACutResponseArrivesLate",
                   [](PipeScript& s) {
                       s.push_read(Bytes(kCutResponse.begin(), kCutResponse.begin() + 14));
                       s.push_error(Error::timeout("bulk IN read"));
                   },
                   [](PipeScript& s) {
                       // The 6 bytes still owed arrive in a read of their own, ahead of the real
                       // response. Taken for a header, they would put the link out of step again.
                       s.push_read(Bytes(kCutResponse.begin() + 14, kCutResponse.end()));
                       s.push_read(response(0x2001, 2, {5}));
                   },
                   Response{0x2001, {5}}, {}},
        ResyncCase{"TheRestOfCutDataArrivesLate",
                   [](PipeScript& s) {
                       s.push_read(Bytes(kCutData.begin(), kCutData.begin() + 1000));
                       s.push_error(Error::timeout("bulk IN read"));
                   },
                   [](PipeScript& s) {
                       // The stream holds 4012 stale payload bytes, the failed transaction's own
                       // 12-byte response, the good data (15 bytes) and its response (12), 4051 in
                       // all. The cuts make reads of 1500, 2503 and 48 bytes, the last beginning 9
                       // bytes before the stale payload ends. The link must also pass over the
                       // response with id 1, which is whole and well formed but belongs to the
                       // failed transaction, and still keep the data that follows it.
                       s.push_split(concat({Bytes(kCutData.begin() + 1000, kCutData.end()), response(0x2001, 1),
                                            kGoodData, response(0x2001, 2)}),
                                    {1500, 4003});
                   },
                   Response{0x2001, {}}, {4, 5, 6}},
        ResyncCase{"DataPhaseEndedEarly",
                   [](PipeScript& s) {
                       // The header and 8 payload bytes arrive, then five empty reads. The failure
                       // comes from the empty read limit this time, not from a pipe error, and
                       // must leave the link just as able to recover.
                       s.push_read(Bytes(kCutData.begin(), kCutData.begin() + 20));
                       for (int i = 0; i < 5; ++i) s.push_empty();
                   },
                   [](PipeScript& s) { s.push_read(response(0x2001, 2)); }, Response{0x2001, {}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Framing, SkippedBytesAreLoggedOnce) {
    log::Capture capture(log::Level::Warn);
    script->push_read(Bytes(kCutResponse.begin(), kCutResponse.begin() + 14));
    script->push_error(Error::timeout("bulk IN read"));
    ASSERT_FALSE(run(0x1001).ok());
    // The 6 stale bytes arrive as 1, 2 and 3, the last three in the same read as the response. The
    // count therefore has to be carried across reads to end up as one record that says 6.
    script->push_split(concat({Bytes(kCutResponse.begin() + 14, kCutResponse.end()), response(0x2001, 2)}), {1, 3});
    ASSERT_TRUE(run(0x1001).ok());
    std::string framing(log::target::framing);
    EXPECT_EQ(capture.records(), (std::vector<log::Record>{
                                     {log::Level::Warn, framing, "skipped 6 stale bytes before transaction 2"}}));
}

TEST(FramingCuts, AnExchangeCutAtAnyTwoPlacesGivesTheSameReply) {
    Bytes exchange = concat({container(ContainerKind::Data, 0x1008, 1, pattern(40)), response(0x2001, 1, {0x10001}),
                             response(0x2001, 2, {7})});
    // The exchange is 52 + 16 + 16 = 84 bytes, so each cut has 85 possible places and the loops
    // try 3655 pairs. They cover cuts inside headers, inside payloads and exactly between
    // containers, as well as the degenerate ones at either end or at the same place twice.
    for (size_t a = 0; a <= exchange.size(); ++a) {
        for (size_t b = a; b <= exchange.size(); ++b) {
            SCOPED_TRACE(::testing::Message() << "cuts at " << a << " and " << b);
            auto s = std::make_shared<PipeScript>();
            s->push_split(exchange, {a, b});
            PtpUsb<ScriptedPipe> link{ScriptedPipe(s)};
            auto one = link.execute(Command{0x1008, {0x10001}}, nullptr);
            ASSERT_TRUE(one.ok()) << one.error().display();
            EXPECT_EQ(one->data, pattern(40));
            EXPECT_EQ(one->response, (Response{0x2001, {0x10001}}));
            // The second transaction matters because the cuts decide how much of its response,
            // from nothing to all of it, is already held when the first one ends.
            auto two = link.execute(Command{0x1001, {}}, nullptr);
            ASSERT_TRUE(two.ok()) << two.error().display();
            EXPECT_EQ(two->response, (Response{0x2001, {7}}));
            EXPECT_TRUE(two->data.empty());
            // A failed EXPECT does not stop the test, so this ends it at the first bad pair and
            // spares the reader thousands of repeated failures.
            if (HasFailure()) return;
        }
    }
}

TEST(FramingCuts, OneByteReadsGiveTheSameReply) {
    Bytes exchange = concat({container(ContainerKind::Data, 0x1008, 1, pattern(40)), response(0x2001, 1, {1, 2, 3})});
    auto s = std::make_shared<PipeScript>();
    std::vector<size_t> cuts;
    // Cuts at 1 to 75 turn the 76 bytes into one-byte reads, so even the length field comes in
    // four pieces.
    for (size_t i = 1; i < exchange.size(); ++i) cuts.push_back(i);
    s->push_split(exchange, cuts);
    PtpUsb<ScriptedPipe> link{ScriptedPipe(s)};
    auto reply = link.execute(Command{0x1008, {}}, nullptr);
    ASSERT_TRUE(reply.ok()) << reply.error().display();
    EXPECT_EQ(reply->data, pattern(40));
    EXPECT_EQ(reply->response.params, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Framing, ALargeStatedLengthSizesNothingUpFront) {
    // Just below 0xFFFFFFFF, the mark refused as larger than 4 GiB, so the link accepts the length
    // and starts to collect the body.
    script->push_read(header(0xFFFFFFF0, 2, 0x1009, 1));
    script->push_read(pattern(100));
    // Set up after the script is filled, so that it watches the transaction. Reserving the stated
    // size at once would go over this limit and show in refused().
    testing::AllocLimit limit(256 * kMiB);
    auto reply = run(0x1009);  // the script then times out
    EXPECT_EQ(reply.error(), Error::timeout("bulk IN read"));
    EXPECT_EQ(limit.refused(), 0u);
    // At most 32 MiB ahead of the bytes that arrived, never the stated 4 GiB.
    EXPECT_LE(limit.largest(), framing::kMaxReadAhead + kMiB);
}

TEST_F(Framing, ALargeObjectGrowsTheBufferToItsSizeNotPastIt) {
    const size_t size = 40 * kMiB;
    Bytes big = container(ContainerKind::Data, 0x1009, 1, pattern(size));
    script->push_read(concat({big, response(0x2001, 1)}));
    // A placeholder, because the result has to outlive the block below. The block ends the
    // measurement before the checks, where pattern(size) allocates another 40 MiB.
    Result<Transport::Reply> reply = Error::other("not run");
    size_t largest = 0;
    {
        // With SIZE_MAX nothing is refused; the object only records the largest request.
        testing::AllocLimit limit(SIZE_MAX);
        reply = run(0x1009);
        largest = limit.largest();
    }
    ASSERT_TRUE(reply.ok()) << reply.error().display();
    EXPECT_TRUE(reply->data == pattern(size));
    // Doubling from 1 MiB would reach 64 MiB here.
    EXPECT_LE(largest, size + kMiB);
}

TEST_F(Framing, RunningOutOfMemoryIsAnIoErrorAndTheBufferStartsClean) {
    Bytes big = container(ContainerKind::Data, 0x1009, 1, pattern(8 * kMiB));
    script->push_read(big);
    Result<Transport::Reply> reply = Error::other("not run");
    {
        // Less than the 8 MiB body needs, so growing the receive buffer fails on the way. The
        // failure has to come back as an error in the reply, not as an exception.
        testing::AllocLimit limit(3 * kMiB);
        reply = run(0x1009);
        EXPECT_GT(limit.refused(), 0u);
    }
    ASSERT_FALSE(reply.ok());
    ASSERT_TRUE(reply.error().is(Error::Kind::Io));
    EXPECT_EQ(reply.error().io_error()->os_code, ENOMEM);
    // ENOMEM is number 12 and has this wording on Linux.
    EXPECT_EQ(reply.error().display(), "I/O error: Cannot allocate memory (os error 12)");

    // Removes whatever is left of the large body, so that the next read brings the new response.
    // The failed transaction used id 1, hence id 2.
    script->reads.clear();
    script->push_read(response(0x2001, 2));
    EXPECT_TRUE(run(0x1001).ok());
}

// A link started over on another pipe answers as a new one, from the
// receive buffer it already has: neither the old link's ids nor its
// resynchronisation after a failed exchange reach the new one.
TEST_F(Framing, ARestartedLinkIsANewOneOnTheBufferItHas) {
    log::Capture capture(log::Level::Warn);
    script->push_read(response(0x2001, 1));
    ASSERT_TRUE(run(0x1001).ok());
    script->push_read(Bytes(kCutResponse.begin(), kCutResponse.begin() + 14));
    script->push_error(Error::timeout("bulk IN read"));
    ASSERT_FALSE(run(0x1001).ok());  // the link now resynchronises

    auto fresh = std::make_shared<PipeScript>();
    // The wanted response carries id 1. If the counter went on from the old link, the next id
    // would be 3 and both of these responses would be discarded.
    fresh->push_read(concat({response(0x2001, 5), response(0x2001, 1, {3})}));
    // Drops what the first link logged, so the count of warnings at the end covers only the
    // restarted one.
    capture.clear();
    Result<Transport::Reply> reply = Error::other("not run");
    {
        testing::AllocLimit limit(SIZE_MAX);
        link.restart(ScriptedPipe(fresh));
        reply = run(0x1001);
        // The receive buffer takes at least 1 MiB, the size of a header read. If no request
        // reaches that size, the existing buffer was reused.
        EXPECT_LT(limit.largest(), kMiB) << "the buffer was made again";
    }
    ASSERT_TRUE(reply.ok()) << reply.error().display();
    EXPECT_EQ(reply->response, (Response{0x2001, {3}}));
    ASSERT_EQ(fresh->writes.size(), 1u);
    EXPECT_EQ(ptp::container::read_header(fresh->writes[0]).transaction_id, 1u);
    EXPECT_TRUE(script->reads.empty() && script->writes.size() == 2) << "the old pipe is left alone";
    // A new link tells of a stray response; a resynchronising one skips it.
    const std::vector<log::Record> warnings = capture.records();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "discarding response for transaction 5 (expected 1)");
}

TEST_F(Framing, ReportsThePipesVendorId) {
    EXPECT_EQ(link.usb_vendor_id(), std::optional<uint16_t>(0x04A9));
    // Cleared after the link has already answered once, which shows that the link asks the pipe on
    // each call and keeps no copy.
    script->vendor.reset();
    EXPECT_EQ(link.usb_vendor_id(), std::nullopt);
}

TEST_F(Framing, PollEventReadsOneInterruptPacket) {
    struct Case {
        const char* name;
        std::optional<Bytes> packet;
        std::optional<Response> event;
    };
    Bytes event16 = container(ContainerKind::Event, 0x4002, 9, pattern(8));
    // The container is 20 bytes long and now claims 16, which leaves four payload bytes: 05 12 1F
    // 2C, or 0x2C1F1205 in little-endian order. The second parameter must not appear.
    for (int i = 0; i < 4; ++i) event16[i] = i == 0 ? 16 : 0;  // length 16, 20 bytes arrive
    // No packet, a packet shorter than a header and a container of another kind all give success
    // without an event, not an error. A length beyond the packet is not waited for: the last case
    // states 40 bytes but 16 arrive, and the one parameter among them is used.
    const Case cases[] = {
        {"nothing_arrived", std::nullopt, std::nullopt},
        {"eight_bytes", Bytes(8, 0), std::nullopt},
        {"a_response_container", response(0x2001, 1), std::nullopt},
        {"length_cuts_the_payload", event16, Response{0x4002, {0x2C1F1205u}}},
        {"event_with_three_params",
         ptp::container::encode_params(ContainerKind::Event, 0x400D, 0, std::vector<uint32_t>{1, 2, 3}),
         Response{0x400D, {1, 2, 3}}},
        {"length_beyond_the_packet", concat({header(40, 4, 0xC101, 0), Bytes{5, 0, 0, 0}}), Response{0xC101, {5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->interrupts.emplace_back(c.packet);
        auto event = link.poll_event(milliseconds(80));
        ASSERT_TRUE(event.ok()) << event.error().display();
        EXPECT_EQ(*event, c.event);
    }
    // The caller's timeout reaches the pipe unchanged.
    EXPECT_EQ(script->interrupt_timeouts.back(), milliseconds(80));
}

TEST_F(Framing, PollEventFailures) {
    // Twelve bytes make a full header, so its bad length is an error, unlike the eight-byte packet
    // above, which is simply no event.
    script->interrupts.emplace_back(std::optional<Bytes>(header(4, 4, 0x4002, 0)));
    EXPECT_EQ(link.poll_event(milliseconds(5)).error().display(), "protocol error: invalid container length 4");
    script->interrupts.emplace_back(Error::disconnected());
    EXPECT_EQ(link.poll_event(milliseconds(5)).error(), Error::disconnected());
}

TEST_F(Framing, PollEventLeavesTransactionsAlone) {
    Bytes next = response(0x2001, 2);
    // Leaves 3 of the next response's 12 bytes in the link, so that poll_event runs while a header
    // is half received.
    script->push_read(concat({response(0x2001, 1), Bytes(next.begin(), next.begin() + 3)}));
    ASSERT_TRUE(run(0x1001).ok());
    script->interrupts.emplace_back(std::optional<Bytes>(container(ContainerKind::Event, 0x4002, 0)));
    ASSERT_TRUE(link.poll_event(milliseconds(5))->has_value());
    // The three bytes held and the id counter are as the transaction left them.
    script->push_read(Bytes(next.begin() + 3, next.end()));
    // Had poll_event used up an id, the response with id 2 would be discarded with a warning. Had
    // it touched the held bytes, the header could not be put together from the 9 that follow.
    log::Capture capture(log::Level::Warn);
    ASSERT_TRUE(run(0x1001).ok());
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace kiravo::transport
