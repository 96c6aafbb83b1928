/*
 * Tests what the camera drivers share: the table of standard properties, the reading and setting
 * of those properties, the standard download, and the defaults a driver inherits. A scripted
 * camera is loaded with device info, property descriptions and answers, and the tests then look at
 * the results, the commands it received and the log. StdProps keeps the descriptions it has read,
 * and a later set depends on them for the data type, so a read has to come before a set. A
 * download tries GetObject first and falls back to chunks when that fails and a usable size is
 * known.
 */
#include "drivers/driver.h"

#include "drivers/labels.h"
#include "log.h"
#include "scripted_camera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kiravo::drivers {
namespace {

using ptp::PropValue;
using testing::ScriptedCamera;
using testing::ScriptedReply;
using testing::reply;
using testing::enum_desc;
using ::testing::ElementsAre;
namespace dt = ptp::datatype;

// Values of signed properties are built with i and all others with u, so that a negative number
// keeps its sign in the description.
PropValue u(uint64_t v) { return PropValue::from_uint(v); }
PropValue i(int64_t v) { return PropValue::from_int(v); }

TEST(PropKind, DisplayTexts) {
    EXPECT_EQ(prop_kind_text(PropKind::Aperture), "Aperture");
    EXPECT_EQ(prop_kind_text(PropKind::ShutterSpeed), "Shutter");
    EXPECT_EQ(prop_kind_text(PropKind::Iso), "ISO");
    EXPECT_EQ(prop_kind_text(PropKind::ExposureCompensation), "Exposure comp.");
    EXPECT_EQ(prop_kind_text(PropKind::WhiteBalance), "White balance");
    EXPECT_EQ(prop_kind_text(PropKind::ExposureMode), "Mode");
    EXPECT_EQ(prop_kind_text(PropKind::Battery), "Battery");
}

TEST(StandardPropertyTable, RowsInOrder) {
    // The row order matters to callers, because StdProps::read asks for the properties and returns
    // them in this order.
    std::vector<std::pair<uint16_t, PropKind>> rows;
    for (const auto& row : standard_property_table()) rows.emplace_back(row.code, row.kind);
    EXPECT_THAT(rows, ElementsAre(std::pair{uint16_t(0x500E), PropKind::ExposureMode},
                                  std::pair{uint16_t(0x500D), PropKind::ShutterSpeed},
                                  std::pair{uint16_t(0x5007), PropKind::Aperture},
                                  std::pair{uint16_t(0x500F), PropKind::Iso},
                                  std::pair{uint16_t(0x5010), PropKind::ExposureCompensation},
                                  std::pair{uint16_t(0x5005), PropKind::WhiteBalance},
                                  std::pair{uint16_t(0x5001), PropKind::Battery}));
    // The label functions take raw protocol values: 40 is in units of 0.1 ms, so 10000 / 40 gives
    // 1/250, while 280 is hundredths of an f-number and -1000 is thousandths of a stop.
    const auto& t = standard_property_table();
    EXPECT_EQ(t[0].label(u(2)), "P");
    EXPECT_EQ(t[1].label(u(40)), "1/250");
    EXPECT_EQ(t[2].label(u(280)), "f/2.8");
    EXPECT_EQ(t[3].label(u(400)), "400");
    EXPECT_EQ(t[4].label(i(-1000)), "-1");
    EXPECT_EQ(t[5].label(u(4)), "Daylight");
    EXPECT_EQ(t[6].label(u(80)), "80%");
}

TEST(IsSignedType, OnlyTheSignedIntegerTypes) {
    // These types decide whether a value is read and sent with a sign. Int128 belongs to the other
    // group despite its name.
    for (uint16_t t : {dt::Int8, dt::Int16, dt::Int32, dt::Int64}) EXPECT_TRUE(is_signed_type(t)) << t;
    for (uint16_t t : {dt::UInt8, dt::UInt16, dt::UInt32, dt::UInt64, dt::Int128, dt::UInt128, dt::Str,
                       uint16_t(0x4003)})
        EXPECT_FALSE(is_signed_type(t)) << t;
}

// GoogleTest builds a new fixture for each test, so StdProps starts without stored descriptions
// and nothing carries over from one test to the next.
class StdPropsTest : public ::testing::Test {
protected:
    ScriptedCamera camera;
    StdProps props;
};

TEST_F(StdPropsTest, ReadsListedRowsInTableOrderAndSkipsFailures) {
    // Listed in another order than the table; 0x500D is listed but its
    // description fails, 0x5005 is described but not listed.
    camera.info.device_properties_supported = {0x5001, 0x5007, 0x500D, 0x500E};
    camera.add_desc(enum_desc(0x500E, dt::UInt16, u(3), {u(1), u(2), u(3), u(4)}));
    camera.add_desc(enum_desc(0x5007, dt::UInt16, u(280), {u(280), u(400), u(1100)}));
    // The battery is described by hand because it has a range instead of a list. The range from 0
    // to 100 in steps of 25 must be expanded into five options, both ends included.
    ptp::DevicePropDesc battery;
    battery.code = 0x5001;
    battery.datatype = dt::UInt8;
    battery.current = u(75);
    battery.form.v = ptp::PropForm::Range{u(0), u(100), u(25)};
    camera.add_desc(battery);
    camera.add_desc(enum_desc(0x5005, dt::UInt16, u(2), {u(2)}));
    auto& ptp = camera.open();

    log::Capture capture(log::Level::Debug);
    auto read = props.read(ptp, standard_property_table());

    ASSERT_EQ(read.size(), 3u);
    // Equality covers the kind, raw value, label, options and the writable flag, and the options
    // keep the order in which the camera listed them.
    EXPECT_EQ(read[0], (CameraProperty{PropKind::ExposureMode, 3, "A",
                                       {{1, "M"}, {2, "P"}, {3, "A"}, {4, "S"}}, true}));
    EXPECT_EQ(read[1], (CameraProperty{PropKind::Aperture, 280, "f/2.8",
                                       {{280, "f/2.8"}, {400, "f/4"}, {1100, "f/11"}}, true}));
    EXPECT_EQ(read[2], (CameraProperty{PropKind::Battery, 75, "75%",
                                       {{0, "0%"}, {25, "25%"}, {50, "50%"}, {75, "75%"}, {100, "100%"}}, false}));

    // 0x500D shows up among the requests but not in the result: a failed description costs only
    // its own row, and the rows after it are still read.
    std::vector<uint32_t> asked;
    for (const auto& c : camera.commands(ptp::op::GetDevicePropDesc)) asked.push_back(c.params.at(0));
    EXPECT_THAT(asked, ElementsAre(0x500E, 0x500D, 0x5007, 0x5001));  // never the unlisted 0x5005
    EXPECT_THAT(capture.records(log::target::drivers),
                ElementsAre(log::Record{log::Level::Debug, std::string(log::target::drivers),
                                        "prop 0x500d: camera answered \"Device property not supported\" (0x200a) "
                                        "to operation 0x1014"}));
    // Only a description that arrived is kept. The null for the shutter speed is what later makes
    // setting it unsupported.
    EXPECT_NE(props.description(PropKind::Battery), nullptr);
    EXPECT_EQ(props.description(PropKind::ShutterSpeed), nullptr);
}

TEST_F(StdPropsTest, StringCurrentValueReadsAsZeroWithItsLabel) {
    camera.info.device_properties_supported = {0x500F};
    ptp::DevicePropDesc iso;
    iso.code = 0x500F;
    iso.datatype = dt::Str;
    // The text cannot serve as a number, so the value falls back to 0 and the label is made from
    // that 0. This is why the test expects "Auto" and not "400".
    iso.factory = iso.current = PropValue::from_str("ISO 400");
    camera.add_desc(iso);
    auto read = props.read(camera.open(), standard_property_table());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].value, 0u);
    EXPECT_EQ(read[0].label, "Auto");
    // The description has neither a list nor a range, which gives an empty option list and not an
    // error.
    EXPECT_TRUE(read[0].options.empty());
}

