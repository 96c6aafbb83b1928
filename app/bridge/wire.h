// The wire encoding of the bridge and the records that cross it, expanded
// from interface.def. A message is the concatenation of its values: bool and
// u8 as one byte, integers little-endian (both halves share the process, so
// the host's order), String and bytes as an i32 length and the bytes, lists
// as an i32 count and the items, optionals as a presence bool and the value,
// enums as their i32 index, records as their fields in order.
#pragma once

#include "report.h"
#include "runtime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiravo::bridge::wire {

static_assert(std::endian::native == std::endian::little, "the wire encoding is little-endian");

// The wire names of interface.def, as this half holds them.
using Bool = bool;
using U8 = uint8_t;
using I32 = int32_t;
using I64 = int64_t;
using U64 = uint64_t;
using String = std::string;
using Bytes = std::vector<uint8_t>;
template <class T>
using List = std::vector<T>;
template <class T>
using Optional = std::optional<T>;
using Sink = StreamSink;
using Void = void;

// Appends values to one growing buffer, which becomes the message as is.
class Encoder {
public:
    Encoder() = default;
    // A reply or stream item: the action byte first.
    explicit Encoder(Action action) { buf_.push_back(static_cast<uint8_t>(action)); }

    void byte(uint8_t v) { buf_.push_back(v); }
    // Room for `n` more bytes, so a message sized beforehand grows once.
    void reserve(size_t n) { buf_.reserve(buf_.size() + n); }
    void raw(const void* data, size_t n);
    // An i32 count or length; panics beyond 2^31 - 1, which nothing reaches.
    void count(size_t n);

    size_t size() const { return buf_.size(); }
    std::vector<uint8_t> take() && { return std::move(buf_); }

private:
    std::vector<uint8_t> buf_;
};

// Reads values front to back from borrowed bytes. Every failure panics: a
// read past the end, a negative length, a String that is not UTF-8, a sink
// that is not a decimal number, an enum index out of range.
class Decoder {
public:
    explicit Decoder(std::span<const uint8_t> data) : data_(data) {}

    uint8_t byte();
    void raw(void* out, size_t n);
    std::span<const uint8_t> take_bytes(size_t n);
    // An i32 count or length, refused when negative.
    size_t count(std::string_view what);

    size_t position() const { return pos_; }
    // Panics unless exactly `length` bytes were read.
    void expect_end(size_t length) const;

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

bool is_valid_utf8(std::string_view text);
// Each byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// "+123", "-5", "42": the sink's port; none for anything else.
std::optional<int64_t> parse_port(std::string_view text);

// --- enums ---------------------------------------------------------------

#define KIRAVO_ENUM_BEGIN(Name) enum class Name : int32_t {
#define KIRAVO_ENUM_VALUE(Name, index, value) value = index,
#define KIRAVO_ENUM_END(Name) };
#include "interface.def"

#define KIRAVO_ENUM_BEGIN(Name) inline constexpr std::string_view Name##_names[] = {
#define KIRAVO_ENUM_VALUE(Name, index, value) #value,
#define KIRAVO_ENUM_END(Name) };
#include "interface.def"

// --- records -------------------------------------------------------------

#define KIRAVO_RECORD_BEGIN(Name) struct Name {
#define KIRAVO_FIELD(Record, Type, name) Type name{};
#define KIRAVO_RECORD_END(Name) \
    bool operator==(const Name&) const = default; \
    };
#include "interface.def"

// --- encoders --------------------------------------------------------------

inline void put(Encoder& e, bool v) { e.byte(v ? 1 : 0); }
inline void put(Encoder& e, uint8_t v) { e.byte(v); }
inline void put(Encoder& e, int32_t v) { e.raw(&v, sizeof v); }
inline void put(Encoder& e, int64_t v) { e.raw(&v, sizeof v); }
inline void put(Encoder& e, uint64_t v) { e.raw(&v, sizeof v); }
inline void put(Encoder& e, std::string_view v) {
    e.count(v.size());
    e.raw(v.data(), v.size());
}
inline void put(Encoder& e, const std::string& v) { put(e, std::string_view(v)); }
inline void put(Encoder& e, const Bytes& v) {
    e.count(v.size());
    e.raw(v.data(), v.size());
}
template <class T>
void put(Encoder& e, const std::vector<T>& items);
template <class T>
void put(Encoder& e, const std::optional<T>& v);

#define KIRAVO_ENUM_BEGIN(Name) \
    inline void put(Encoder& e, Name v) { put(e, static_cast<int32_t>(v)); }
#include "interface.def"

#define KIRAVO_RECORD_BEGIN(Name) void put(Encoder& e, const Name& v);
#include "interface.def"

template <class T>
void put(Encoder& e, const std::vector<T>& items) {
    e.count(items.size());
    for (const T& item : items) put(e, item);
}

template <class T>
void put(Encoder& e, const std::optional<T>& v) {
    put(e, v.has_value());
    if (v) put(e, *v);
}

#define KIRAVO_RECORD_BEGIN(Name) inline void put(Encoder& e, const Name& v) {
#define KIRAVO_FIELD(Record, Type, name) put(e, v.name);
#define KIRAVO_RECORD_END(Name) }
#include "interface.def"

// --- encoded sizes ---------------------------------------------------------
// What put() appends, in bytes: a message sized from this is allocated once
// and a live-view frame in it is copied once.

