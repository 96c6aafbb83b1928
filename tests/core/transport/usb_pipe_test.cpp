/*
 * Tests UsbPipe against a scripted device: opening, bulk and interrupt transfers, closing, and
 * PtpUsb on top. Opening claims the interface first; it also picks and opens endpoints, asks for
 * the status, resets a camera that is not idle and drains old bulk bytes. opened() does all this
 * and then clears the call log, so bulk answers meant for a later transfer are normally queued
 * after it. Results are checked through the returned value or Error, the device's ordered call log
 * and the sleeps recorded by the test clock. The fixture must outlive the pipe, which keeps using
 * its clock.
 */
#include "transport/usb.h"

#include "log.h"
#include "test_clock.h"
#include "usb_fake_host.h"

#include <gtest/gtest.h>

namespace kiravo::transport::usb {
namespace {

using testing::FakeDevice;
using testing::FakeHandle;
using testing::status_bytes;
using std::chrono::milliseconds;

struct PipeFixture {
    std::shared_ptr<FakeDevice> dev = std::make_shared<FakeDevice>();
    kiravo::testing::TestClock clock;

    Result<UsbPipe> create(uint8_t interface_number = 0) {
        return UsbPipe::create(std::make_unique<FakeHandle>(dev, UniqueFd()), interface_number, dev->vendor, clock);
    }
    // Opened and prepared, with the call log cleared.
    UsbPipe opened() {
        auto pipe = create();
        EXPECT_TRUE(pipe.ok()) << (pipe.ok() ? "" : pipe.error().display());
        dev->calls.clear();
        return std::move(pipe).value();
    }
};

std::vector<std::string> texts(const std::vector<log::Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.text);
    return out;
}

bool has_line(const std::vector<log::Record>& records, log::Level level, const std::string& text) {
    for (const auto& r : records)
        if (r.level == level && r.text == text) return true;
    return false;
}

// --- Preparation while opening: status, reset and polls --------------------

struct PrepareCase {
    const char* name;
    std::vector<std::variant<ptp::Bytes, HostError>> statuses;  // the last one repeats
    bool reset_fails;
    size_t status_requests;
    bool reset_sent;
    size_t pauses;
    std::vector<std::pair<log::Level, std::string>> lines;
};
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class UsbPipePrepare : public ::testing::TestWithParam<PrepareCase> {};

// Status 0x2001 is idle; a different code, a failure or a short answer leads to one reset and then
// polls. Opening succeeds in each case, even if the reset fails or the camera stays busy.
TEST_P(UsbPipePrepare, ResetsOnlyABusyCameraAndPollsUntilIdle) {
    const PrepareCase& c = GetParam();
    PipeFixture f;
    f.dev->statuses.assign(c.statuses.begin(), c.statuses.end());
    if (c.reset_fails) f.dev->reset_error = testing::stalled();
    log::Capture capture(log::Level::Debug);

    auto pipe = f.create();

    ASSERT_TRUE(pipe.ok()) << pipe.error().display();
    EXPECT_EQ(f.dev->count("control_in"), c.status_requests);
    // Request type, request, value, index, buffer size and time-out: the index is the interface
    // number, the first two are hexadecimal and the rest decimal.
    for (const auto& req : f.dev->calls_starting("control_in")) EXPECT_EQ(req, "control_in a1 67 0 0 20 2000");
    if (c.reset_sent) {
        EXPECT_EQ(f.dev->calls_starting("control_out"), std::vector<std::string>{"control_out 21 66 0 0 0 2000"});
        // Both bulk endpoints are cleared along with the reset. The fake fails each clear_halt, so
        // this also shows that such a failure does not stop opening.
        EXPECT_EQ(f.dev->calls_starting("clear_halt"), (std::vector<std::string>{"clear_halt 81", "clear_halt 02"}));
    } else {
        EXPECT_EQ(f.dev->count("control_out"), 0u);
        EXPECT_EQ(f.dev->count("clear_halt"), 0u);
    }
    EXPECT_EQ(f.clock.sleeps().size(), c.pauses);
    for (auto d : f.clock.sleeps()) EXPECT_EQ(d, milliseconds(100));
    auto records = capture.records(log::target::usb);
    for (const auto& [level, text] : c.lines)
        EXPECT_TRUE(has_line(records, level, text)) << text << "\nlogged:\n" << fmt::format("{}", fmt::join(texts(records), "\n"));
}

// For the third-poll case the first request reads 0x2019 and causes the reset; the polls read
// 0x2019, 0x2019 and 0x2001, which makes 4 requests and 2 pauses. A camera that is never idle
// takes 1 + 20 requests and 20 pauses, so the last poll is followed by a pause too. A failed first
// status followed by idle makes 2 requests and no pause, so polling starts without a delay.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbPipePrepare,
    ::testing::Values(
        PrepareCase{"idle_camera_gets_no_reset", {status_bytes(0x2001)}, false, 1, false, 0,
                    {{log::Level::Debug, "PTP device status: Some(2001)"}}},
        PrepareCase{"busy_camera_reset_then_idle_on_third_poll",
                    {status_bytes(0x2019), status_bytes(0x2019), status_bytes(0x2019), status_bytes(0x2001)},
                    false, 4, true, 2,
                    {{log::Level::Debug, "PTP device status: Some(2019)"},
                     {log::Level::Info, "camera not idle (Some(2019)); sending PTP device reset"}}},
        PrepareCase{"never_idle_still_opens_after_twenty_polls", {status_bytes(0x201E)}, false, 21, true, 20,
                    {{log::Level::Info, "camera not idle (Some(201E)); sending PTP device reset"}}},
        PrepareCase{"failed_status_counts_as_busy", {testing::io_failure(), status_bytes(0x2001)}, false, 2, true, 0,
                    {{log::Level::Debug, "Get Device Status failed: Io"},
                     {log::Level::Debug, "PTP device status: None"},
                     {log::Level::Info, "camera not idle (None); sending PTP device reset"}}},
        PrepareCase{"status_shorter_than_four_bytes_counts_as_none", {ptp::Bytes{0x04, 0x00, 0x01}, status_bytes(0x2001)},
                    false, 2, true, 0, {{log::Level::Debug, "PTP device status: None"}}},
        PrepareCase{"failed_reset_is_logged_and_opening_goes_on", {status_bytes(0x2019), status_bytes(0x2001)}, true,
                    2, true, 0, {{log::Level::Warn, "PTP device reset failed: Pipe"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbPipeStatus, ReadsTheLittleEndianCodeAfterTheLength) {
    PipeFixture f;
    UsbPipe pipe = f.opened();
    // Bytes 2 and 3 are 1E 20, read as 0x201E; the fifth byte is ignored.
    f.dev->statuses = {ptp::Bytes{0x04, 0x00, 0x1E, 0x20, 0xAA}};
    EXPECT_EQ(pipe.device_status(), std::optional<uint16_t>(0x201E));
    f.dev->statuses = {testing::timed_out()};
    EXPECT_EQ(pipe.device_status(), std::nullopt);
}

TEST(UsbPipeStatus, UsesTheClaimedInterfaceNumberAsIndex) {
    PipeFixture f;
    f.dev->config = {testing::ptp_interface(2)};
    ASSERT_TRUE(f.create(2).ok());
    EXPECT_EQ(f.dev->calls_starting("control_in").front(), "control_in a1 67 0 2 20 2000");
    EXPECT_EQ(f.dev->calls.front(), "claim 2");
}

// --- Draining stale bytes ---------------------------------------------------

TEST(UsbPipeDrain, DropsQueuedBytesAndStopsAtTheFirstTimeout) {
    PipeFixture f;
    // All 3072 bytes fit one 65536-byte read; the second read finds the queue empty and times out,
    // which ends the drain.
    f.dev->bulk_in.push_back(ptp::Bytes(3072, 0x55));
    log::Capture capture(log::Level::Info);
    ASSERT_TRUE(f.create().ok());
    EXPECT_EQ(f.dev->calls_starting("bulk_in"),
              (std::vector<std::string>{"bulk_in 81 65536 50", "bulk_in 81 65536 50"}));
    EXPECT_EQ(texts(capture.records(log::target::usb)),
              std::vector<std::string>{"discarded 3072 stale bytes from the camera"});
}

TEST(UsbPipeDrain, StopsAtAnEmptyReadAndLeavesLaterBytesForTheSession) {
    PipeFixture f;
    // Opening reads the 10 bytes, then the empty entry, and stops. The 5 bytes remain and are
    // given to the first read of the session.
    f.dev->bulk_in = {ptp::Bytes(10, 1), ptp::Bytes{}, ptp::Bytes(5, 2)};
    UsbPipe pipe = f.opened();
    std::vector<uint8_t> buf(512);
    auto n = pipe.read(buf, milliseconds(30000));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value(), 5u);
}

TEST(UsbPipeDrain, ACameraThatNeverStopsSendingDoesNotHangOpening) {
    PipeFixture f;
    // More entries than the limit of 1024 reads, so 76 stay queued. Reaching the limit logs one
    // warning and opening still succeeds.
    for (int i = 0; i < 1100; ++i) f.dev->bulk_in.push_back(ptp::Bytes(16, 0));
    log::Capture capture(log::Level::Warn);
    ASSERT_TRUE(f.create().ok());
    EXPECT_EQ(f.dev->count("bulk_in"), 1024u);
    EXPECT_EQ(capture.records(log::target::usb).size(), 1u);
}

// --- Failures while opening -------------------------------------------------

struct OpenFailureCase {
    const char* name;
    void (*setup)(FakeDevice&);
    std::string message;  // the Usb error's message
    // False only when the claim itself failed; then there is nothing to release.
    bool released;        // the claim was undone
};
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class UsbPipeOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

// Failure after the claim must release before the handle is closed, and the handle must be
// destroyed before create returns.
TEST_P(UsbPipeOpenFailure, FailsWithItsMessageAndUndoesWhatWasDone) {
    const OpenFailureCase& c = GetParam();
    PipeFixture f;
    c.setup(*f.dev);
    auto pipe = f.create();
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error(), Error::usb(c.message));
    EXPECT_EQ(f.dev->open_handles, 0);
    EXPECT_EQ(f.dev->calls.back(), "close");
    EXPECT_EQ(f.dev->count("release"), c.released ? 1u : 0u);
    EXPECT_EQ(f.dev->count("control_in"), 0u) << "no class request before the pipe stands";
}

// Three forms of message appear: a claim failure puts the host's text into a longer hint, with the
// errno only if it is not 0; missing descriptors or bulk endpoints give fixed text; an endpoint
// that cannot be opened gives the description, "Io (described)", not the name. An interrupt OUT
// endpoint at 0x02 does not count as bulk OUT: the transfer type decides, not the address.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbPipeOpenFailure,
    ::testing::Values(
        OpenFailureCase{"interface_held_by_another_program",
                        [](FakeDevice& d) {
                            d.claim_error = HostError{HostError::Kind::Other, "Busy", "Resource busy", 16};
                        },
                        "cannot claim the camera's USB interface (Resource busy (errno 16)). Is another program "
                        "(gphoto2, gvfs, Image Capture, the vendor utility) using it?",
                        false},
        OpenFailureCase{"claim_failure_without_errno",
                        [](FakeDevice& d) { d.claim_error = HostError{HostError::Kind::Other, "Access", "Denied", 0}; },
                        "cannot claim the camera's USB interface (Denied). Is another program (gphoto2, gvfs, Image "
                        "Capture, the vendor utility) using it?",
                        false},
        OpenFailureCase{"no_altsetting_descriptor", [](FakeDevice& d) { d.no_altsetting = true; },
                        "interface has no descriptor", true},
        OpenFailureCase{"only_a_bulk_in_endpoint",
                        [](FakeDevice& d) { d.config = {{0, 0, 6, {{0x81, 0x02, 512}, {0x83, 0x03, 8}}}}; },
                        "PTP interface lacks bulk endpoints", true},
        OpenFailureCase{"bulk_out_is_interrupt_out_only",
                        [](FakeDevice& d) { d.config = {{0, 0, 6, {{0x81, 0x02, 512}, {0x02, 0x03, 8}}}}; },
                        "PTP interface lacks bulk endpoints", true},
        OpenFailureCase{"bulk_out_endpoint_cannot_be_opened", [](FakeDevice& d) { d.endpoint_open_fails = {0x02}; },
                        "Io (described)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbPipeEndpoints, KeepsTheFirstOfEachKindAndIgnoresTheRest) {
    PipeFixture f;
    // Direction and transfer type choose the endpoint, and list order decides between equals: bulk
    // IN is 0x82 although 0x81 comes later, bulk OUT is 0x03 and interrupt IN is 0x85.
    f.dev->config = {{0, 0, 6,
                      {{0x01, 0x03, 8},     // interrupt OUT
                       {0x84, 0x01, 1023},  // isochronous IN
                       {0x82, 0x02, 64},    // first bulk IN
                       {0x81, 0x02, 512},   // second bulk IN
                       {0x03, 0x02, 64},    // first bulk OUT
                       {0x85, 0x03, 16},    // first interrupt IN
                       {0x86, 0x03, 8}}}};
    UsbPipe pipe = f.opened();
    EXPECT_EQ(pipe.max_packet_size(), 64u);
    EXPECT_EQ(pipe.vendor_id(), std::optional<uint16_t>(0x04A9));
    ASSERT_TRUE(pipe.write(ptp::Bytes(10), milliseconds(5000)).ok());
    (void)pipe.read_interrupt(milliseconds(0));
    // 10 bytes end in a short packet, so no zero-length packet follows; the interrupt length is 4
    // packets of 16.
    EXPECT_EQ(f.dev->calls, (std::vector<std::string>{"bulk_out 03 10 5000", "submit 85 64", "wait 0"}));
}

TEST(UsbPipeEndpoints, AnInterruptEndpointThatCannotBeOpenedOnlyLosesEvents) {
    PipeFixture f;
    // Unlike a bulk endpoint, whose failure stops opening, this one is treated as absent.
    f.dev->endpoint_open_fails = {0x83};
    UsbPipe pipe = f.opened();
    EXPECT_FALSE(pipe.has_interrupt_endpoint());
    auto event = pipe.read_interrupt(milliseconds(80));
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(event.value(), std::nullopt);
    EXPECT_EQ(f.dev->count("submit"), 0u);
    // The pipe sleeps for the time-out itself, so a caller that polls in a loop does not spin.
    EXPECT_EQ(f.clock.sleeps(), std::vector<kiravo::Clock::duration>{milliseconds(80)});
}

// --- Bulk transfers ---------------------------------------------------------

struct ZlpCase {
    const char* name;
    uint16_t packet;
    size_t bytes;
    bool zlp;
};
void PrintTo(const ZlpCase& c, std::ostream* os) { *os << c.name; }

class UsbPipeWrite : public ::testing::TestWithParam<ZlpCase> {};

// The receiver knows a transfer has ended when it gets a packet shorter than the maximum; data
// that fills its last packet needs an empty one to mark the end.
TEST_P(UsbPipeWrite, SendsAZeroLengthPacketOnlyAfterAFullLastPacket) {
    const ZlpCase& c = GetParam();
    PipeFixture f;
    f.dev->config = {testing::ptp_interface(0, c.packet)};
    UsbPipe pipe = f.opened();
    ASSERT_TRUE(pipe.write(ptp::Bytes(c.bytes, 0xAB), milliseconds(30000)).ok());
    std::vector<std::string> expected{fmt::format("bulk_out 02 {} 30000", c.bytes)};
    if (c.zlp) expected.push_back("bulk_out 02 0 30000");
    EXPECT_EQ(f.dev->calls, expected);
}

// 1024 over 512 leaves no remainder, so an empty packet follows; 500 already ends short. Two cases
// need care: 0 bytes also leaves no remainder but sends just one empty transfer, and a packet size
// of 0 must not be used as a divisor.
INSTANTIATE_TEST_SUITE_P(Cases, UsbPipeWrite,
                         ::testing::Values(ZlpCase{"exactly_one_packet", 512, 512, true},
                                           ZlpCase{"two_full_packets", 512, 1024, true},
                                           ZlpCase{"short_last_packet", 512, 500, false},
                                           ZlpCase{"empty_write", 512, 0, false},
                                           ZlpCase{"full_speed_packets", 64, 128, true},
                                           ZlpCase{"packet_size_zero", 0, 512, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    HostError failure;
    Error expected;
    // Only a stall halts the endpoint, and only then is clear_halt expected.
    bool clears_halt;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UsbPipeTransferFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UsbPipeTransferFailure, ReadMapsTheFailureAndClearsAStalledInEndpoint) {
    const FailureCase& c = GetParam();
    PipeFixture f;
    UsbPipe pipe = f.opened();
    // Queued after opened(), since the drain during opening would otherwise take it.
    f.dev->bulk_in.push_back(c.failure);
    std::vector<uint8_t> buf(512);
    auto got = pipe.read(buf, milliseconds(30000));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.expected);
    EXPECT_EQ(f.dev->calls_starting("clear_halt"),
              c.clears_halt ? std::vector<std::string>{"clear_halt 81"} : std::vector<std::string>{});
}

TEST_P(UsbPipeTransferFailure, WriteMapsTheFailureAndClearsAStalledOutEndpoint) {
    const FailureCase& c = GetParam();
    PipeFixture f;
    UsbPipe pipe = f.opened();
    f.dev->bulk_out.push_back(c.failure);
    auto sent = pipe.write(ptp::Bytes(12), milliseconds(5000));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.expected);
    EXPECT_EQ(f.dev->calls_starting("clear_halt"),
              c.clears_halt ? std::vector<std::string>{"clear_halt 02"} : std::vector<std::string>{});
}

// A time-out arrives from the host as Kind::Cancelled and becomes Error::timeout. An unclassified
// failure keeps just its name, "Io", while a failure to open an endpoint reports the description.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbPipeTransferFailure,
    ::testing::Values(FailureCase{"timeout", testing::timed_out(), Error::timeout("USB transfer timed out"), false},
                      FailureCase{"stall", testing::stalled(), Error::usb("endpoint stalled"), true},
                      FailureCase{"unplugged", testing::unplugged(), Error::disconnected(), false},
                      FailureCase{"other_carries_the_kind_name", testing::io_failure(), Error::usb("Io"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbPipeWrite, AFailedZeroLengthPacketFailsTheWrite) {
    PipeFixture f;
    UsbPipe pipe = f.opened();
    // The first entry lets the 512 data bytes through; the second hits the empty packet that
    // follows them.
    f.dev->bulk_out = {std::nullopt, testing::unplugged()};
    auto sent = pipe.write(ptp::Bytes(512), milliseconds(5000));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), Error::disconnected());
}

TEST(UsbPipeRead, GivesTheBytesReceivedAndZeroForAnEmptyPacket) {
    PipeFixture f;
    UsbPipe pipe = f.opened();
    f.dev->bulk_in = {ptp::Bytes{1, 2, 3}, ptp::Bytes{}};
    std::vector<uint8_t> buf(1024);
    auto first = pipe.read(buf, milliseconds(30000));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), 3u);
    EXPECT_EQ((std::vector<uint8_t>(buf.begin(), buf.begin() + 3)), (std::vector<uint8_t>{1, 2, 3}));
    // An empty packet is a successful read of 0 bytes, not a time-out, so callers must tell the
    // two apart.
    auto second = pipe.read(buf, milliseconds(30000));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), 0u);
    EXPECT_EQ(f.dev->calls_starting("bulk_in").front(), "bulk_in 81 1024 30000");
}

