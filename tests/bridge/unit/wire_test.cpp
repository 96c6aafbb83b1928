// The wire encoding byte for byte, and the decoding failures.
#include "camera.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kiravo::bridge {
namespace {

using namespace wire;
using Bytes = std::vector<uint8_t>;

// Builds an event as it is posted: the action byte, then the record. Success is encoded as 0,
// which is why the expected event bytes below begin with 0.
Bytes item(const CameraEvent& event) {
    Encoder e(Action::Success);
    put(e, event);
    return std::move(e).take();
}

// The other fields keep their defaults, absent or empty, so a test sets just what it is about.
CameraEvent of_kind(CameraEventKind kind) {
    CameraEvent e;
    e.kind = kind;
    return e;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The length in four bytes (only short texts here), then the bytes. Made at
// its size: GCC 12 warns of a bogus out-of-bounds copy when a short vector
// grows by insert.
Bytes str(std::string_view s) {
    Bytes out(4 + s.size(), 0);
    // One length byte is enough up to 255; the other three stay zero from the construction. "ISO"
    // becomes 3, 0, 0, 0 and then its three letters.
    out[0] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), out.begin() + 4);
    return out;
}

// The encoding is held as a function, so it runs inside its test and not while the cases are being
// registered. PrintTo makes a failure show the case's name in place of a dump of its bytes.
struct Golden {
    const char* name;
    std::function<Bytes()> encode;
    Bytes expected;
    friend void PrintTo(const Golden& c, std::ostream* os) { *os << c.name; }
};

class WireGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(WireGolden, EncodesExactly) { EXPECT_EQ(GetParam().encode(), GetParam().expected); }

const Bytes empty_event_tail = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // message..live_view, all absent

