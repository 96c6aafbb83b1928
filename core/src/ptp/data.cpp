/*
 * Converts between PTP's little-endian bytes and C++ values. Reading moves a cursor over borrowed
 * bytes: fixed-size reads check the remaining length before they touch data or move on, and
 * strings, arrays and typed values are built on them, so a low-level error passes straight up.
 * Writing appends to a buffer the writer owns and returns the writer for chaining, except for
 * typed values, which can fail. Text crosses between PTP's UTF-16 and the program's UTF-8 in the
 * two converters at the end.
 */
#include "ptp/data.h"

#include <fmt/format.h>

namespace kiravo::ptp {

// Int128 counts as unsigned here, in step with Reader::value, which keeps only its low 64 bits as
// UInt.
bool is_signed_type(uint16_t type) {
    using namespace datatype;
    return type == Int8 || type == Int16 || type == Int32 || type == Int64;
}

// The cast keeps the two's-complement bits, so Int(-1) gives 0xFFFFFFFFFFFFFFFF; Writer::value
// relies on that when it cuts the pattern to the type's width.
std::optional<uint64_t> PropValue::as_raw() const {
    if (is_int()) return static_cast<uint64_t>(int_value());
    if (is_uint()) return uint_value();
    return std::nullopt;
}

std::string PropValue::debug() const {
    if (is_int()) return fmt::format("Int({})", int_value());
    if (is_uint()) return fmt::format("UInt({})", uint_value());
    if (is_str()) return fmt::format("Str(\"{}\")", str());
    return fmt::format("Array([{}])", fmt::join(array(), ", "));
}

Error Reader::truncated(size_t need) const {
    return Error::protocol(fmt::format("dataset truncated: need {} bytes at offset {}, have {}", need, pos_, remaining()));
}

// Compares n with what remains instead of adding it to the position, a sum that could wrap for a
// huge n.
Status Reader::need(size_t n) const {
    if (remaining() < n) return truncated(n);
    return {};
}

Result<uint8_t> Reader::u8() {
    KIRAVO_CHECK(need(1));
    return data_[pos_++];
}

Result<uint16_t> Reader::u16() {
    KIRAVO_CHECK(need(2));
    uint16_t v = uint16_t(data_[pos_]) | uint16_t(data_[pos_ + 1]) << 8;
    pos_ += 2;
    return v;
}

Result<uint32_t> Reader::u32() {
    KIRAVO_CHECK(need(4));
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | data_[pos_ + i];
    pos_ += 4;
    return v;
}

Result<uint64_t> Reader::u64() {
    KIRAVO_CHECK(need(8));
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | data_[pos_ + i];
    pos_ += 8;
    return v;
}

// The view points into the reader's source, so it must not outlive those bytes.
Result<ByteView> Reader::bytes(size_t n) {
    KIRAVO_CHECK(need(n));
    ByteView b = data_.subspan(pos_, n);
    pos_ += n;
    return b;
}

Status Reader::skip(size_t n) {
    KIRAVO_CHECK(need(n));
    pos_ += n;
    return {};
}

Result<PropValue> Reader::value(uint16_t type) {
    using namespace datatype;
    switch (type) {
    case Int8: { KIRAVO_TRY(uint8_t v, u8()); return PropValue::from_int(int8_t(v)); }
    case UInt8: { KIRAVO_TRY(uint8_t v, u8()); return PropValue::from_uint(v); }
    case Int16: { KIRAVO_TRY(uint16_t v, u16()); return PropValue::from_int(int16_t(v)); }
    case UInt16: { KIRAVO_TRY(uint16_t v, u16()); return PropValue::from_uint(v); }
    case Int32: { KIRAVO_TRY(uint32_t v, u32()); return PropValue::from_int(int32_t(v)); }
    case UInt32: { KIRAVO_TRY(uint32_t v, u32()); return PropValue::from_uint(v); }
    case Int64: { KIRAVO_TRY(uint64_t v, u64()); return PropValue::from_int(int64_t(v)); }
    case UInt64: { KIRAVO_TRY(uint64_t v, u64()); return PropValue::from_uint(v); }
    case Int128:
    case UInt128: {
        KIRAVO_TRY(uint64_t low, u64());
        // The high half is dropped but must still be present and passed, or the next read would
        // start inside this value.
        KIRAVO_CHECK(skip(8));
        return PropValue::from_uint(low);
    }
    case Str: { KIRAVO_TRY(std::string s, string()); return PropValue::from_str(std::move(s)); }
    default: break;
    }
    if (type & ArrayFlag) {
        KIRAVO_TRY(uint32_t count, u32());
        // Clearing the flag leaves an element type that cannot itself be an array, so the
        // recursion below goes only one level deep.
        uint16_t element = type & ~ArrayFlag;
        uint64_t size = 1;
        switch (element) {
        case Int16: case UInt16: size = 2; break;
        case Int32: case UInt32: size = 4; break;
        case Int64: case UInt64: size = 8; break;
        case Int128: case UInt128: size = 16; break;
        default: size = 1; break;
        }
        // The product is taken in 64 bits: 0x80000001 two-byte elements would wrap to 2 in 32 bits
        // and pass. The check has to come before the reserve, so that the memory asked for is
        // bounded by the bytes really present.
        if (uint64_t(remaining()) < uint64_t(count) * size)
            return Error::protocol(fmt::format("array of {} elements exceeds dataset", count));
        std::vector<uint64_t> items;
        items.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            KIRAVO_TRY(PropValue v, value(element));
            auto raw = v.as_raw();
            // Only an integer element type gets here with a value; strings
            // cannot be array elements (0xBFFF fails in the default case).
            items.push_back(raw.value_or(0));
        }
        return PropValue::from_array(std::move(items));
    }
    return Error::protocol(fmt::format("unsupported data type 0x{:04x}", type));
}