// --- Interrupt transfers ----------------------------------------------------

TEST(UsbPipeInterrupt, ATransferStaysPendingAcrossWaitsSoNoEventIsLost) {
    PipeFixture f;
    UsbPipe pipe = f.opened();
    auto first = pipe.read_interrupt(milliseconds(80));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), std::nullopt);
    f.dev->interrupts.push_back(ptp::Bytes{0x10, 0, 0, 0, 4, 0, 0x02, 0x40, 7, 0, 0, 0, 1, 0, 0, 0});
    auto second = pipe.read_interrupt(milliseconds(80));
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.value().has_value());
    EXPECT_EQ(second.value()->size(), 16u);
    // One submit for two waits: the first wait runs out but leaves the transfer in place, so an
    // event arriving between the calls is picked up by the second.
    EXPECT_EQ(f.dev->calls, (std::vector<std::string>{"submit 83 64", "wait 80", "wait 80"}));
    // The next wait needs a new transfer.
    (void)pipe.read_interrupt(milliseconds(5));
    EXPECT_EQ(f.dev->count("submit"), 2u);
}

TEST(UsbPipeInterrupt, AnUnpluggedCameraFailsAndOtherFailuresGiveNoEvent) {
    PipeFixture f;
    UsbPipe pipe = f.opened();
    // Created after opened(), so the debug lines of opening are not captured.
    log::Capture capture(log::Level::Debug);
    // A stall ends the first transfer with no event; the next call submits a second one, which
    // then reports the disconnect. That is why two submits are counted.
    f.dev->interrupts = {testing::stalled(), testing::unplugged()};
    auto stalled = pipe.read_interrupt(milliseconds(80));
    ASSERT_TRUE(stalled.ok());
    EXPECT_EQ(stalled.value(), std::nullopt);
    EXPECT_EQ(texts(capture.records(log::target::usb)), std::vector<std::string>{"interrupt transfer failed: Pipe"});
    auto unplugged = pipe.read_interrupt(milliseconds(80));
    ASSERT_FALSE(unplugged.ok());
    EXPECT_EQ(unplugged.error(), Error::disconnected());
    EXPECT_EQ(f.dev->count("submit"), 2u);
}

