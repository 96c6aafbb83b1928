/*
 * Simulates a camera whose pictures and Canon event records are worked out from one property
 * table, chosen at construction. A capture turns the current exposure and white-balance values
 * into a scene, draws and encodes it, and stores the JPEG under a new handle. The Canon capture
 * and the property reports append binary records to the same byte queue, so the order of calls is
 * the order in that queue. Nothing derived from the properties is cached, so a changed value shows
 * in the next picture.
 */
#include "transport/sim_camera.h"

#include "ptp/canon_eos.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace kiravo::transport {

namespace {

using namespace ptp::datatype;
namespace eos = ptp::eos;

// A signed value in the table, held as its sign-extended 64-bit pattern.
constexpr uint64_t s(int64_t v) { return uint64_t(v); }

ptp::DeviceInfo canon_info() {
    ptp::DeviceInfo d;
    d.standard_version = 100;
    d.vendor_extension_id = 11;
    d.vendor_extension_version = 100;
    d.functional_mode = 0;
    d.operations_supported = {0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x101B, 0x9110, 0x9114,
                              0x9115, 0x9116, 0x9117, 0x911A, 0x910F, 0x9128, 0x9129, 0x9153};
    d.capture_formats = {sim::kFormatJpeg};
    d.image_formats = {sim::kFormatJpeg, 0xB108};
    d.manufacturer = "Canon Inc.";
    d.model = "Canon EOS Virtual";
    d.device_version = "1.0.0";
    d.serial_number = "SIM-EOS-0001";
    return d;
}

// Lists the standard capture operation 0x100E and the property operations 0x1014 to 0x1016, where
// the Canon list has 0x91xx codes. The supported properties are left to the constructor.
ptp::DeviceInfo generic_info() {
    ptp::DeviceInfo d;
    d.standard_version = 100;
    d.vendor_extension_id = 6;
    d.vendor_extension_version = 100;
    d.functional_mode = 0;
    d.operations_supported = {0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x101B, 0x100E, 0x1014, 0x1015, 0x1016};
    d.events_supported = {0x4002, 0x4006, 0x400D};
    d.capture_formats = {sim::kFormatJpeg};
    d.image_formats = {sim::kFormatJpeg};
    d.manufacturer = "Kiravo";
    d.model = "Virtual PTP Camera";
    d.device_version = "1.0";
    d.serial_number = "SIM-0001";
    return d;
}

// Raw values are the Canon codes: aperture and shutter in 1/8 EV steps (x3
// and x5 standing for the thirds), ISO 0x48 = 100 and 8 codes per stop,
// compensation as a signed byte in 1/8 EV.
std::map<uint16_t, SimProp> canon_props() {
    // Each row holds the allowed list, current value, data type and writable flag. Aperture 0x30
    // is 48, (48 - 8) / 8 = 5 stops above f/1, so about f/5.6. Shutter 0x70 is 112, 14 whole stops
    // in the code, which scene() turns into 2^(5 - 12) = 1/128 s.
    return {
        {eos::prop::ExposureMode, {{0x03}, 0x03, UInt32, false}},
        {eos::prop::Aperture, {{0x20, 0x28, 0x2D, 0x30, 0x35, 0x38, 0x40, 0x48, 0x50}, 0x30, UInt32, true}},
        {eos::prop::ShutterSpeed,
         {{0x50, 0x58, 0x60, 0x68, 0x6B, 0x6D, 0x70, 0x73, 0x75, 0x78, 0x80, 0x88, 0x90, 0x98, 0xA0}, 0x70, UInt32, true}},
        {eos::prop::Iso, {{0x00, 0x48, 0x4B, 0x4D, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80}, 0x48, UInt32, true}},
        {eos::prop::ExposureCompensation,
         {{0xF0, 0xF3, 0xF5, 0xF8, 0xFB, 0xFD, 0x00, 0x03, 0x05, 0x08, 0x0B, 0x0D, 0x10}, 0x00, UInt32, true}},
        {eos::prop::WhiteBalance, {{0, 23, 1, 8, 2, 3, 4, 5, 9}, 0, UInt32, true}},
        {eos::prop::Battery, {{}, 3, UInt32, false}},
        {eos::prop::HostMode, {{}, 2, UInt32, true}},
        {eos::prop::LiveViewOutput, {{}, 1, UInt32, true}},
    };
}

// F-number in hundredths, exposure time in units of 0.0001 s, bias in
// thousandths of a stop.
std::map<uint16_t, SimProp> generic_props() {
    // The starting values 560, 80 and 100 mean f/5.6, 0.008 s and ISO 100, which give a gain of
    // about 1. Negative biases go through s() so that numeric() can read them back as signed.
    return {
        {0x500E, {{1}, 1, UInt16, false}},
        {0x5007, {{280, 400, 560, 800, 1100, 1600, 2200}, 560, UInt16, true}},
        {0x500D, {{1250, 667, 333, 167, 80, 40, 20, 10, 5}, 80, UInt32, true}},
        {0x500F, {{100, 200, 400, 800, 1600, 3200, 6400}, 100, UInt16, true}},
        {0x5010,
         {{s(-2000), s(-1667), s(-1333), s(-1000), s(-667), s(-333), 0, 333, 667, 1000, 1333, 1667, 2000}, 0, Int16, true}},
        {0x5005, {{2, 4, 0x8010, 0x8011, 6, 5, 7}, 2, UInt16, true}},
        {0x5001, {{}, 87, UInt8, false}},
    };
}

// Eighths of a step, with 3 and 5 standing for one and two thirds.
double eos_fraction(uint64_t code) {
    // Only the low three bits count: 0x6B is 107, 107 % 8 = 3, so the result is one third and not
    // 0.375. Code 4 falls to the default and gives one half.
    switch (code % 8) {
    case 3: return 1.0 / 3.0;
    case 5: return 2.0 / 3.0;
    default: return double(code % 8) / 8.0;
    }
}

const std::array<float, 3> kNeutral{1.0f, 1.0f, 1.0f};
const std::array<float, 3> kCloudy{1.12f, 1.0f, 0.85f};
const std::array<float, 3> kTungsten{0.75f, 0.9f, 1.25f};
const std::array<float, 3> kShade{1.2f, 1.0f, 0.78f};

}  // namespace