TEST_F(StdPropsTest, NegativeValuesOfSignedPropertyAreLabelledAndSentSigned) {
    camera.info.device_properties_supported = {0x5010};
    camera.add_desc(enum_desc(0x5010, dt::Int16, i(0), {i(-1000), i(-333), i(0), i(667)}));
    camera.script->on(ptp::op::SetDevicePropValue, ScriptedReply{});
    auto& ptp = camera.open();

    auto read = props.read(ptp, standard_property_table());
    ASSERT_EQ(read.size(), 1u);
    // Values travel as uint64_t even for signed properties, so a negative one appears
    // sign-extended: -1000 becomes 0xFFFFFFFFFFFFFC18. The same form is used in the options and in
    // set, which lets a caller hand an option's value straight back.
    const uint64_t minus_1000 = uint64_t(int64_t(-1000));
    EXPECT_THAT(read[0].options, ElementsAre(PropOption{minus_1000, "-1"}, PropOption{uint64_t(int64_t(-333)), "-0.3"},
                                             PropOption{0, "0"}, PropOption{667, "+0.7"}));

    ASSERT_TRUE(props.set(ptp, PropKind::ExposureCompensation, minus_1000).ok());
    // One command was the description request made by the read, the other is the set. Commands
    // sent while opening the session are not in this list.
    ASSERT_EQ(camera.script->sent.size(), 2u);
    const auto& sent = camera.script->sent.back();
    EXPECT_EQ(sent.command, (ptp::Command{ptp::op::SetDevicePropValue, {0x5010}}));
    // The value is cut to the 16 bits of the described type and sent with the low byte first, so
    // 0xFC18 goes out as 18 FC.
    EXPECT_EQ(sent.data_out, (ptp::Bytes{0x18, 0xFC}));  // -1000 as INT16
}