// The count byte is in UTF-16 units and includes the closing zero: 03 41 00 42 00 00 00 is "AB".
// All counted units are consumed even when a zero ends the text earlier, so the cursor lands on
// the next field.
Result<std::string> Reader::string() {
    KIRAVO_TRY(uint8_t n, u8());
    if (n == 0) return std::string();
    KIRAVO_TRY(ByteView units, bytes(size_t(n) * 2));
    std::u16string text;
    for (size_t i = 0; i < n; ++i) {
        char16_t u = char16_t(units[2 * i] | units[2 * i + 1] << 8);
        if (u == 0) break;
        text.push_back(u);
    }
    return utf16_to_utf8(text);
}

Result<std::vector<uint16_t>> Reader::u16_array() {
    KIRAVO_TRY(uint32_t count, u32());
    if (uint64_t(remaining()) < uint64_t(count) * 2)
        return Error::protocol(fmt::format("array of {} elements exceeds dataset", count));
    std::vector<uint16_t> out;
    out.reserve(count);
    // value() needs no check, as the length test above already covers every element.
    for (uint32_t i = 0; i < count; ++i) out.push_back(u16().value());
    return out;
}

Writer& Writer::u8(uint8_t v) {
    buf_.push_back(v);
    return *this;
}

Writer& Writer::u16(uint16_t v) {
    buf_.push_back(uint8_t(v));
    buf_.push_back(uint8_t(v >> 8));
    return *this;
}

Writer& Writer::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

Writer& Writer::u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) buf_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

Writer& Writer::bytes(ByteView b) {
    buf_.insert(buf_.end(), b.begin(), b.end());
    return *this;
}

Writer& Writer::string(std::string_view text) {
    if (text.empty()) return u8(0);
    std::u16string units = utf8_to_utf16(text);
    // The count byte must also cover the closing zero, so 254 units is the most that fits: 254 + 1
    // = 255.
    if (units.size() > 254) units.resize(254);
    u8(uint8_t(units.size() + 1));
    for (char16_t u : units) u16(u);
    return u16(0);
}

Writer& Writer::u16_array(std::span<const uint16_t> values) {
    u32(uint32_t(values.size()));
    for (uint16_t v : values) u16(v);
    return *this;
}

// A value of the wrong kind, an array or a 128-bit type is refused before anything is appended.
// Integers keep just the low bytes of the pattern, so -1 as Int16 is written FF FF.
Status Writer::value(uint16_t type, const PropValue& v) {
    using namespace datatype;
    if (type == Str) {
        if (!v.is_str()) return Error::protocol("expected string value");
        string(v.str());
        return {};
    }
    if (!v.is_integer()) return Error::protocol("expected integer value");
    uint64_t raw = *v.as_raw();
    switch (type) {
    case Int8: case UInt8: u8(uint8_t(raw)); return {};
    case Int16: case UInt16: u16(uint16_t(raw)); return {};
    case Int32: case UInt32: u32(uint32_t(raw)); return {};
    case Int64: case UInt64: u64(raw); return {};
    default: return Error::protocol(fmt::format("cannot encode data type 0x{:04x}", type));
    }
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { out.push_back(0xFFFD); ++i; continue; }
        // A sequence cut short by the end of the text is one bad byte; what
        // follows it is decoded on its own.
        if (len > s.size() - i) { out.push_back(0xFFFD); ++i; continue; }
        bool bad = false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) { bad = true; break; }
            cp = cp << 6 | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are refused along with broken
        // sequences. Only the first byte is skipped, so C0 80 gives two U+FFFD, one for each byte.
        if (bad || (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // U+1F600 minus 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten
            // 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) out.push_back(char(cp));
        else if (cp < 0x800) { out.push_back(char(0xC0 | cp >> 6)); out.push_back(char(0x80 | (cp & 0x3F))); }
        else if (cp < 0x10000) {
            out.push_back(char(0xE0 | cp >> 12));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | cp >> 18));
            out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    };
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t u = s[i];
        // A pair is joined only when both halves are there, and the extra step passes the second
        // half: D83D DE00 becomes U+1F600. A half on its own falls through to U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            put(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

}  // namespace kiravo::ptp
