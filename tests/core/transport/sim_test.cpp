// The simulated cameras' device side: the byte pipe under the framing, the
// device tables, the session gate and the responder's answers, spoken to
// through the same PtpUsb framing and Ptp session real cameras get.
#include "sim_support.h"

#include "ptp/container.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;
using ptp::ContainerKind;
using transport::Brand;
using transport::DeviceDescriptor;

// Builds a command container as the host would send it: a 12-byte header with length, kind, code
// and transaction id, then four bytes for each parameter.
ptp::Bytes command(uint16_t op, uint32_t tid, std::vector<uint32_t> params = {}) {
    return ptp::container::encode_params(ContainerKind::Command, op, tid, params);
}

// One bulk read of at most `max` bytes.
Result<ptp::Bytes> read_once(SimPipe& pipe, size_t max) {
    // The buffer size is the most the pipe may deliver, and tests choose it to imitate different
    // hosts. The result is cut to what really arrived, so an empty list means a zero-length packet
    // while a failure is passed on as an error.
    ptp::Bytes buffer(max);
    KIRAVO_TRY(size_t n, pipe.read(buffer, 30000ms));
    buffer.resize(n);
    return buffer;
}

// Needs at least the 12 header bytes, so it is meant for the first read of a container and not for
// a later piece.
ptp::ContainerHeader header_of(const ptp::Bytes& container) { return ptp::container::read_header(container); }

// ---------------------------------------------------------------------------
// Discovery entry points

TEST(SimDevices, TheTwoCamerasCanonFirst) {
    // The vectors are compared element by element, so the order counts as well as the contents.
    std::vector<DeviceDescriptor> expected{
        {"sim:canon", "Simulated Canon EOS", true, Brand::Canon},
        {"sim:generic", "Simulated PTP camera", true, Brand::Generic},
    };
    EXPECT_EQ(transport::simulated_devices(), expected);
}

TEST(SimDevices, OpenByNameKnowsOnlyCanonAndGeneric) {
    auto canon = transport::open_simulator("canon");
    ASSERT_TRUE(canon.ok());
    // 0x04A9 is Canon's USB vendor id. The generic camera reports none at all, rather than 0.
    EXPECT_EQ((*canon)->usb_vendor_id(), std::optional<uint16_t>(0x04A9));
    auto generic = transport::open_simulator("generic");
    ASSERT_TRUE(generic.ok());
    EXPECT_EQ((*generic)->usb_vendor_id(), std::nullopt);

    // Names must match exactly: a capital letter, a trailing space or another brand is refused,
    // and the message repeats the name as it was given.
    for (const char* name : {"Canon", "", "nikon", "canon "}) {
        SCOPED_TRACE(name);
        auto refused = transport::open_simulator(std::string_view(name));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), Error::Kind::Other);
        EXPECT_EQ(refused.error().message(), fmt::format("unknown simulator '{}'", name));
    }
}

TEST(SimDevices, OpenByKindGivesAWorkingSession) {
    // Opening a session takes more than creating the transport, so this also proves that the
    // camera behind each kind answers. The vendor extension id, 11 for Canon and 6 for the generic
    // one, shows that the right camera was built.
    for (auto kind : {transport::SimKind::Canon, transport::SimKind::Generic}) {
        auto transport = transport::open_simulator(kind);
        ASSERT_TRUE(transport.ok());
        auto session = ptp::Ptp::open(std::move(transport).value());
        ASSERT_TRUE(session.ok()) << session.error().display();
        EXPECT_EQ(session->device_info().vendor_extension_id, kind == transport::SimKind::Canon ? 11u : 6u);
    }
}

// ---------------------------------------------------------------------------
// The byte pipe

TEST(SimPipe, ReportsPacketSizeAndVendor) {
    TestClock clock;
    EXPECT_EQ(SimPipe(true, clock).max_packet_size(), 512u);
    EXPECT_EQ(SimPipe(true, clock).vendor_id(), std::optional<uint16_t>(0x04A9));
    EXPECT_EQ(SimPipe(false, clock).vendor_id(), std::nullopt);
}

// One container a host must not send, with the exact error text expected for it.
struct BadContainer {
    const char* name;
    ptp::Bytes bytes;
    std::string message;
};

class SimPipeRefusesContainer : public ::testing::TestWithParam<BadContainer> {};

