// The little-endian PTP data codec: commands, responses, property values and
// the bounds-checked Reader and growing Writer used by every data set, vendor
// record and the camera simulator.
#pragma once

#include "error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiravo::ptp {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// PTP data-type codes.
namespace datatype {
inline constexpr uint16_t Int8 = 0x0001;
inline constexpr uint16_t UInt8 = 0x0002;
inline constexpr uint16_t Int16 = 0x0003;
inline constexpr uint16_t UInt16 = 0x0004;
inline constexpr uint16_t Int32 = 0x0005;
inline constexpr uint16_t UInt32 = 0x0006;
inline constexpr uint16_t Int64 = 0x0007;
inline constexpr uint16_t UInt64 = 0x0008;
inline constexpr uint16_t Int128 = 0x0009;
inline constexpr uint16_t UInt128 = 0x000A;
inline constexpr uint16_t ArrayFlag = 0x4000;
inline constexpr uint16_t Str = 0xFFFF;
}  // namespace datatype

// Whether a PTP data type is signed (raw values are then taken as i64).
bool is_signed_type(uint16_t datatype);

// A PTP operation with at most five parameters.
struct Command {
    uint16_t op = 0;
    std::vector<uint32_t> params;
    bool operator==(const Command&) const = default;
};

// A response (or, from poll_event, an event: code is then the event code).
struct Response {
    uint16_t code = 0;
    std::vector<uint32_t> params;
    bool operator==(const Response&) const = default;
};

// One PTP value. Signed integers are sign-extended, 128-bit integers keep
// their low 64 bits as UInt, arrays hold each element's 64-bit pattern.
class PropValue {
public:
    struct Int { int64_t v; bool operator==(const Int&) const = default; };
    struct UInt { uint64_t v; bool operator==(const UInt&) const = default; };
    struct Str { std::string v; bool operator==(const Str&) const = default; };
    struct Array { std::vector<uint64_t> v; bool operator==(const Array&) const = default; };

    PropValue() : v_(UInt{0}) {}
    static PropValue from_int(int64_t v) { return PropValue(Int{v}); }
    static PropValue from_uint(uint64_t v) { return PropValue(UInt{v}); }
    static PropValue from_str(std::string v) { return PropValue(Str{std::move(v)}); }
    static PropValue from_array(std::vector<uint64_t> v) { return PropValue(Array{std::move(v)}); }
    // A raw 64-bit pattern as the data type reads it: Int for the signed
    // types, UInt for every other.
    static PropValue from_raw(uint16_t datatype, uint64_t raw) {
        return is_signed_type(datatype) ? from_int(int64_t(raw)) : from_uint(raw);
    }

    bool is_int() const { return std::holds_alternative<Int>(v_); }
    bool is_uint() const { return std::holds_alternative<UInt>(v_); }
    bool is_str() const { return std::holds_alternative<Str>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_integer() const { return is_int() || is_uint(); }

    int64_t int_value() const { return std::get<Int>(v_).v; }
    uint64_t uint_value() const { return std::get<UInt>(v_).v; }
    const std::string& str() const { return std::get<Str>(v_).v; }
    const std::vector<uint64_t>& array() const { return std::get<Array>(v_).v; }

    // The integer's 64-bit pattern for Int and UInt; nothing for Str and Array.
    std::optional<uint64_t> as_raw() const;
    std::string debug() const;

    bool operator==(const PropValue&) const = default;

private:
    template <class T>
    explicit PropValue(T v) : v_(std::move(v)) {}
    std::variant<Int, UInt, Str, Array> v_;
};

// Reads little-endian PTP data from a borrowed byte sequence. Every failure is
// a Protocol error; the position advances only by what was read.
class Reader {
public:
    explicit Reader(ByteView data) : data_(data) {}

    Result<uint8_t> u8();
    Result<uint16_t> u16();
    Result<uint32_t> u32();
    Result<uint64_t> u64();
    Result<PropValue> value(uint16_t datatype);
    Result<std::string> string();
    Result<std::vector<uint16_t>> u16_array();
    // Borrows the next n bytes.
    Result<ByteView> bytes(size_t n);
    Status skip(size_t n);

    size_t position() const { return pos_; }
    size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    bool at_end() const { return remaining() == 0; }
    ByteView data() const { return data_; }
    ByteView rest() const { return data_.subspan(std::min(pos_, data_.size())); }

    // The truncation error for `need` bytes at the current position.
    Error truncated(size_t need) const;

private:
    Status need(size_t n) const;
    ByteView data_;
    size_t pos_ = 0;
};

// Builds little-endian PTP data into an owned, growing byte vector.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& u64(uint64_t v);
    Writer& bytes(ByteView b);
    Writer& string(std::string_view text);
    Writer& u16_array(std::span<const uint16_t> values);
    Status value(uint16_t datatype, const PropValue& v);

    const Bytes& data() const { return buf_; }
    Bytes take() { return std::move(buf_); }
    size_t size() const { return buf_.size(); }

private:
    Bytes buf_;
};

// UTF-8 <-> UTF-16 helpers; bad input becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

}  // namespace kiravo::ptp