namespace sim {

std::string local_capture_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    char text[32];
    size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return std::string(text, n);
}

}  // namespace sim

// The initialisers test the parameter, not the member `canon`, which is declared after `info` and
// `props` and so is not yet set when they are built.
SimCamera::SimCamera(bool canon_mode, Clock& clock)
    : info(canon_mode ? canon_info() : generic_info()),
      started(clock.now()),
      props(canon_mode ? canon_props() : generic_props()),
      canon(canon_mode),
      clock_(&clock) {
    for (const auto& [code, prop] : props) info.device_properties_supported.push_back(code);
}

std::optional<ptp::DevicePropDesc> SimCamera::prop_desc(uint16_t code) const {
    auto it = props.find(code);
    if (it == props.end()) return std::nullopt;
    const SimProp& p = it->second;
    ptp::DevicePropDesc d;
    d.code = code;
    d.datatype = p.data_type;
    d.writable = p.writable;
    d.factory = ptp::PropValue::from_raw(p.data_type, p.value);
    d.current = d.factory;
    if (!p.allowed.empty()) {
        ptp::PropForm::Enum list;
        for (uint64_t v : p.allowed) list.values.push_back(ptp::PropValue::from_raw(p.data_type, v));
        d.form.v = std::move(list);
    }
    return d;
}

std::optional<ptp::PropValue> SimCamera::prop_value(uint16_t code) const {
    auto it = props.find(code);
    if (it == props.end()) return std::nullopt;
    return ptp::PropValue::from_raw(it->second.data_type, it->second.value);
}

std::optional<double> SimCamera::numeric(uint16_t code) const {
    auto it = props.find(code);
    if (it == props.end()) return std::nullopt;
    const SimProp& p = it->second;
    // The cast to int64_t recovers the sign: -667 is held as 2^64 - 667 and would otherwise become
    // a huge positive number.
    return ptp::is_signed_type(p.data_type) ? double(int64_t(p.value)) : double(p.value);
}