// Writes the bad bytes before anything else, then reads. The read has to time out, because a
// camera that also queued an answer would put later replies out of step with their commands.
TEST_P(SimPipeRefusesContainer, WithProtocolErrorAndNothingQueued) {
    TestClock clock;
    SimPipe pipe(false, clock);
    Status st = pipe.write(GetParam().bytes, 5000ms);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), Error::Kind::Protocol);
    EXPECT_EQ(st.error().message(), GetParam().message);
    auto nothing = read_once(pipe, 512);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().kind(), Error::Kind::Timeout);
}

// Overwrites the first four bytes, lowest byte first, and leaves everything else alone. The stated
// length can thus disagree with the real one: 8 is written as 08 00 00 00 in front of a container
// that is still 12 bytes or longer.
ptp::Bytes with_length(ptp::Bytes container, uint32_t length) {
    for (int i = 0; i < 4; ++i) container[i] = uint8_t(length >> (8 * i));
    return container;
}

// The rows fail at successive checks: too few bytes for a header, a stated length below the
// header's 12, a container kind only a camera may send, and a data container although no command
// is waiting for one.
INSTANTIATE_TEST_SUITE_P(
    Malformed, SimPipeRefusesContainer,
    ::testing::Values(
        BadContainer{"eight_bytes_are_no_header", ptp::Bytes(8, 0), "short container header (8 bytes)"},
        BadContainer{"length_below_header", with_length(command(0x1001, 1), 8), "invalid container length 8"},
        BadContainer{"event_from_host", ptp::container::encode(ContainerKind::Event, 0x4002, 0, {}),
                     "host sent container type 4"},
        BadContainer{"response_from_host", ptp::container::encode(ContainerKind::Response, 0x2001, 1, {}),
                     "host sent container type 3"},
        BadContainer{"data_without_waiting_command", ptp::container::encode(ContainerKind::Data, 0x1016, 1, u32s({1})),
                     "unexpected data phase"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimPipe, NothingQueuedFailsAtOnceWithTimeout) {
    TestClock clock;
    SimPipe pipe(true, clock);
    auto r = read_once(pipe, 1 << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Error::timeout("simulator has nothing to send"));
    // The read was given 30 seconds but must not wait for them. Answers are queued during write,
    // so an empty queue cannot fill up while a read is waiting.
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(SimPipe, AnswersQueueUpInOrderAndLongContainersSpanReads) {
    TestClock clock;
    SimPipe pipe(false, clock);
    // Both commands are written before anything is read. The device info needs no session, so it
    // may come before OpenSession.
    ASSERT_TRUE(pipe.write(command(0x1001, 7), 5000ms).ok());
    ASSERT_TRUE(pipe.write(command(0x1002, 8, {1}), 5000ms).ok());

    // The device-info data container, delivered 64 bytes at a time.
    ptp::Bytes data;
    // The header lies whole in the first 64 bytes, and its length field says how much more has to
    // be collected.
    auto first = read_once(pipe, 64);
    ASSERT_TRUE(first.ok());
    ptp::ContainerHeader h = header_of(*first);
    EXPECT_EQ(h.kind, uint16_t(ContainerKind::Data));
    EXPECT_EQ(h.transaction_id, 7u);
    data = *first;
    while (data.size() < h.length) {
        auto more = read_once(pipe, 64);
        ASSERT_TRUE(more.ok());
        // An empty piece would leave the size unchanged and the loop would never end, so it stops
        // the test.
        ASSERT_FALSE(more->empty());
        data.insert(data.end(), more->begin(), more->end());
    }
    // The pieces must add up exactly. A read that ran on into the response behind the data would
    // make the total too large.
    ASSERT_EQ(data.size(), h.length);
    // The data set starts after the 12 bytes of the container header.
    auto info = ptp::DeviceInfo::parse(ptp::ByteView(data).subspan(12));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->model, "Virtual PTP Camera");

    // Transaction 7 still owes its response after the data, and 8 has a response only. Although
    // each read offers 512 bytes, it returns one 12-byte container and does not join the two.
    for (uint32_t tid : {7u, 8u}) {
        auto response = read_once(pipe, 512);
        ASSERT_TRUE(response.ok());
        ASSERT_EQ(response->size(), 12u);
        EXPECT_EQ(header_of(*response).kind, uint16_t(ContainerKind::Response));
        EXPECT_EQ(header_of(*response).code, 0x2001);
        EXPECT_EQ(header_of(*response).transaction_id, tid);
    }
}

// A partial read of 500 bytes makes a data container of exactly 512 bytes.
class SimPipeZeroLengthPacket : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SimPipeZeroLengthPacket, FollowsAContainerThatFillsItsLastPacket) {
    const uint32_t count = GetParam();
    // The header adds 12 bytes, so counts of 500 and 1012 give containers of 512 and 1024 bytes,
    // which are one and two full packets.
    const size_t container = 12 + count;
    TestClock clock;
    SimPipe pipe(false, clock);
    // Opens a session and takes a picture so that there is an object to read. Both responses are
    // taken off the queue, or they would come out ahead of the data below.
    ASSERT_TRUE(pipe.write(command(0x1002, 0, {1}), 5000ms).ok());
    ASSERT_TRUE(pipe.write(command(0x100E, 1), 5000ms).ok());
    ASSERT_EQ(read_once(pipe, 512)->size(), 12u);
    ASSERT_EQ(read_once(pipe, 512)->size(), 12u);

    // Read by packets: the container, then the zero-length packet, then the response.
    ASSERT_TRUE(pipe.write(command(0x101B, 2, {0x1000, 0, count}), 5000ms).ok());
    size_t got = 0;
    while (got < container) {
        auto r = read_once(pipe, 512);
        ASSERT_TRUE(r.ok());
        // Every packet of the container is full, so its length alone does not tell a packet reader
        // that the transfer is over.
        ASSERT_EQ(r->size(), 512u);
        got += r->size();
    }
    // A zero-length packet is a successful read of 0 bytes. The same call on an empty queue would
    // be a timeout error.
    EXPECT_EQ(read_once(pipe, 512)->size(), 0u);
    auto response = read_once(pipe, 512);
    ASSERT_TRUE(response.ok());
    // The response is 16 bytes long because it carries one parameter, the number of bytes sent,
    // behind its header.
    EXPECT_EQ(response->size(), 16u);
    EXPECT_EQ(header_of(*response).code, 0x2001);

    // Read with 1 MiB: the short read already ends the transfer, the
    // zero-length packet goes with it.
    ASSERT_TRUE(pipe.write(command(0x101B, 3, {0x1000, 0, count}), 5000ms).ok());
    EXPECT_EQ(read_once(pipe, 1 << 20)->size(), container);
    response = read_once(pipe, 1 << 20);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->size(), 16u);
    EXPECT_EQ(header_of(*response).transaction_id, 3u);
    // Nothing may be left over. If the zero-length packet were still queued, this read would
    // succeed with 0 bytes.
    EXPECT_FALSE(read_once(pipe, 1 << 20).ok());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SimPipeZeroLengthPacket, ::testing::Values(500u, 1012u));