inline size_t encoded_size(bool) { return 1; }
inline size_t encoded_size(uint8_t) { return 1; }
inline size_t encoded_size(int32_t) { return 4; }
inline size_t encoded_size(int64_t) { return 8; }
inline size_t encoded_size(uint64_t) { return 8; }
inline size_t encoded_size(std::string_view v) { return 4 + v.size(); }
inline size_t encoded_size(const std::string& v) { return 4 + v.size(); }
inline size_t encoded_size(const Bytes& v) { return 4 + v.size(); }
template <class T>
size_t encoded_size(const std::vector<T>& items);
template <class T>
size_t encoded_size(const std::optional<T>& v);

#define KIRAVO_ENUM_BEGIN(Name) \
    inline size_t encoded_size(Name) { return 4; }
#include "interface.def"

#define KIRAVO_RECORD_BEGIN(Name) size_t encoded_size(const Name& v);
#include "interface.def"

template <class T>
size_t encoded_size(const std::vector<T>& items) {
    size_t n = 4;
    for (const T& item : items) n += encoded_size(item);
    return n;
}

template <class T>
size_t encoded_size(const std::optional<T>& v) {
    return 1 + (v ? encoded_size(*v) : 0);
}

#define KIRAVO_RECORD_BEGIN(Name) inline size_t encoded_size(const Name& v) { return 0
#define KIRAVO_FIELD(Record, Type, name) + encoded_size(v.name)
#define KIRAVO_RECORD_END(Name) ; }
#include "interface.def"

// A reply or stream item: the action byte and the value, in a buffer sized once.
template <class T>
std::vector<uint8_t> message(Action action, const T& v) {
    Encoder e(action);
    e.reserve(encoded_size(v));
    put(e, v);
    return std::move(e).take();
}

// --- decoders --------------------------------------------------------------

void get(Decoder& d, bool& v);
void get(Decoder& d, uint8_t& v);
void get(Decoder& d, int32_t& v);
void get(Decoder& d, int64_t& v);
void get(Decoder& d, uint64_t& v);
void get(Decoder& d, std::string& v);
void get(Decoder& d, Bytes& v);
void get(Decoder& d, StreamSink& v);
template <class T>
void get(Decoder& d, std::vector<T>& items);
template <class T>
void get(Decoder& d, std::optional<T>& v);

// "internal error: entered unreachable code: Invalid variant for Name: N"
[[noreturn]] void invalid_variant(std::string_view enum_name, int32_t index);

#define KIRAVO_ENUM_BEGIN(Name)                                                            \
    inline void get(Decoder& d, Name& v) {                                                 \
        int32_t index = 0;                                                                 \
        get(d, index);                                                                     \
        if (index < 0 || static_cast<size_t>(index) >= std::size(Name##_names)) invalid_variant(#Name, index); \
        v = static_cast<Name>(index);                                                      \
    }
#include "interface.def"

#define KIRAVO_RECORD_BEGIN(Name) void get(Decoder& d, Name& v);
#include "interface.def"

template <class T>
void get(Decoder& d, std::vector<T>& items) {
    size_t n = d.count("list");
    items.clear();
    // No reserve from the untrusted count: every item needs at least one byte,
    // so a lying count fails on a read long before memory runs out.
    for (size_t i = 0; i < n; ++i) {
        T item{};
        get(d, item);
        items.push_back(std::move(item));
    }
}

template <class T>
void get(Decoder& d, std::optional<T>& v) {
    bool present = false;
    get(d, present);
    if (!present) {
        v.reset();
        return;
    }
    T value{};
    get(d, value);
    v = std::move(value);
}

#define KIRAVO_RECORD_BEGIN(Name) inline void get(Decoder& d, Name& v) {
#define KIRAVO_FIELD(Record, Type, name) get(d, v.name);
#define KIRAVO_RECORD_END(Name) }
#include "interface.def"

template <class T>
T decode(std::span<const uint8_t> bytes) {
    Decoder d(bytes);
    T v{};
    get(d, v);
    d.expect_end(bytes.size());
    return v;
}

template <class T>
std::vector<uint8_t> encode(const T& v) {
    Encoder e;
    put(e, v);
    return std::move(e).take();
}

// --- calls -----------------------------------------------------------------

// The arguments of each call, in wire order: capture_args, connect_camera_args, ...
#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) struct name##_args {
#define KIRAVO_ARG(call, Type, name) Type name{};
#define KIRAVO_CALL_END(id, name) };
#include "interface.def"

#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) \
    inline void get(Decoder& d, name##_args& a) {
#define KIRAVO_ARG(call, Type, name) get(d, a.name);
#define KIRAVO_CALL_END(id, name) }
#include "interface.def"

struct CallInfo {
    int32_t id;
    std::string_view name;
};

inline constexpr CallInfo calls[] = {
#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) {id, #name},
#include "interface.def"
};

// The application numbers calls by their place in the alphabet; a call added
// out of order would shift every id after it.
constexpr bool calls_in_alphabetical_order() {
    for (size_t i = 0; i < std::size(calls); ++i) {
        if (calls[i].id != static_cast<int32_t>(i + 1)) return false;
        if (i > 0 && !(calls[i - 1].name < calls[i].name)) return false;
    }
    return true;
}
static_assert(calls_in_alphabetical_order(), "call ids must number the calls 1, 2, ... in alphabetical order");
static_assert(std::size(calls) == 13);

// The interface identity, derived by the build from interface.def and the codec.
int32_t content_hash();

}  // namespace kiravo::bridge::wire