sim::Scene SimCamera::scene(bool live) const {
    sim::Scene scene;
    if (canon) {
        // Aperture code 8 is f/1, every 8 codes one stop (a factor of √2).
        auto aperture = numeric(eos::prop::Aperture);
        // A missing aperture counts as code 0, one stop wider than f/1: √2^-1 = 0.7071.
        double n = aperture ? std::pow(std::sqrt(2.0), (*aperture - 8.0) / 8.0) : 0.7071067811865475;
        // Shutter code 0x10 is 32 s, every 8 codes one stop faster.
        uint64_t c = props.contains(eos::prop::ShutterSpeed) ? props.at(eos::prop::ShutterSpeed).value : 0;
        // Whole stops come from the integer division and thirds from eos_fraction(). For 0x6B: 107
        // / 8 = 13, 13 - 2 + 1/3 = 11.33, and 2^(5 - 11.33) is about 1/80 s.
        double t = std::exp2(5.0 - (double(c / 8) - 2.0 + eos_fraction(c)));
        auto iso_code = numeric(eos::prop::Iso);
        // Code 0 is off the scale and is drawn as ISO 100. Code 0x58 is 88, (88 - 72) / 8 = 2
        // stops, so ISO 400.
        double iso = !iso_code || *iso_code == 0 ? 100.0 : 100.0 * std::exp2((*iso_code - 72.0) / 8.0);
        // The compensation property does not change the simulated picture.
        scene.gain = sim::exposure_gain(n, t, iso, 0.0);
        auto wb = props.find(eos::prop::WhiteBalance);
        uint64_t w = wb == props.end() ? 0 : wb->second.value;
        scene.white_balance = w == 2 ? kCloudy : w == 3 ? kTungsten : w == 8 ? kShade : kNeutral;
    } else {
        // Each divisor undoes the unit of the table, so 1250 becomes 0.125 s. A missing property
        // reads as 0, which exposure_gain() accepts because it limits its inputs and its result.
        double n = numeric(0x5007).value_or(0.0) / 100.0;
        double t = numeric(0x500D).value_or(0.0) / 10000.0;
        double iso = numeric(0x500F).value_or(0.0);
        double ev = numeric(0x5010).value_or(0.0) / 1000.0;
        scene.gain = sim::exposure_gain(n, t, iso, ev);
        auto wb = props.find(0x5005);
        uint64_t w = wb == props.end() ? 0 : wb->second.value;
        scene.white_balance = w == 0x8010 ? kCloudy : w == 0x8011 ? kShade : w == 6 ? kTungsten : kNeutral;
    }
    if (live) {
        // The discs swing by up to 0.08 of the image, one full swing in 2π / 1.5, about 4.2 s.
        // Captures keep the offset at 0.
        double t = std::chrono::duration<double>(clock_->now() - started).count();
        scene.offset = float(0.08 * std::sin(1.5 * t));
    }
    return scene;
}

Result<ptp::Bytes> SimCamera::render(uint32_t width, uint32_t height, bool live, int quality) const {
    sim::RgbImage image = sim::draw_scene(width, height, scene(live));
    sim::draw_caption(image, live ? std::string("LIVE") : fmt::format("#{:04}", shots));
    return sim::encode_jpeg(image, quality);
}

Result<uint32_t> SimCamera::capture() {
    // Counted before rendering, because render() puts the number in the caption and the filename
    // must carry the same one. A failed encoding uses up a number but no handle.
    ++shots;
    KIRAVO_TRY(ptp::Bytes jpeg, render(sim::kCaptureWidth, sim::kCaptureHeight, false, sim::kCaptureQuality));
    uint32_t handle = next_handle++;

    ptp::ObjectInfo oi;
    oi.storage_id = sim::kStorageId;
    oi.object_format = sim::kFormatJpeg;
    oi.compressed_size = uint32_t(jpeg.size());
    oi.image_width = sim::kCaptureWidth;
    oi.image_height = sim::kCaptureHeight;
    oi.image_bit_depth = 24;
    oi.filename = canon ? fmt::format("IMG_{:04}.JPG", shots) : fmt::format("DSC{:05}.JPG", shots);
    oi.capture_date = sim::local_capture_date();
    // Both parts are moved into the map, so the JPEG's size has to be read before this.
    objects.insert_or_assign(handle, SimObject{std::move(oi), std::move(jpeg)});
    return handle;
}

Status SimCamera::capture_canon() {
    KIRAVO_TRY(uint32_t handle, capture());
    const SimObject& object = objects.at(handle);
    const std::string& name = object.info.filename;
    ptp::Writer w;
    // The length counts itself: 16 bytes for the four leading words, 2 for the format, 10 zeros,
    // 12 for three more words and 1 for the closing zero make 41. IMG_0001.JPG adds 12, giving 53.
    w.u32(uint32_t(41 + name.size())).u32(eos::record::ObjectAdded).u32(handle).u32(object.info.storage_id);
    w.u16(object.info.object_format);
    for (int i = 0; i < 10; ++i) w.u8(0);
    w.u32(uint32_t(object.data.size()));
    w.u32(0).u32(0);
    w.bytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()}).u8(0);
    ptp::Bytes record = w.take();
    canon_events.insert(canon_events.end(), record.begin(), record.end());
    return {};
}

void SimCamera::queue_canon_prop(uint16_t code, bool with_list) {
    auto it = props.find(code);
    if (it == props.end()) return;
    const SimProp& p = it->second;
    ptp::Writer w;
    // The list goes ahead of the value. Its record has five leading words, 20 bytes, so nine
    // apertures make 20 + 36 = 56 bytes.
    if (with_list && !p.allowed.empty()) {
        // The data-type word is 3 whatever the property; the host reads every
        // value as u32.
        w.u32(uint32_t(20 + 4 * p.allowed.size())).u32(eos::record::AllowedValues).u32(code).u32(3);
        w.u32(uint32_t(p.allowed.size()));
        for (uint64_t v : p.allowed) w.u32(uint32_t(v));
    }
    w.u32(16).u32(eos::record::PropValue).u32(code).u32(uint32_t(p.value));
    ptp::Bytes records = w.take();
    canon_events.insert(canon_events.end(), records.begin(), records.end());
}

}  // namespace kiravo::transport