TEST(SimPipe, BytesBeyondTheStatedLengthAreIgnored) {
    TestClock clock;
    SimPipe pipe(false, clock);
    ASSERT_TRUE(pipe.write(command(0x1002, 0, {1}), 5000ms).ok());
    ASSERT_TRUE(pipe.write(command(0x100E, 1), 5000ms).ok());
    (void)read_once(pipe, 512);
    (void)read_once(pipe, 512);
    // The length says two parameters (handle, offset); the third, a count,
    // follows on the wire but is not part of the container.
    ptp::Bytes c = command(0x101B, 2, {0x1000, 0, 100});
    // The container is really 24 bytes long, a 12-byte header and three parameters. Stating 20
    // cuts off the count of 100 but leaves its bytes on the wire.
    ptp::Bytes cut = with_length(c, 20);
    ASSERT_TRUE(pipe.write(cut, 5000ms).ok());
    auto data = read_once(pipe, 1 << 20);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(header_of(*data).kind, uint16_t(ContainerKind::Data));
    // Without a count a partial read returns nothing, so only the header comes back. Had the
    // trailing bytes been used, this would be 112.
    EXPECT_EQ(data->size(), 12u);
}

TEST(SimPipe, InterruptWaitSleepsOutItsTimeoutWhenNoEventIsQueued) {
    TestClock clock;
    SimPipe pipe(false, clock);
    auto start = clock.now();
    auto r = pipe.read_interrupt(80ms);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    // The waiting happens on the test clock: it moves forward by exactly the timeout, in one
    // single sleep, and the test itself does not wait. Running out of time is no error here, just
    // no event.
    EXPECT_EQ(clock.now() - start, 80ms);
    EXPECT_EQ(clock.sleeps(), std::vector<Clock::duration>{80ms});
}