TEST_F(StdPropsTest, SetBeforeReadIsUnsupportedAndSendsNothing) {
    auto& ptp = camera.open();
    // Without a stored description the data type is unknown, so set has to give up before it talks
    // to the camera.
    auto status = props.set(ptp, PropKind::Battery, 50);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().is(Error::Kind::Unsupported));
    EXPECT_EQ(status.error().display(), "not supported: Battery on this camera");
    EXPECT_TRUE(camera.script->sent.empty());
}

TEST_F(StdPropsTest, SetFailures) {
    struct Case {
        const char* name;
        // An answer is either a camera response or a transport error, so one table covers both
        // ways of failing.
        testing::TransportScript::Answer answer;
        Error::Kind kind;
        const char* display;
    };
    // Only the refusal of a value is reworded, with the property's name in it, and its kind
    // becomes Other. Other failures keep their kind and text so that callers can still tell a busy
    // camera from a lost one.
    const Case cases[] = {
        {"RefusedValueNamesTheKind", reply(ptp::rc::InvalidDevicePropValue), Error::Kind::Other,
         "ISO cannot be set to that value in the current mode"},
        {"OtherResponseUnchanged", reply(ptp::rc::DeviceBusy), Error::Kind::Ptp,
         "camera answered \"Device busy\" (0x2019) to operation 0x1016"},
        {"TransportErrorUnchanged", Error::disconnected(), Error::Kind::Disconnected, "camera disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A camera and StdProps for each case keep the scripted answers and the sent commands of
        // one case out of the next.
        ScriptedCamera cam;
        cam.info.device_properties_supported = {0x500F};
        cam.add_desc(enum_desc(0x500F, dt::UInt16, u(100), {u(100), u(200)}));
        cam.script->on(ptp::op::SetDevicePropValue, c.answer);
        auto& ptp = cam.open();
        StdProps p;
        (void)p.read(ptp, standard_property_table());
        auto status = p.set(ptp, PropKind::Iso, 200);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().kind(), c.kind);
        EXPECT_EQ(status.error().display(), c.display);
        // The value went out as UINT16 in all three cases, which shows that the failure came back
        // from the camera or transport and not from a check made beforehand.
        EXPECT_EQ(cam.script->sent.back().data_out, (ptp::Bytes{200, 0}));
    }
}

// The newest description decides the data type a value is sent with.
TEST_F(StdPropsTest, RereadReplacesTheStoredDescription) {
    camera.info.device_properties_supported = {0x500F};
    camera.add_desc(enum_desc(0x500F, dt::UInt16, u(100), {u(100)}));
    camera.script->on(ptp::op::SetDevicePropValue, ScriptedReply{});
    auto& ptp = camera.open();
    (void)props.read(ptp, standard_property_table());
    // The new description has the same code but a wider type, and only another read makes StdProps
    // notice it.
    camera.add_desc(enum_desc(0x500F, dt::UInt32, u(100), {u(100)}));
    (void)props.read(ptp, standard_property_table());
    ASSERT_TRUE(props.set(ptp, PropKind::Iso, 6400).ok());
    // 6400 is 0x1900, sent as four bytes with the lowest first because the type is now UINT32. The
    // value is not in the described list {100}, yet it is sent: set leaves it to the camera to
    // accept or refuse a value.
    EXPECT_EQ(camera.script->sent.back().data_out, (ptp::Bytes{0x00, 0x19, 0, 0}));
}