TEST(UsbPipeInterrupt, WithoutAnInterruptEndpointWaitsTheWholeTimeout) {
    PipeFixture f;
    f.dev->config = {{0, 0, 6, {{0x81, 0x02, 512}, {0x02, 0x02, 512}}}};
    UsbPipe pipe = f.opened();
    auto none = pipe.read_interrupt(milliseconds(250));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), std::nullopt);
    auto at_once = pipe.read_interrupt(milliseconds(0));
    ASSERT_TRUE(at_once.ok());
    EXPECT_EQ(f.clock.sleeps(), std::vector<kiravo::Clock::duration>{milliseconds(250)});
}

TEST(UsbPipeInterrupt, AFailedSubmitWaitsInsteadOfSpinning) {
    PipeFixture f;
    UsbPipe pipe = f.opened();
    // The failure comes back at once, so the pipe sleeps the 80 ms itself and gives no event; a
    // disconnect is returned as an error instead.
    f.dev->submit_error = testing::io_failure();
    auto none = pipe.read_interrupt(milliseconds(80));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), std::nullopt);
    EXPECT_EQ(f.clock.sleeps(), std::vector<kiravo::Clock::duration>{milliseconds(80)});
    f.dev->submit_error = testing::unplugged();
    auto gone = pipe.read_interrupt(milliseconds(80));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), Error::disconnected());
}