// ---------------------------------------------------------------------------
// Device tables and the session

TEST(SimSession, DeviceInfoOfTheCanonCamera) {
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    const ptp::DeviceInfo& d = link.ptp->device_info();
    EXPECT_EQ(d.standard_version, 100);
    EXPECT_EQ(d.vendor_extension_id, 11u);
    EXPECT_EQ(d.vendor_extension_version, 100);
    EXPECT_EQ(d.vendor_extension_desc, "");
    // The list is compared in its order. It also decides which operations are answered at all:
    // what is missing here, such as 0x100E, is refused with 0x2005.
    EXPECT_EQ(d.operations_supported,
              (std::vector<uint16_t>{0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x101B, 0x9110, 0x9114, 0x9115, 0x9116,
                                     0x9117, 0x911A, 0x910F, 0x9128, 0x9129, 0x9153}));
    // The Canon camera announces no standard events; its news waits as records until the host
    // fetches them with 0x9116.
    EXPECT_TRUE(d.events_supported.empty());
    EXPECT_EQ(d.device_properties_supported,
              (std::vector<uint16_t>{0xD101, 0xD102, 0xD103, 0xD104, 0xD105, 0xD109, 0xD111, 0xD11C, 0xD1B0}));
    EXPECT_EQ(d.capture_formats, std::vector<uint16_t>{0x3801});
    EXPECT_EQ(d.image_formats, (std::vector<uint16_t>{0x3801, 0xB108}));
    EXPECT_EQ(d.manufacturer, "Canon Inc.");
    EXPECT_EQ(d.model, "Canon EOS Virtual");
    EXPECT_EQ(d.device_version, "1.0.0");
    EXPECT_EQ(d.serial_number, "SIM-EOS-0001");
}

TEST(SimSession, DeviceInfoOfTheGenericCamera) {
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    const ptp::DeviceInfo& d = link.ptp->device_info();
    EXPECT_EQ(d.vendor_extension_id, 6u);
    EXPECT_EQ(d.operations_supported, (std::vector<uint16_t>{0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x101B, 0x100E,
                                                             0x1014, 0x1015, 0x1016}));
    // The three standard events are ObjectAdded, DevicePropChanged and CaptureComplete. The tests
    // see the first and last after a capture, and the middle one after a property is set.
    EXPECT_EQ(d.events_supported, (std::vector<uint16_t>{0x4002, 0x4006, 0x400D}));
    EXPECT_EQ(d.device_properties_supported,
              (std::vector<uint16_t>{0x5001, 0x5005, 0x5007, 0x500D, 0x500E, 0x500F, 0x5010}));
    EXPECT_EQ(d.image_formats, std::vector<uint16_t>{0x3801});
    EXPECT_EQ(d.manufacturer, "Kiravo");
    EXPECT_EQ(d.model, "Virtual PTP Camera");
    EXPECT_EQ(d.device_version, "1.0");
    EXPECT_EQ(d.serial_number, "SIM-0001");
}

TEST(SimSession, BeforeOpenSessionOnlyDeviceInfoIsAnswered) {
    TestClock clock;
    // The framing is used without a Ptp object, because Ptp::open would already open the session
    // this test has to do without.
    PtpUsb<SimPipe> usb(SimPipe(false, clock));
    auto info = usb.execute({0x1001, {}}, nullptr);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->response.code, 0x2001);
    EXPECT_FALSE(info->data.empty());
    // The exchange itself succeeds, so ok() is true. The refusal is in the response code, 0x2003
    // for a session that is not open.
    auto object = usb.execute({0x1009, {0x1000}}, nullptr);
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->response.code, 0x2003);
    EXPECT_TRUE(object->data.empty());
}

TEST(SimSession, SecondOpenSessionIsRefusedUntilClosed) {
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    // SimLink has already opened a session, so this is the second attempt. 0x201E is the standard
    // code for a session that is already open.
    EXPECT_EQ(link.raw(0x1002, {1}).response.code, 0x201E);
    EXPECT_EQ(link.raw(0x1003, {}).response.code, 0x2001);
    EXPECT_FALSE(link.camera().session_open);
    EXPECT_EQ(link.raw(0x1002, {1}).response.code, 0x2001);
    EXPECT_TRUE(link.camera().session_open);
}