TEST(ExtensionForFormat, ByFormatAndBrand) {
    struct Case {
        std::optional<uint16_t> format;
        Brand brand;
        const char* expected;
    };
    // Some formats name a file type only together with the brand: 0xB101 is arw for Sony and crw
    // for Canon and Generic, and 0x3000 is nef only for Nikon. Whatever cannot be named gets bin,
    // including an object without a format.
    const Case cases[] = {
        {0x3801, Brand::Generic, "jpg"}, {0x380D, Brand::Canon, "tif"}, {0xB101, Brand::Sony, "arw"},
        {0xB101, Brand::Canon, "crw"},   {0xB101, Brand::Generic, "crw"}, {0xB103, Brand::Canon, "cr2"},
        {0xB108, Brand::Canon, "cr3"},   {0x3000, Brand::Nikon, "nef"}, {0x3000, Brand::Sony, "bin"},
        {0x3000, Brand::Generic, "bin"}, {0x3802, Brand::Nikon, "bin"}, {std::nullopt, Brand::Nikon, "bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.format ? *c.format : 0) << " brand " << int(c.brand));
        EXPECT_EQ(extension_for_format(c.format, c.brand), c.expected);
    }
}

ptp::Bytes object_bytes(size_t n) {
    ptp::Bytes b(n);
    // Multiplying by 7 alone would repeat every 256 bytes, and a misplaced chunk would go
    // unnoticed. The k / 251 term shifts the pattern: byte 0 is 0, but byte 4194304, the first of
    // the second chunk, is 16710 modulo 256 = 70.
    for (size_t k = 0; k < n; ++k) b[k] = uint8_t(k * 7 + k / 251);
    return b;
}

// The encoded form of this info is what the scripted GetObjectInfo returns. An empty file name
// stands for a camera that gives none.
ptp::ObjectInfo object_info(std::string filename, uint16_t format, uint32_t size) {
    ptp::ObjectInfo info;
    info.storage_id = 0x00010001;
    info.object_format = format;
    info.compressed_size = size;
    info.filename = std::move(filename);
    return info;
}

TEST(DownloadStandard, FileName) {
    struct Case {
        const char* name;
        uint32_t handle;
        const char* announced_name;  // null: none announced
        std::optional<uint16_t> announced_format;
        std::optional<ptp::ObjectInfo> info;  // none: GetObjectInfo fails
        Brand brand;
        const char* expected;
    };
    // The cases fix an order of preference: a non-empty announced name, then a non-empty name from
    // GetObjectInfo, then a name built from the handle. The built name has eight upper-case hex
    // digits, so 0x1A gives IMG_0000001A. Its extension comes from the announced format, then from
    // the info's format, and is bin if both are absent.
    const std::vector<Case> cases = {
        {"HandleAndAnnouncedFormatWithoutInfo", 0x1A, nullptr, 0xB103, std::nullopt, Brand::Generic,
         "IMG_0000001A.cr2"},
        {"AnnouncedNameWins", 5, "IMG_0001.JPG", 0x3801, object_info("OTHER.JPG", 0x3801, 3), Brand::Generic,
         "IMG_0001.JPG"},
        {"EmptyAnnouncedNameFallsToInfo", 5, "", std::nullopt, object_info("DSC_0042.NEF", 0x3000, 3), Brand::Nikon,
         "DSC_0042.NEF"},
        {"InfoFormatWhenNotAnnounced", 0xABCDEF01, nullptr, std::nullopt, object_info("", 0x3000, 3), Brand::Nikon,
         "IMG_ABCDEF01.nef"},
        {"AnnouncedFormatBeatsInfoFormat", 2, nullptr, 0x3801, object_info("", 0xB103, 3), Brand::Canon,
         "IMG_00000002.jpg"},
        {"NothingKnownIsBin", 2, nullptr, std::nullopt, std::nullopt, Brand::Sony, "IMG_00000002.bin"},
        {"CanonBrandNamesB101Crw", 3, nullptr, 0xB101, std::nullopt, Brand::Canon, "IMG_00000003.crw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera camera;
        if (c.info) {
            camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::OK, c.info->encode()));
        } else {
            // A failing GetObjectInfo must not end the download, since it only helps to find a
            // name and a size.
            camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::InvalidObjectHandle));
        }
        camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, {1, 2, 3}));
        NewObject object;
        object.handle = c.handle;
        if (c.announced_name) object.name = c.announced_name;
        object.format = c.announced_format;
        auto got = download_standard(camera.open(), object, c.brand);
        ASSERT_TRUE(got.ok()) << got.error().display();
        EXPECT_EQ(got->name, c.expected);
        EXPECT_EQ(got->data, (ptp::Bytes{1, 2, 3}));
        EXPECT_EQ(camera.commands(ptp::op::GetObject).at(0).params, std::vector<uint32_t>{c.handle});
    }
}