TEST(UsbPipeInterrupt, TransferLengthIs64BytesInWholePackets) {
    // The length is 64 rounded up to whole packets: 48 needs 2 packets, 96 bytes; 100 is already
    // over 64 and takes 1. A packet size of 0 falls back to 64 instead of being divided by. Whole
    // packets matter because a device packet larger than the space left would overflow the
    // transfer.
    const std::vector<std::pair<uint16_t, size_t>> cases{{8, 64}, {64, 64}, {0, 64}, {48, 96}, {100, 100}, {512, 512}};
    for (auto [packet, length] : cases) {
        SCOPED_TRACE(fmt::format("interrupt packet size {}", packet));
        PipeFixture f;
        f.dev->config = {testing::ptp_interface(0, 512, packet)};
        UsbPipe pipe = f.opened();
        (void)pipe.read_interrupt(milliseconds(0));
        EXPECT_EQ(f.dev->calls_starting("submit"), std::vector<std::string>{fmt::format("submit 83 {}", length)});
    }
}

// --- Closing ----------------------------------------------------------------

TEST(UsbPipeClose, CancelsAPendingInterruptTransferBeforeReleasingAndClosing) {
    PipeFixture f;
    {
        UsbPipe pipe = f.opened();
        (void)pipe.read_interrupt(milliseconds(10));
        EXPECT_TRUE(f.dev->interrupt_pending);
    }
    // "cancel" must come first: the transfer belongs to the claimed interface and uses the handle,
    // so both have to outlast it.
    EXPECT_EQ(f.dev->calls, (std::vector<std::string>{"submit 83 64", "wait 10", "cancel", "release 0", "close"}));
    EXPECT_EQ(f.dev->open_handles, 0);
}