TEST(SimSession, CloseSessionKeepsPropertiesAndPictures) {
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    // One property and one picture are put in place first. Closing and opening again must leave
    // both, as they belong to the camera and not to the session.
    ASSERT_TRUE(link.ptp->set_prop_value(0x5007, 0x0004, ptp::PropValue::from_uint(400)).ok());
    ASSERT_EQ(link.raw(0x100E, {}).response.code, 0x2001);
    ASSERT_EQ(link.raw(0x1003, {}).response.code, 0x2001);
    ASSERT_EQ(link.raw(0x1002, {1}).response.code, 0x2001);
    EXPECT_EQ(link.camera().props.at(0x5007).value, 400u);
    EXPECT_EQ(link.camera().objects.size(), 1u);
}

// One request the camera must turn down, with the response code it must give.
struct Refusal {
    const char* name;
    bool canon;
    // Lets a row test an operation without a session, although SimLink always tries to open one.
    bool close_session_first;
    uint16_t op;
    std::vector<uint32_t> params;
    // No value means that no data phase is sent. An empty list is different: the data phase takes
    // place but carries no bytes.
    std::optional<ptp::Bytes> data;
    uint16_t expected;
};

class SimRefuses : public ::testing::TestWithParam<Refusal> {};

// Sends one request and checks the answer, then the camera itself: a refusal must leave property
// values, both event queues and the stored objects as they were.
TEST_P(SimRefuses, WithTheCameraResponseAndNoData) {
    const Refusal& c = GetParam();
    SimLink link(c.canon);
    ASSERT_TRUE(link.ptp);
    if (c.close_session_first) {
        ASSERT_EQ(link.raw(0x1003, {}).response.code, 0x2001);
    }
    // This is a copy on purpose. A reference would change along with the camera, and the
    // comparison below could never fail.
    auto props_before = link.camera().props;
    auto reply = link.raw(c.op, c.params, c.data ? &*c.data : nullptr);
    EXPECT_EQ(reply.response.code, c.expected) << fmt::format("0x{:04x}", reply.response.code);
    EXPECT_TRUE(reply.data.empty());
    EXPECT_TRUE(reply.response.params.empty());
    // A refused request changes nothing and announces nothing.
    for (const auto& [code, prop] : props_before) EXPECT_EQ(link.camera().props.at(code).value, prop.value);
    EXPECT_TRUE(link.camera().events.empty());
    EXPECT_TRUE(link.camera().canon_events.empty());
    EXPECT_TRUE(link.camera().objects.empty());
}

// Two bytes, low byte first: 400 is 0x0190 and becomes 90 01.
ptp::Bytes u16_data(uint16_t v) { return ptp::Writer().u16(v).take(); }