// When GetObject fails the object is fetched in chunks, but only with a size
// that fits GetPartialObject's 32-bit offsets.
TEST(DownloadStandard, ChunkedRetryAfterGetObjectFails) {
    // Larger than two chunks, so this size needs several requests, while the cases of 1000 and
    // 3000 bytes need just one.
    const uint32_t ten_mb = 10'000'000;
    struct Case {
        const char* name;
        std::optional<uint64_t> announced;
        std::optional<uint32_t> info_size;  // none: GetObjectInfo fails
        std::optional<uint32_t> fetched;    // the size fetched in chunks; none: no retry
    };
    // An announced size is final even when it cannot be used: 0 and 2^32 both end the attempt
    // although the info offers ten_mb. The info's size counts only when none was announced.
    const Case cases[] = {
        {"AnnouncedSizeFetchedInChunks", ten_mb, std::nullopt, ten_mb},
        {"AnnouncedSizeBeatsInfoSize", 1000, 5000, 1000},
        {"AnnouncedZeroGivesUp", 0, ten_mb, std::nullopt},
        {"AnnouncedAboveU32GivesUp", uint64_t(1) << 32, ten_mb, std::nullopt},
        {"InfoSizeWhenNotAnnounced", std::nullopt, 3000, 3000},
        {"InfoSizeZeroGivesUp", std::nullopt, 0, std::nullopt},
        {"NoSizeAndNoInfoGivesUp", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera camera;
        if (c.info_size) {
            camera.script->on(ptp::op::GetObjectInfo,
                              reply(ptp::rc::OK, object_info("A.JPG", 0x3801, *c.info_size).encode()));
        } else {
            camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::GeneralError));
        }
        camera.script->on(ptp::op::GetObject, reply(ptp::rc::GeneralError));
        // Cases without a retry still have 16 bytes to serve, so a retry made by mistake would
        // find data and show up in the checks below.
        camera.serve_partial(object_bytes(c.fetched.value_or(16)));

        log::Capture capture(log::Level::Info);
        auto got = download_standard(camera.open(), NewObject{7, std::nullopt, c.announced, 0x3801}, Brand::Generic);
        auto partial = camera.commands(ptp::op::GetPartialObject);
        if (!c.fetched) {
            ASSERT_FALSE(got.ok());
            // With no usable size the caller gets the original GetObject failure, and nothing is
            // logged because no retry took place.
            EXPECT_EQ(got.error().display(), "camera answered \"General error\" (0x2002) to operation 0x1009");
            EXPECT_TRUE(partial.empty());
            EXPECT_TRUE(capture.records(log::target::drivers).empty());
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().display();
        EXPECT_EQ(got->data, object_bytes(*c.fetched));
        ASSERT_FALSE(partial.empty());
        // The parameters are the handle, the offset and the length. The length never exceeds what
        // is left, so an object of 1000 bytes is asked for with 1000 and not with a full chunk.
        EXPECT_EQ(partial[0].params, (std::vector<uint32_t>{7, 0, std::min<uint32_t>(*c.fetched, ptp::kChunkSize)}));
        // The retry hides the first failure from the caller, so this one Info record is where its
        // cause can still be seen.
        EXPECT_THAT(capture.records(log::target::drivers),
                    ElementsAre(log::Record{log::Level::Info, std::string(log::target::drivers),
                                            "GetObject failed (camera answered \"General error\" (0x2002) to "
                                            "operation 0x1009); retrying with partial transfers"}));
    }
}