TEST(UsbPipeClose, WithNothingPendingOnlyReleasesAndCloses) {
    PipeFixture f;
    // This event completes the transfer, so nothing is pending at the end and no "cancel" is
    // logged.
    f.dev->interrupts.push_back(ptp::Bytes(12));
    {
        UsbPipe pipe = f.opened();
        (void)pipe.read_interrupt(milliseconds(10));
        // Two pipe objects are destroyed here, but the log shows one release and one close, so the
        // moved-from pipe must give up its duty to clean up.
        UsbPipe moved = std::move(pipe);  // the transport keeps the pipe by value
    }
    EXPECT_EQ(f.dev->calls, (std::vector<std::string>{"submit 83 64", "wait 10", "release 0", "close"}));
}

TEST(UsbPipeClose, DestroyingTheTransportClosesTheDevice) {
    PipeFixture f;
    {
        // PtpUsb takes the pipe by value, so destroying the transport runs the same sequence:
        // cancel, release, close.
        TransportPtr transport = std::make_unique<PtpUsb<UsbPipe>>(f.opened());
        auto event = transport->poll_event(milliseconds(20));
        ASSERT_TRUE(event.ok());
        EXPECT_EQ(transport->usb_vendor_id(), std::optional<uint16_t>(0x04A9));
    }
    EXPECT_EQ(f.dev->calls, (std::vector<std::string>{"submit 83 64", "wait 20", "cancel", "release 0", "close"}));
}

TEST(UsbPipeTransport, RunsATransactionOverTheBulkEndpoints) {
    PipeFixture f;
    TransportPtr transport = std::make_unique<PtpUsb<UsbPipe>>(f.opened());
    // Queued after opened(), or the drain would discard it as stale.
    f.dev->bulk_in.push_back(ptp::container::encode_params(ptp::ContainerKind::Response, 0x2001, 0, {}));
    auto reply = transport->execute(ptp::Command{0x1002, {1}}, nullptr);
    ASSERT_TRUE(reply.ok()) << reply.error().display();
    EXPECT_EQ(reply->response.code, 0x2001);
    // The command is a 12-byte header and one 4-byte parameter, 16 bytes; this is no multiple of
    // 512, so no empty packet follows.
    EXPECT_EQ(f.dev->calls, (std::vector<std::string>{"bulk_out 02 16 5000", "bulk_in 81 1048576 30000"}));
}

}  // namespace
}  // namespace kiravo::transport::usb