// The checks have an order that the codes make visible: 0x2003 without a session, even for unknown
// operations, then 0x2005 for operations not listed, then 0x2009 or 0x200A for an unknown handle
// or property, and 0x201C for a value. The battery row sends 87, the value it already has, so
// being read-only is reason enough to refuse. A two-byte value for the four-byte 0x500D is too
// short.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimRefuses,
    ::testing::Values(
        // The session gate comes before the operation gate.
        Refusal{"generic_object_without_session", false, true, 0x1009, {0x1000}, {}, 0x2003},
        Refusal{"generic_capture_without_session", false, true, 0x100E, {}, {}, 0x2003},
        Refusal{"generic_unknown_op_without_session", false, true, 0x9999, {}, {}, 0x2003},
        Refusal{"canon_event_fetch_without_session", true, true, 0x9116, {}, {}, 0x2003},
        Refusal{"canon_release_without_session", true, true, 0x910F, {}, {}, 0x2003},
        // Operations the mode does not list.
        Refusal{"generic_canon_event_fetch", false, false, 0x9116, {}, {}, 0x2005},
        Refusal{"generic_canon_release", false, false, 0x910F, {}, {}, 0x2005},
        Refusal{"generic_canon_prop_set", false, false, 0x9110, {}, u32s({12, 0x5007, 400}), 0x2005},
        Refusal{"generic_unknown_op", false, false, 0x9999, {}, {}, 0x2005},
        Refusal{"generic_storage_ids", false, false, 0x1004, {}, {}, 0x2005},
        Refusal{"canon_initiate_capture", true, false, 0x100E, {}, {}, 0x2005},
        Refusal{"canon_prop_desc", true, false, 0x1014, {0xD101}, {}, 0x2005},
        Refusal{"canon_prop_value", true, false, 0x1015, {0xD101}, {}, 0x2005},
        Refusal{"canon_standard_prop_set", true, false, 0x1016, {0xD101}, u16_data(0x28), 0x2005},
        // Unknown handles and codes.
        Refusal{"generic_object_info_unknown_handle", false, false, 0x1008, {0x1000}, {}, 0x2009},
        Refusal{"generic_object_unknown_handle", false, false, 0x1009, {0x1000}, {}, 0x2009},
        Refusal{"generic_partial_unknown_handle", false, false, 0x101B, {0x1000, 0, 64}, {}, 0x2009},
        Refusal{"generic_object_info_without_handle", false, false, 0x1008, {}, {}, 0x2009},
        Refusal{"canon_object_unknown_handle", true, false, 0x1009, {0xFFFFFFFF}, {}, 0x2009},
        Refusal{"generic_desc_unknown_code", false, false, 0x1014, {0xD101}, {}, 0x200A},
        Refusal{"generic_value_unknown_code", false, false, 0x1015, {0x5003}, {}, 0x200A},
        Refusal{"generic_set_unknown_code", false, false, 0x1016, {0x5003}, u16_data(1), 0x200A},
        Refusal{"canon_set_unknown_code", true, false, 0x9110, {}, u32s({12, 0xD1FF, 1}), 0x200A},
        // Values the camera does not take.
        Refusal{"generic_aperture_not_in_list", false, false, 0x1016, {0x5007}, u16_data(500), 0x201C},
        Refusal{"generic_program_not_writable", false, false, 0x1016, {0x500E}, u16_data(1), 0x201C},
        Refusal{"generic_battery_not_writable", false, false, 0x1016, {0x5001}, ptp::Bytes{87}, 0x201C},
        Refusal{"generic_set_without_value_bytes", false, false, 0x1016, {0x5007}, ptp::Bytes{}, 0x201C},
        Refusal{"generic_set_value_cut_short", false, false, 0x1016, {0x500D}, u16_data(40), 0x201C},
        Refusal{"canon_mode_not_writable", true, false, 0x9110, {}, u32s({12, 0xD105, 3}), 0x201C},
        Refusal{"canon_aperture_not_in_list", true, false, 0x9110, {}, u32s({12, 0xD101, 0x29}), 0x201C},
        Refusal{"canon_battery_not_writable", true, false, 0x9110, {}, u32s({12, 0xD111, 3}), 0x201C},
        Refusal{"canon_prop_set_eight_bytes", true, false, 0x9110, {}, u32s({12, 0xD101}), 0x2002},
        Refusal{"canon_prop_set_empty", true, false, 0x9110, {}, ptp::Bytes{}, 0x2002},
        Refusal{"canon_viewfinder_before_live_view", true, false, 0x9153, {0x00200000}, {}, 0xA102}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimSession, GenericPropertyDescriptionsMatchTheTable) {
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    // The description carries type, access, current and factory value and the permitted values in
    // one reply. Apertures are f-numbers times 100, so 560 is f/5.6.
    auto aperture = link.ptp->get_prop_desc(0x5007);
    ASSERT_TRUE(aperture.ok());
    EXPECT_EQ(aperture->datatype, 0x0004);
    EXPECT_TRUE(aperture->writable);
    EXPECT_EQ(aperture->current, ptp::PropValue::from_uint(560));
    EXPECT_EQ(aperture->factory, ptp::PropValue::from_uint(560));
    EXPECT_EQ(aperture->allowed_values(), (std::vector<uint64_t>{280, 400, 560, 800, 1100, 1600, 2200}));

    auto bias = link.ptp->get_prop_desc(0x5010);
    ASSERT_TRUE(bias.ok());
    EXPECT_EQ(bias->datatype, 0x0003);
    ASSERT_NE(bias->form.enumeration(), nullptr);
    // Data type 0x0003 is a signed 16-bit number, so the entry has to be read back as -2000 and
    // not as 63536.
    EXPECT_EQ(bias->form.enumeration()->values.front(), ptp::PropValue::from_int(-2000));
    EXPECT_EQ(bias->form.enumeration()->values.size(), 13u);

    auto battery = link.ptp->get_prop_desc(0x5001);
    ASSERT_TRUE(battery.ok());
    EXPECT_EQ(battery->datatype, 0x0002);
    EXPECT_FALSE(battery->writable);
    EXPECT_EQ(battery->current, ptp::PropValue::from_uint(87));
    // The battery level has no form at all, whereas the mode below has a list with a single entry.
    // Both are read-only.
    EXPECT_TRUE(battery->form.is_none());

    auto mode = link.ptp->get_prop_desc(0x500E);
    ASSERT_TRUE(mode.ok());
    EXPECT_FALSE(mode->writable);
    EXPECT_EQ(mode->allowed_values(), std::vector<uint64_t>{1});

    // The code is taken from the low 16 bits of the parameter.
    EXPECT_EQ(link.raw(0x1014, {0xABCD500D}).response.code, 0x2001);
}

