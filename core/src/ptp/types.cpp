/*
 * Turns the PTP data sets into structs and back. Parsing pulls fields one by one from a Reader, so
 * the order of the statements is the byte layout, and each encode writes the same fields in the
 * same order through a Writer; a change on one side needs its twin on the other. A failed read
 * ends the parse with its error, except for the closing strings of ObjectInfo. Property values
 * have no fixed width: the datatype read earlier in the description decides how they are read and
 * written.
 */
#include "ptp/types.h"

namespace kiravo::ptp {

// The strings are required here, unlike in ObjectInfo: data cut before the serial number fails as
// a whole. Bytes after the serial number are not looked at.
Result<DeviceInfo> DeviceInfo::parse(ByteView bytes) {
    Reader r(bytes);
    DeviceInfo d;
    KIRAVO_TRY(d.standard_version, r.u16());
    KIRAVO_TRY(d.vendor_extension_id, r.u32());
    KIRAVO_TRY(d.vendor_extension_version, r.u16());
    KIRAVO_TRY(d.vendor_extension_desc, r.string());
    KIRAVO_TRY(d.functional_mode, r.u16());
    KIRAVO_TRY(d.operations_supported, r.u16_array());
    KIRAVO_TRY(d.events_supported, r.u16_array());
    KIRAVO_TRY(d.device_properties_supported, r.u16_array());
    KIRAVO_TRY(d.capture_formats, r.u16_array());
    KIRAVO_TRY(d.image_formats, r.u16_array());
    KIRAVO_TRY(d.manufacturer, r.string());
    KIRAVO_TRY(d.model, r.string());
    KIRAVO_TRY(d.device_version, r.string());
    KIRAVO_TRY(d.serial_number, r.string());
    return d;
}

Bytes DeviceInfo::encode() const {
    Writer w;
    w.u16(standard_version).u32(vendor_extension_id).u16(vendor_extension_version).string(vendor_extension_desc);
    w.u16(functional_mode);
    w.u16_array(operations_supported).u16_array(events_supported).u16_array(device_properties_supported);
    w.u16_array(capture_formats).u16_array(image_formats);
    w.string(manufacturer).string(model).string(device_version).string(serial_number);
    return w.take();
}

// Takes the reader by reference, so a caller can read several descriptions back to back. Code and
// datatype must be read first, as the later values depend on the datatype.
Result<DevicePropDesc> DevicePropDesc::read(Reader& r, bool extended) {
    DevicePropDesc d;
    KIRAVO_TRY(d.code, r.u16());
    KIRAVO_TRY(d.datatype, r.u16());
    KIRAVO_TRY(uint8_t getset, r.u8());
    // Stays true in the plain layout, which has no such byte, so GetSet alone then decides whether
    // the property is writable.
    bool enabled = true;
    if (extended) {
        KIRAVO_TRY(uint8_t e, r.u8());
        enabled = e != 0;
    }
    KIRAVO_TRY(d.factory, r.value(d.datatype));
    KIRAVO_TRY(d.current, r.value(d.datatype));
    KIRAVO_TRY(uint8_t flag, r.u8());
    // 1 announces a range and 2 a list. Other flags leave the form at None and read nothing more.
    if (flag == 1) {
        PropForm::Range range;
        KIRAVO_TRY(range.min, r.value(d.datatype));
        KIRAVO_TRY(range.max, r.value(d.datatype));
        KIRAVO_TRY(range.step, r.value(d.datatype));
        d.form.v = std::move(range);
    } else if (flag == 2) {
        KIRAVO_TRY(uint16_t count, r.u16());
        PropForm::Enum list;
        // No reservation from the count: each value is read (and bounded) in turn.
        for (uint16_t i = 0; i < count; ++i) {
            KIRAVO_TRY(PropValue v, r.value(d.datatype));
            list.values.push_back(std::move(v));
        }
        d.form.v = std::move(list);
    }
    // GetSet 1 with an enabled byte of 0 gives false. The two bytes are not kept apart, so encode
    // later writes GetSet 0 for such a property.
    d.writable = getset == 1 && enabled;
    return d;
}

// Writes the plain layout without the enabled byte, so the result must be read back with extended
// set to false.
Result<Bytes> DevicePropDesc::encode() const {
    Writer w;
    w.u16(code).u16(datatype).u8(writable ? 1 : 0);
    KIRAVO_CHECK(w.value(datatype, factory));
    KIRAVO_CHECK(w.value(datatype, current));
    if (auto* range = form.range()) {
        w.u8(1);
        KIRAVO_CHECK(w.value(datatype, range->min));
        KIRAVO_CHECK(w.value(datatype, range->max));
        KIRAVO_CHECK(w.value(datatype, range->step));
    } else if (auto* list = form.enumeration()) {
        w.u8(2).u16(uint16_t(list->values.size()));
        for (const auto& v : list->values) KIRAVO_CHECK(w.value(datatype, v));
    } else {
        w.u8(0);
    }
    return w.take();
}

std::vector<uint64_t> DevicePropDesc::allowed_values() const {
    std::vector<uint64_t> out;
    if (auto* list = form.enumeration()) {
        for (const auto& v : list->values)
            if (auto raw = v.as_raw()) out.push_back(*raw);
    } else if (auto* range = form.range()) {
        auto min = range->min.as_raw(), max = range->max.as_raw(), step = range->step.as_raw();
        // A bound or step without a raw integer cannot be counted through, so the list stays
        // empty.
        if (!min || !max || !step) return out;
        int64_t lo = int64_t(*min), hi = int64_t(*max), st = int64_t(*step);
        // Keeps the division below from dividing by zero, and refuses negative steps.
        if (st < 1) return out;
        // The difference wraps on 64 bits, as the bounds may span the whole range.
        int64_t n = int64_t(uint64_t(hi) - uint64_t(lo)) / st;
        // n counts steps, not values: 512 still passes and gives 513 values. A longer range gives
        // an empty list, not a shortened one.
        if (n < 0 || n > 512) return out;
        // From 100 to 550 by 100, n is 4 and the values are 100 to 500; a maximum off the grid is
        // left out. The sum is unsigned because signed overflow is undefined, while unsigned
        // wrapping still gives the right bits for a negative minimum.
        for (int64_t i = 0; i <= n; ++i) out.push_back(uint64_t(lo) + uint64_t(i) * uint64_t(st));
    }
    return out;
}

// The fifteen numeric fields, 52 bytes together, are required; shorter data fails.
Result<ObjectInfo> ObjectInfo::parse(ByteView bytes) {
    Reader r(bytes);
    ObjectInfo o;
    KIRAVO_TRY(o.storage_id, r.u32());
    KIRAVO_TRY(o.object_format, r.u16());
    KIRAVO_TRY(o.protection_status, r.u16());
    KIRAVO_TRY(o.compressed_size, r.u32());
    KIRAVO_TRY(o.thumb_format, r.u16());
    KIRAVO_TRY(o.thumb_compressed_size, r.u32());
    KIRAVO_TRY(o.thumb_width, r.u32());
    KIRAVO_TRY(o.thumb_height, r.u32());
    KIRAVO_TRY(o.image_width, r.u32());
    KIRAVO_TRY(o.image_height, r.u32());
    KIRAVO_TRY(o.image_bit_depth, r.u32());
    KIRAVO_TRY(o.parent_object, r.u32());
    KIRAVO_TRY(o.association_type, r.u16());
    KIRAVO_TRY(o.association_desc, r.u32());
    KIRAVO_TRY(o.sequence_number, r.u32());
    // The strings are optional: a missing or cut one reads as empty.
    for (std::string* s : {&o.filename, &o.capture_date, &o.modification_date, &o.keywords}) {
        auto text = r.string();
        if (text.ok()) *s = std::move(text).value();
    }
    return o;
}

// Returns plain Bytes, as the field types fix each width and no datatype has to be matched.
Bytes ObjectInfo::encode() const {
    Writer w;
    w.u32(storage_id).u16(object_format).u16(protection_status).u32(compressed_size);
    w.u16(thumb_format).u32(thumb_compressed_size).u32(thumb_width).u32(thumb_height);
    w.u32(image_width).u32(image_height).u32(image_bit_depth).u32(parent_object);
    w.u16(association_type).u32(association_desc).u32(sequence_number);
    w.string(filename).string(capture_date).string(modification_date).string(keywords);
    return w.take();
}

}  // namespace kiravo::ptp
