// The PTP data sets: DeviceInfo, DevicePropDesc and ObjectInfo.
#pragma once

#include "ptp/data.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace kiravo::ptp {

// What the camera says about itself and what it supports. The byte layout comes from the
// statements in parse and encode, not from the order of the members here.
struct DeviceInfo {
    uint16_t standard_version = 0;
    uint32_t vendor_extension_id = 0;
    uint16_t vendor_extension_version = 0;
    std::string vendor_extension_desc;
    uint16_t functional_mode = 0;
    std::vector<uint16_t> operations_supported;
    std::vector<uint16_t> events_supported;
    std::vector<uint16_t> device_properties_supported;
    std::vector<uint16_t> capture_formats;
    std::vector<uint16_t> image_formats;
    std::string manufacturer;
    std::string model;
    std::string device_version;
    std::string serial_number;

    static Result<DeviceInfo> parse(ByteView bytes);
    Bytes encode() const;

    // A linear search through the codes the camera listed; with an empty list, as in a
    // default-constructed DeviceInfo, the answer is false.
    bool supports_operation(uint16_t op) const {
        return std::find(operations_supported.begin(), operations_supported.end(), op) != operations_supported.end();
    }
    bool supports_property(uint16_t code) const {
        return std::find(device_properties_supported.begin(), device_properties_supported.end(), code) !=
               device_properties_supported.end();
    }
    bool operator==(const DeviceInfo&) const = default;
};

// The allowed values of a property: none given, a range, or a list.
struct PropForm {
    // Means that no limits were given, not that no value is allowed; allowed_values returns an
    // empty list for it.
    struct None { bool operator==(const None&) const = default; };
    // Stored as received, without checking that min is below max or that step is positive;
    // allowed_values does its own checks.
    struct Range {
        PropValue min, max, step;
        bool operator==(const Range&) const = default;
    };
    struct Enum {
        std::vector<PropValue> values;
        bool operator==(const Enum&) const = default;
    };
    // Holds one form at a time and starts as None, which is what DevicePropDesc::read relies on
    // when the form flag is neither 1 nor 2.
    std::variant<None, Range, Enum> v = None{};

    bool is_none() const { return std::holds_alternative<None>(v); }
    // Null unless a range is held. The pointer leads into v, so it must not be used after the form
    // is reassigned or destroyed; the same goes for enumeration().
    const Range* range() const { return std::get_if<Range>(&v); }
    const Enum* enumeration() const { return std::get_if<Enum>(&v); }
    bool operator==(const PropForm&) const = default;
};

struct DevicePropDesc {
    uint16_t code = 0;
    // Governs how factory, current and the values in form are encoded, so it has to change
    // together with them.
    uint16_t datatype = 0;
    // Derived while reading from GetSet and, in the extended layout, the enabled byte.
    bool writable = false;
    PropValue factory;
    PropValue current;
    PropForm form;

    // Reads one description at the reader's position and leaves the reader
    // just after it. `extended` reads the enabled byte after GetSet.
    static Result<DevicePropDesc> read(Reader& reader, bool extended);
    // Can fail, unlike the other two encodes, because writing a value under the datatype can.
    Result<Bytes> encode() const;
    // The integer values the property may take (a range of at most 513).
    std::vector<uint64_t> allowed_values() const;
    bool operator==(const DevicePropDesc&) const = default;
};

struct ObjectInfo {
    uint32_t storage_id = 0;
    uint16_t object_format = 0;
    uint16_t protection_status = 0;
    uint32_t compressed_size = 0;
    uint16_t thumb_format = 0;
    uint32_t thumb_compressed_size = 0;
    uint32_t thumb_width = 0;
    uint32_t thumb_height = 0;
    uint32_t image_width = 0;
    uint32_t image_height = 0;
    uint32_t image_bit_depth = 0;
    uint32_t parent_object = 0;
    uint16_t association_type = 0;
    uint32_t association_desc = 0;
    uint32_t sequence_number = 0;
    // An empty string here or in the three below may also mean that the camera's data was missing
    // or cut, as parse does not report it.
    std::string filename;
    std::string capture_date;
    std::string modification_date;
    std::string keywords;

    static Result<ObjectInfo> parse(ByteView bytes);
    Bytes encode() const;
    bool operator==(const ObjectInfo&) const = default;
};

}  // namespace kiravo::ptp