TEST(SimSession, SettingAGenericPropertyTakesEffectAndIsAnnounced) {
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    // Refused: the value stays and nothing is announced.
    Status refused = link.ptp->set_prop_value(0x5007, 0x0004, ptp::PropValue::from_uint(500));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), 0x201C);
    // Read back from the camera, so a value that was stored in spite of the refusal would be found
    // here.
    EXPECT_EQ(link.ptp->get_prop_desc(0x5007)->current, ptp::PropValue::from_uint(560));

    ASSERT_TRUE(link.ptp->set_prop_value(0x5007, 0x0004, ptp::PropValue::from_uint(400)).ok());
    // The plain value request returns the bare bytes without type or length, two of them for this
    // property.
    auto value = link.raw(0x1015, {0x5007});
    EXPECT_EQ(value.response.code, 0x2001);
    EXPECT_EQ(value.data, u16_data(400));
    EXPECT_EQ(link.ptp->get_prop_desc(0x5007)->current, ptp::PropValue::from_uint(400));

    // No waiting time is needed because the event was queued while the property was being set. It
    // names only the property; the host has to ask for the new value.
    auto event = link.ptp->transport().poll_event(0ms);
    ASSERT_TRUE(event.ok());
    ASSERT_TRUE(event->has_value());
    EXPECT_EQ(**event, (ptp::Response{0x4006, {0x5007}}));
    // The refused attempt came first, so an event from it would have been delivered above and the
    // real one would turn up here.
    auto none = link.ptp->transport().poll_event(10ms);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST(SimSession, NegativeCompensationIsAcceptedAsItsSignedPattern) {
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    // The value makes a full round trip: -667 is sent as the 16-bit pattern 0xFD65, must be found
    // in a list of signed values, and comes back negative.
    ASSERT_TRUE(link.ptp->set_prop_value(0x5010, 0x0003, ptp::PropValue::from_int(-667)).ok());
    EXPECT_EQ(link.ptp->get_prop_desc(0x5010)->current, ptp::PropValue::from_int(-667));
    EXPECT_EQ(link.raw(0x1015, {0x5010}).data, u16_data(uint16_t(-667)));
    // Inside the camera the number is sign-extended to 64 bits. Kept as 0xFD65 it would be taken
    // for +64869 and would match no entry in the list.
    EXPECT_EQ(link.camera().props.at(0x5010).value, uint64_t(int64_t(-667)));
}

TEST(SimSession, ACanonPropertySetAppendsOneValueRecord) {
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    ptp::Bytes data = u32s({12, 0xD101, 0x28});
    EXPECT_EQ(link.raw(0x9110, {}, &data).response.code, 0x2001);
    EXPECT_EQ(link.camera().props.at(0xD101).value, 0x28u);
    auto events = link.raw(0x9116, {});
    // The reply is one 16-byte value record and then the 8-byte terminator of size 8 and type 0. A
    // set does not send the list of permitted values again.
    EXPECT_EQ(events.data, u32s({16, 0xC189, 0xD101, 0x28, 8, 0}));
}

TEST(SimSession, LiveViewOutputTakesAnyValueAndGatesTheViewfinder) {
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    // The viewfinder is listed and the session is open, so the refusal here is 0xA102, a different
    // code from the one for an unknown operation.
    EXPECT_EQ(link.raw(0x9153, {0x00200000}).response.code, 0xA102);
    ptp::Bytes on = u32s({12, 0xD1B0, 2});
    EXPECT_EQ(link.raw(0x9110, {}, &on).response.code, 0x2001);
    EXPECT_EQ(link.raw(0x9153, {0x00200000}).response.code, 0x2001);
    // Writing 0 switches the output off again. The camera looks at the current value on each
    // request, so the very next frame is refused.
    ptp::Bytes off = u32s({12, 0xD1B0, 0});
    EXPECT_EQ(link.raw(0x9110, {}, &off).response.code, 0x2001);
    EXPECT_EQ(link.raw(0x9153, {0x00200000}).response.code, 0xA102);
}