// An event is laid out as action (1 byte), kind (4, low byte first), message flag, camera flag,
// property count (4), photo flag, frame flag, turns flag and live_view. With nothing present that
// is 1 + 4 + 1 + 1 + 4 + 1 + 1 + 1 + 1 = 15 bytes, as in capture_started. A present field puts its
// content straight after its flag and pushes the rest back.
INSTANTIATE_TEST_SUITE_P(
    Records, WireGolden,
    ::testing::Values(
        Golden{"live_view_changed_on",
               [] {
                   auto e = of_kind(CameraEventKind::liveViewChanged);
                   // live_view is a plain bool without a presence flag: its one byte, the last of
                   // the record, turns from 0 to 1.
                   e.live_view = true;
                   return item(e);
               },
               {0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        Golden{"capture_started", [] { return item(of_kind(CameraEventKind::captureStarted)); },
               {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        Golden{"downloading_with_name",
               [] {
                   auto e = of_kind(CameraEventKind::downloading);
                   e.message = "IMG_0001.CR3";
                   return item(e);
               },
               cat({{0, 3, 0, 0, 0, 1}, str("IMG_0001.CR3"), {0, 0, 0, 0, 0, 0, 0, 0, 0}})},
        Golden{"live_view_frame_with_turns",
               [] {
                   auto e = of_kind(CameraEventKind::liveViewFrame);
                   // The frame is written as flag 1, length 3, 0, 0, 0 and its three bytes. The
                   // turns after it take two bytes, flag 1 and value 1, where absent turns take a
                   // single 0.
                   e.frame = Bytes{0xFF, 0xD8, 0xFF};
                   e.turns = 1;
                   return item(e);
               },
               {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0xFF, 0xD8, 0xFF, 1, 1, 0}},
        Golden{"live_view_frame_without_turns",
               [] {
                   auto e = of_kind(CameraEventKind::liveViewFrame);
                   e.frame = Bytes{0xAA};
                   return item(e);
               },
               {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0xAA, 0, 0}},
        Golden{"disconnected_after_normal_end", [] { return item(of_kind(CameraEventKind::disconnected)); },
               {0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        Golden{"connected_camera",
               [] {
                   auto e = of_kind(CameraEventKind::connected);
                   // The four texts go out in the order of the fields, then the bool as {1}. The
                   // eight zeros that follow are the property count (4), the photo, frame and
                   // turns flags, and live_view.
                   e.camera = ConnectedCamera{"Canon", "EOS R5", "12", "Canon", true};
                   return item(e);
               },
               cat({{0, 0, 0, 0, 0, 0, 1}, str("Canon"), str("EOS R5"), str("12"), str("Canon"), {1},
                    {0, 0, 0, 0, 0, 0, 0, 0}})},
        Golden{"saved_photo",
               [] {
                   auto e = of_kind(CameraEventKind::saved);
                   // Each byte of this number differs, so a wrong byte order or a cut to 32 bits
                   // would show. It is sent as 8, 7, 6, down to 1.
                   e.photo = SavedPhotoInfo{"/p/a.cr3", "A.CR3", 0x0102030405060708ull, 41};
                   return item(e);
               },
               cat({{0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, str("/p/a.cr3"), str("A.CR3"),
                    {8, 7, 6, 5, 4, 3, 2, 1}, {41, 0, 0, 0, 0, 0, 0, 0}, {0, 0}, {0, 0, 0}})},
        Golden{"photo_kept_after_a_full_disk",
               [] {
                   auto e = of_kind(CameraEventKind::saved);
                   // With the optional text and the bool set, the photo ends in flag 1, "full" and
                   // 1. In saved_photo the same two fields are just {0, 0}.
                   e.photo = SavedPhotoInfo{"/k/a.jpg", "A.JPG", 3, 2, String("full"), true};
                   return item(e);
               },
               cat({{0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, str("/k/a.jpg"), str("A.JPG"),
                    {3, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0}, {1}, str("full"), {1}, {0, 0, 0}})},
        Golden{"property_info_with_all_bits_set",
               [] {
                   // The value -1 fills eight bytes with 0xFF, for the current option and again in
                   // the list. The list's count, 2, comes before its options, and the writable
                   // flag closes the record.
                   return encode(CameraPropertyInfo{PropertyKind::iso, "ISO", {-1, "Auto"},
                                                    {{-1, "Auto"}, {100, "100"}}, true});
               },
               cat({{2, 0, 0, 0}, str("ISO"), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, str("Auto"),
                    {2, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, str("Auto"),
                    {100, 0, 0, 0, 0, 0, 0, 0}, str("100"), {1}})},
        Golden{"camera_device",
               [] { return encode(CameraDevice{"sim:canon", "Simulated Canon EOS", "Canon", true}); },
               cat({str("sim:canon"), str("Simulated Canon EOS"), str("Canon"), {1}})},
        Golden{"empty_list_string_and_absent_optional",
               [] {
                   // An Encoder made without an action starts empty, so the result is the fields
                   // alone: a list count of 0 (4 bytes), a text length of 0 (4 bytes) and an
                   // absent flag (1 byte), nine zeros in all.
                   Encoder e;
                   put(e, List<String>{});
                   put(e, String{});
                   put(e, Optional<Bytes>{});
                   return std::move(e).take();
               },
               {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        Golden{"list_of_paths", [] { return encode(List<String>{"a", "bc"}); },
               cat({{2, 0, 0, 0}, str("a"), str("bc")})},
        Golden{"preview_bytes_present", [] { return encode(Optional<Bytes>(Bytes{1, 2})); },
               {1, 2, 0, 0, 0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireRoundTrip, EveryFieldOfAnEventComesBack) {
    CameraEvent e = of_kind(CameraEventKind::properties);
    // The accented letter takes two bytes in UTF-8, so the text has four characters but a length
    // of 5. Counting characters would break the fields after it.
    e.message = "é ok";
    e.camera = ConnectedCamera{"M", "X", "", "Sony", false};
    e.properties = {CameraPropertyInfo{PropertyKind::battery, "Battery", {75, "75%"}, {}, false}};
    e.photo = SavedPhotoInfo{"p", "f", 9};
    e.frame = Bytes{1, 2, 3};
    e.turns = 3;
    e.live_view = true;
    EXPECT_EQ(decode<CameraEvent>(encode(e)), e);
}

// A message is sized before it is encoded: the same bytes as encoding into
// a growing buffer, in one buffer of exactly that size.
TEST(WireMessage, IsTheEncodingInOneBufferOfItsSize) {
    // The optional fields of the event are all present, and one property has options while the
    // other has none, so the size has to be right for nested lists and texts too.
    CameraEvent full = of_kind(CameraEventKind::properties);
    full.message = "é ok";
    full.camera = ConnectedCamera{"M", "X", "", "Sony", false};
    full.properties = {CameraPropertyInfo{PropertyKind::battery, "Battery", {75, "75%"}, {}, false},
                       CameraPropertyInfo{PropertyKind::iso, "ISO", {-1, "Auto"}, {{-1, "Auto"}, {100, "100"}}, true}};
    full.photo = SavedPhotoInfo{"p", "f", 9};
    full.frame = Bytes(1000, 0xAB);
    full.turns = 3;
    full.live_view = true;
    CameraEvent frame = of_kind(CameraEventKind::liveViewFrame);
    frame.frame = Bytes(300000, 0xCD);
    for (const CameraEvent& e : {of_kind(CameraEventKind::captureStarted), full, frame}) {
        SCOPED_TRACE(CameraEventKind_names[static_cast<size_t>(e.kind)]);
        const Bytes m = message(Action::Success, e);
        EXPECT_EQ(m, item(e));
        // Equal capacity and size mean that the buffer did not grow by steps, which would normally
        // leave room to spare.
        EXPECT_EQ(m.capacity(), m.size());
        // encoded_size counts the record without the action byte: for captureStarted 14, in a
        // message of 15.
        EXPECT_EQ(encoded_size(e) + 1, m.size());
    }
}

TEST(WireArguments, DecodeInWireOrder) {
    // Kind 5 in four bytes, then -2 as a 64-bit number: 0xFE followed by seven bytes of 0xFF.
    Bytes bytes = cat({{5, 0, 0, 0}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    Decoder d(bytes);
    set_property_args a;
    get(d, a);
    d.expect_end(bytes.size());
    EXPECT_EQ(a.kind, PropertyKind::exposureMode);
    EXPECT_EQ(a.value, -2);

    // The number is wider than 32 bits on purpose: 0x2A in the low half and 1 in the high half
    // make 0x10000002A. A decoder that read four bytes would return 0x2A and leave four over for
    // expect_end to find.
    Bytes sink = cat({str("/out"), str("{seq}"), {0x2A, 0, 0, 0, 1, 0, 0, 0}});
    Decoder d2(sink);
    update_output_args u;
    get(d2, u);
    d2.expect_end(sink.size());
    EXPECT_EQ(u.output_dir, "/out");
    EXPECT_EQ(u.name_template, "{seq}");
    EXPECT_EQ(u.numbered_after, 0x10000002Aull);
}

struct Failure {
    const char* name;
    Bytes bytes;
    std::function<void(Decoder&)> read;
    std::string text;  // the start of the panic text
    friend void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }
};

class WireDecodeFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(WireDecodeFailures, Panic) {
    const Failure& f = GetParam();
    Decoder d(f.bytes);
    try {
        // The panic may come from the read or from expect_end; in leftover_bytes the bool reads
        // well and the second byte is what fails. ADD_FAILURE records its failure without
        // throwing, so the handler below does not see it.
        f.read(d);
        d.expect_end(f.bytes.size());
        ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
        // The expected text is compared as a prefix, so a case may leave out the part of the
        // message it does not care about.
        EXPECT_EQ(p.message().substr(0, f.text.size()), f.text);
    }
}

// Wraps the get overload for T in one common signature, so a table row can name the type it
// decodes.
template <class T>
std::function<void(Decoder&)> reads() {
    return [](Decoder& d) {
        T v{};
        get(d, v);
    };
}

// Some inputs sit right at a limit. C3 28 is a two-byte lead without its continuation byte, and ED
// A0 80 would be U+D800, a surrogate, which UTF-8 excludes. The kinds run from 0 to 6, so 7 and -1
// lie just outside. The huge count is 2147483647: it is accepted as a count, and decoding stops at
// the first missing element, at byte 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireDecodeFailures,
    ::testing::Values(
        Failure{"short_buffer", {1, 0, 0}, reads<int32_t>(), "cannot read 4 bytes at byte 0"},
        Failure{"negative_length", {0xFF, 0xFF, 0xFF, 0xFF}, reads<String>(), "negative String length -1"},
        Failure{"negative_list_count", {0xFE, 0xFF, 0xFF, 0xFF}, reads<List<CameraDevice>>(), "negative list length"},
        Failure{"invalid_utf8", {2, 0, 0, 0, 0xC3, 0x28}, reads<String>(), "the String at byte 0 is not valid UTF-8"},
        Failure{"surrogate_in_utf8", {3, 0, 0, 0, 0xED, 0xA0, 0x80}, reads<String>(), "the String at byte 0"},
        Failure{"bad_port_text", cat({str("12a")}), reads<StreamSink>(), "the event-stream port \"12a\""},
        Failure{"sign_only_port", cat({str("+")}), reads<StreamSink>(), "the event-stream port"},
        Failure{"leftover_bytes", {1, 7}, reads<bool>(),
                "the arguments were read up to byte 1 but their data length is 2"},
        Failure{"kind_seven", {7, 0, 0, 0}, reads<PropertyKind>(),
                "internal error: entered unreachable code: Invalid variant for PropertyKind: 7"},
        Failure{"kind_minus_one", {0xFF, 0xFF, 0xFF, 0xFF}, reads<PropertyKind>(),
                "internal error: entered unreachable code: Invalid variant for PropertyKind: -1"},
        Failure{"huge_list_count", {0xFF, 0xFF, 0xFF, 0x7F}, reads<List<String>>(), "cannot read 4 bytes at byte 4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WirePorts, ParseSignedDecimalOnly) {
    EXPECT_EQ(parse_port("+123"), 123);
    EXPECT_EQ(parse_port("-5"), -5);
    EXPECT_EQ(parse_port("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_port("-9223372036854775808"), INT64_MIN);
    // One past the largest int64_t: the result is no port, neither wrapped nor clamped to the
    // limit.
    EXPECT_EQ(parse_port("9223372036854775808"), std::nullopt);
    // Leading space is refused, although strtoll would skip it.
    EXPECT_EQ(parse_port(" 1"), std::nullopt);
    EXPECT_EQ(parse_port(""), std::nullopt);
    EXPECT_EQ(parse_port("0x10"), std::nullopt);
}

TEST(WireText, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split because b is a hex digit: written together, \xFFb would be read as one
    // escape.
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // a cut sequence is one replacement
    EXPECT_EQ(lossy_utf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x93\xB7"));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));  // overlong
}

TEST(WireConversions, PropertyInfoFromTheDriversProperty) {
    // The driver keeps values as unsigned 64-bit numbers and the wire sends signed ones. The bits
    // are kept, so UINT64_MAX arrives as -1.
    drivers::CameraProperty p{drivers::PropKind::ExposureCompensation, UINT64_MAX, "+1",
                              {{UINT64_MAX, "+1"}, {0, "0"}}, true};
    auto info = property_info(p);
    EXPECT_EQ(info.kind, PropertyKind::exposureCompensation);
    EXPECT_EQ(info.name, "Exposure comp.");
    EXPECT_EQ(info.current, (PropertyOption{-1, "+1"}));
    ASSERT_EQ(info.options.size(), 2u);
    EXPECT_EQ(info.options[0].value, -1);
    EXPECT_TRUE(info.writable);

    // A writable property with nothing to choose from is sent read-only.
    p.options.clear();
    EXPECT_FALSE(property_info(p).writable);

    const char* names[] = {"Aperture", "Shutter", "ISO", "Exposure comp.", "White balance", "Mode", "Battery"};
    // The kind crosses the wire as a number, so the driver's enum and the wire's must agree value
    // for value: 2 is ISO in both. Reordering one of them alone fails here.
    for (int k = 0; k < 7; ++k) {
        p.kind = static_cast<drivers::PropKind>(k);
        EXPECT_EQ(property_info(p).name, names[k]);
        EXPECT_EQ(static_cast<int>(property_info(p).kind), k);
    }
}

TEST(WireConversions, CameraDeviceFromTheDescriptor) {
    // The brand turns into its display text, and the bool moves from third place in the descriptor
    // to last in the wire record.
    transport::DeviceDescriptor d{"usb:04b0:0428:#0", "Nikon Z 6", false, transport::Brand::Nikon};
    EXPECT_EQ(camera_device(d), (CameraDevice{"usb:04b0:0428:#0", "Nikon Z 6", "Nikon", false}));
    d.brand = transport::Brand::Generic;
    EXPECT_EQ(camera_device(d).brand, "Generic PTP");
}

TEST(WireCalls, TableIsNumberedAlphabetically) {
    // A call's id is its index plus one: init_app at index 4 is dispatched as 5. A new name shifts
    // the ids of all names after it, which the count and the samples at the start, middle and end
    // are there to catch.
    ASSERT_EQ(std::size(calls), 13u);
    EXPECT_EQ(calls[0].name, "capture");
    EXPECT_EQ(calls[4].name, "init_app");
    EXPECT_EQ(calls[12].name, "update_output");
}

}  // namespace
}  // namespace kiravo::bridge

namespace kiravo::bridge {
namespace {

TEST(EventConversion, EachSessionEventBecomesItsKind) {
    using wire::CameraEventKind;
    // A path may hold bytes that are not UTF-8, but a wire text may not, so 0xFF is replaced by EF
    // BF BD.
    auto saved = camera_event(event::Saved{std::filesystem::path("/shoot/a\xFF.cr3"), "A.CR3", 42, 7});
    EXPECT_EQ(saved.kind, CameraEventKind::saved);
    EXPECT_EQ(saved.photo, (wire::SavedPhotoInfo{"/shoot/a\xEF\xBF\xBD.cr3", "A.CR3", 42, 7}));
    auto kept = camera_event(event::Saved{"/state/a.jpg", "A.JPG", 4, 8, "No space left on device", true});
    EXPECT_EQ(kept.photo, (wire::SavedPhotoInfo{"/state/a.jpg", "A.JPG", 4, 8, "No space left on device", true}));

    auto normal_end = camera_event(event::Disconnected{});
    EXPECT_EQ(normal_end.kind, CameraEventKind::disconnected);
    EXPECT_FALSE(normal_end.message.has_value());  // absent, not an empty text
    EXPECT_EQ(camera_event(event::Disconnected{"camera disconnected"}).message, "camera disconnected");

    // The maker's own text, "Canon Inc.", and the brand taken from the enum, "Canon", are separate
    // fields and both are sent.
    auto connected = camera_event(event::Connected{"Canon Inc.", "EOS R5", "0123", true, transport::Brand::Canon});
    EXPECT_EQ(connected.camera, (wire::ConnectedCamera{"Canon Inc.", "EOS R5", "0123", "Canon", true}));

    // The driver calls this property writable but lists no options, so the event has to carry it
    // as read-only, by the same rule as property_info.
    auto props =
        camera_event(event::Properties{{drivers::CameraProperty{drivers::PropKind::Iso, 100, "100", {}, true}}});
    ASSERT_EQ(props.properties.size(), 1u);
    EXPECT_FALSE(props.properties[0].writable);

    EXPECT_EQ(camera_event(event::Downloading{"object 0000002a"}).message, "object 0000002a");
    EXPECT_EQ(camera_event(event::Error{"timed out: x"}).kind, CameraEventKind::error);
    // Compared as a whole record, so a field set by mistake would fail too.
    EXPECT_EQ(camera_event(event::CaptureStarted{}), of_kind(CameraEventKind::captureStarted));
    auto lv = camera_event(event::LiveViewChanged{true});
    EXPECT_TRUE(lv.live_view);
}

TEST(EventConversion, LiveViewFrameIsMovedNotCopied) {
    ptp::Bytes jpeg(100000, 0xAB);
    // Taken before the move. Finding the same address in the event afterwards shows that the
    // allocation itself was handed on, since a copy would live elsewhere.
    const uint8_t* bytes = jpeg.data();
    auto e = camera_event(event::LiveViewFrame{std::move(jpeg), std::nullopt});
    ASSERT_TRUE(e.frame.has_value());
    EXPECT_EQ(e.frame->data(), bytes);
    EXPECT_FALSE(e.turns.has_value());
}

// The frame the session hands over is copied once, into its message: the
// message's buffer is allocated at its final size, so no field after the
// frame grows (and copies) it again.
TEST(EventConversion, ALiveViewFrameIsCopiedOnceIntoItsMessage) {
    ptp::Bytes jpeg(512 * 1024, 0xAB);
    const Bytes m = encode_event(event::LiveViewFrame{std::move(jpeg), 1});
    EXPECT_EQ(m.capacity(), m.size());
    // Skips the action byte: decode expects the record alone.
    const CameraEvent back = decode<CameraEvent>(std::span<const uint8_t>(m).subspan(1));
    ASSERT_TRUE(back.frame.has_value());
    EXPECT_EQ(back.frame->size(), 512u * 1024);
    EXPECT_EQ(back.turns, std::optional<uint8_t>(1));
}

}  // namespace
}  // namespace kiravo::bridge