// The largest size a u32 holds is still fetched in chunks; when that fails
// too, the second failure is returned and the first dropped.
TEST(DownloadStandard, FailedRetryReturnsTheSecondFailure) {
    ScriptedCamera camera;
    camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::GeneralError));
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::GeneralError));
    camera.script->on(ptp::op::GetPartialObject, reply(0x2007));
    // 0xFFFFFFFF is the last size accepted for the retry; one more, as in the table above, ends
    // the attempt without it.
    auto got = download_standard(camera.open(), NewObject{7, std::nullopt, 0xFFFFFFFFu, 0x3801}, Brand::Generic);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(), "camera answered \"Incomplete transfer\" (0x2007) to operation 0x101b");
    auto partial = camera.commands(ptp::op::GetPartialObject);
    // A failed chunk stops the transfer at once: it is not repeated and no further chunk is
    // requested.
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].params, (std::vector<uint32_t>{7, 0, ptp::kChunkSize}));
}

TEST(DownloadStandard, TenMegabytesComeInThreeChunks) {
    ScriptedCamera camera;
    camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::GeneralError));
    // A transport time-out leads to the chunked retry just as an error response from the camera
    // does.
    camera.script->on(ptp::op::GetObject, Error::timeout("bulk read"));
    camera.serve_partial(object_bytes(10'000'000));
    auto got = download_standard(camera.open(), NewObject{9, "BIG.CR3", 10'000'000, 0xB108}, Brand::Canon);
    ASSERT_TRUE(got.ok()) << got.error().display();
    EXPECT_EQ(got->name, "BIG.CR3");
    EXPECT_EQ(got->data.size(), 10'000'000u);
    std::vector<std::vector<uint32_t>> params;
    for (const auto& c : camera.commands(ptp::op::GetPartialObject)) params.push_back(c.params);
    // Each offset is the sum of the lengths before it. The last request asks for the remainder,
    // 10000000 - 2 * 4194304 = 1611392.
    EXPECT_THAT(params, ElementsAre(std::vector<uint32_t>{9, 0, 4194304}, std::vector<uint32_t>{9, 4194304, 4194304},
                                    std::vector<uint32_t>{9, 8388608, 1611392}));
}

// Overrides no more than a driver must supply, so everything else called on it comes from the base
// class. The brand is Sony because 0xB101 then becomes arw, which would not happen with Generic or
// Canon.
class DefaultsDriver final : public Driver {
public:
    Brand vendor() const override { return Brand::Sony; }
    Result<std::vector<CameraProperty>> properties(ptp::Ptp&) override { return std::vector<CameraProperty>{}; }
    Status set_property(ptp::Ptp&, PropKind, uint64_t) override { return {}; }
    Status capture(ptp::Ptp&) override { return {}; }
    Result<std::vector<DriverEvent>> poll(ptp::Ptp&, milliseconds) override { return std::vector<DriverEvent>{}; }
};

// What a driver gets for the operations it leaves out.
TEST(DriverDefaults, BehaveAsTheInterfaceSays) {
    ScriptedCamera camera;
    camera.script->on(ptp::op::GetObjectInfo, reply(ptp::rc::GeneralError));
    camera.script->on(ptp::op::GetObject, reply(ptp::rc::OK, {9}));
    auto& ptp = camera.open();
    DefaultsDriver driver;
    // These calls all return without sending a command, so a driver without live view or setup can
    // be used like any other.
    EXPECT_TRUE(driver.init(ptp).ok());
    EXPECT_FALSE(driver.supports_live_view(ptp));
    auto start = driver.start_live_view(ptp);
    ASSERT_FALSE(start.ok());
    EXPECT_EQ(start.error().display(), "not supported: live view");
    EXPECT_TRUE(driver.stop_live_view(ptp).ok());
    auto frame = driver.live_view_frame(ptp);
    ASSERT_TRUE(frame.ok());
    // No frame is a success without a value, not an error, so a caller can tell "nothing to show"
    // from a failed transfer.
    EXPECT_FALSE(frame->has_value());
    EXPECT_FALSE(driver.live_view_turns().has_value());
    driver.shutdown(ptp);
    EXPECT_TRUE(camera.script->sent.empty());

    // The default download names by the driver's own brand.
    auto got = driver.download(ptp, NewObject{1, std::nullopt, std::nullopt, 0xB101});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), (Downloaded{"IMG_00000001.arw", {9}}));
}

}  // namespace
}  // namespace kiravo::drivers