TEST(SimSession, EventModeReportsEveryPropertyOnceInCodeOrder) {
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    // Off, or no parameter: nothing is reported.
    EXPECT_EQ(link.raw(0x9115, {0}).response.code, 0x2001);
    EXPECT_EQ(link.raw(0x9115, {}).response.code, 0x2001);
    EXPECT_TRUE(link.camera().canon_events.empty());

    // Switching the mode on queues the whole property table at once, so a host learns every
    // setting with its first fetch.
    EXPECT_EQ(link.raw(0x9115, {1}).response.code, 0x2001);
    ptp::Bytes records = link.raw(0x9116, {}).data;

    // What is kept of each record for the comparison: its kind, its property and how many values
    // it holds.
    struct Seen {
        uint32_t type, code;
        size_t count;
    };
    std::vector<Seen> seen;
    ptp::Reader r(records);
    while (r.remaining() >= 8) {
        uint32_t size = r.u32().value(), type = r.u32().value();
        // The terminator has no property code, so the loop has to leave before reading one.
        if (type == 0) {
            EXPECT_EQ(size, 8u);
            break;
        }
        uint32_t code = r.u32().value();
        // A value record holds exactly one value; the branch below replaces this for lists.
        size_t count = 1;
        if (type == 0xC18A) {
            EXPECT_EQ(r.u32().value(), 3u);
            count = r.u32().value();
            // A list record starts with five words, size, type, code, the constant 3 and the
            // count, which make the 20. Nine apertures therefore take 56 bytes.
            EXPECT_EQ(size, 20 + 4 * count);
            ASSERT_TRUE(r.skip(4 * count).ok());
        } else {
            EXPECT_EQ(size, 16u);
            ASSERT_TRUE(r.skip(4).ok());
        }
        seen.push_back({type, code, count});
    }
    // The terminator must be the last thing in the reply, with no bytes behind it.
    EXPECT_TRUE(r.at_end());

    // A property with a list has its list record directly before its value record, so a host knows
    // the choices before the current value. The last three properties have no list and appear
    // once.
    std::vector<std::tuple<uint32_t, uint32_t, size_t>> expected{
        {0xC18A, 0xD101, 9},  {0xC189, 0xD101, 1}, {0xC18A, 0xD102, 15}, {0xC189, 0xD102, 1}, {0xC18A, 0xD103, 11},
        {0xC189, 0xD103, 1},  {0xC18A, 0xD104, 13}, {0xC189, 0xD104, 1}, {0xC18A, 0xD105, 1},  {0xC189, 0xD105, 1},
        {0xC18A, 0xD109, 9},  {0xC189, 0xD109, 1}, {0xC189, 0xD111, 1},  {0xC189, 0xD11C, 1}, {0xC189, 0xD1B0, 1},
    };
    // Must stop the test on a mismatch, as the loop below uses one index for both lists.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].type, std::get<0>(expected[i]));
        EXPECT_EQ(seen[i].code, std::get<1>(expected[i]));
        EXPECT_EQ(seen[i].count, std::get<2>(expected[i]));
    }

    // The compensation list keeps the Canon byte codes; the value records
    // the defaults.
    EXPECT_EQ(u32_at(records, 0), 20u + 4 * 9);
    // Offset 20 is the first value after the five leading words of the first record, here the
    // first aperture code, 0x20.
    EXPECT_EQ(u32_at(records, 20), 0x20u);

    // The next fetch has only the terminator.
    EXPECT_EQ(link.raw(0x9116, {}).data, u32s({8, 0}));
}

TEST(SimSession, RemoteModeAndSetUpCallAreAcceptedAndDoNothing) {
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    EXPECT_EQ(link.raw(0x9114, {1}).response.code, 0x2001);
    // The values of the three parameters make no difference to the outcome: the call is accepted
    // and no record is queued.
    EXPECT_EQ(link.raw(0x911A, {0x0FFFFFF8, 0x1000, 1}).response.code, 0x2001);
    EXPECT_EQ(link.raw(0x9117, {0x4242}).response.code, 0x2001);  // a missing handle is no error
    // Checked after all three kinds of call, so a record queued by any of them would be found.
    EXPECT_TRUE(link.camera().canon_events.empty());
    EXPECT_EQ(link.raw(0x9114, {0}).response.code, 0x2001);
}

}  // namespace
}  // namespace kiravo::testing
