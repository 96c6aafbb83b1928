// The application's half of the bridge codec: the records, enums and calls
// of the interface file, with their encoders and decoders. Everything here is
// expanded from bridge/interface.def, like the library's half.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace wire {

// The wire types of the interface file, mapped onto the app's types. Lists
// and byte fields are shared and compare by identity, as the records' equality
// is defined: two records holding equal but distinct lists are not equal.
using Bool = bool;
using U8 = uint8_t;
using I32 = int32_t;
using I64 = int64_t;
using U64 = uint64_t;
using String = QString;
using Bytes = std::shared_ptr<const QByteArray>;
template <class T>
using Optional = std::optional<T>;
template <class T>
using List = std::shared_ptr<const std::vector<T>>;
// An event-stream port; crosses as its decimal text.
struct Sink {
    int64_t port = 0;
};
struct Void {
    bool operator==(const Void&) const = default;
};
inline constexpr bool Report = true;  // failures reply with action 1
inline constexpr bool None = false;   // only a panic can fail the call

#define KIRAVO_ENUM_BEGIN(Name) enum class Name : int32_t {
#define KIRAVO_ENUM_VALUE(Name, index, value) value = index,
#define KIRAVO_ENUM_END(Name) };
#define KIRAVO_RECORD_BEGIN(Name) struct Name {
#define KIRAVO_FIELD(Record, Type, name) Type name{};
#define KIRAVO_RECORD_END(Name) \
    bool operator==(const Name&) const = default; \
    };
#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) \
    struct name##_call {                                \
        static constexpr int32_t kId = id;              \
        static constexpr const char* kName = #name;     \
        static constexpr bool kReportsErrors = errors;  \
        using Result = ResultType;
#define KIRAVO_ARG(call, Type, name) Type name{};
#define KIRAVO_CALL_END(id, name) \
    };
#include "bridge/interface.def"

// "PropertyKind.iso"
QString toString(PropertyKind kind);
QString toString(CameraEventKind kind);

// A reply or event that does not decode.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the payload of a reply or event; every failure throws DecodeError.
class Reader {
public:
    Reader(const uint8_t* data, int64_t length) : data_(data), length_(length) {}
    const uint8_t* take(int64_t n);
    int64_t remaining() const { return length_ - pos_; }

private:
    const uint8_t* data_;
    int64_t length_;
    int64_t pos_ = 0;
};

void decode(Reader& r, bool& v);
void decode(Reader& r, uint8_t& v);
void decode(Reader& r, int32_t& v);
void decode(Reader& r, int64_t& v);
void decode(Reader& r, uint64_t& v);
void decode(Reader& r, QString& v);
void decode(Reader& r, Bytes& v);
void decode(Reader& r, Void&);
template <class T>
void decode(Reader& r, std::optional<T>& v);
template <class T>
void decode(Reader& r, std::shared_ptr<const std::vector<T>>& v);

#define KIRAVO_ENUM_BEGIN(Name) void decode(Reader& r, Name& v);
#define KIRAVO_RECORD_BEGIN(Name) void decode(Reader& r, Name& v);
#include "bridge/interface.def"

template <class T>
void decode(Reader& r, std::optional<T>& v) {
    bool present = false;
    decode(r, present);
    if (!present) {
        v.reset();
        return;
    }
    T value{};
    decode(r, value);
    v = std::move(value);
}

template <class T>
void decode(Reader& r, std::shared_ptr<const std::vector<T>>& v) {
    int32_t count = 0;
    decode(r, count);
    if (count < 0) throw DecodeError("negative list length");
    auto list = std::make_shared<std::vector<T>>();
    // Never trust the count for a reservation beyond what the bytes can hold.
    list->reserve(size_t(std::min<int64_t>(count, r.remaining())));
    for (int32_t i = 0; i < count; ++i) {
        T item{};
        decode(r, item);
        list->push_back(std::move(item));
    }
    v = std::move(list);
}

// Appends arguments to an argument buffer. `grow` reallocates the buffer
// (through the library) to at least the given capacity.
class Writer {
public:
    using Grow = uint8_t* (*)(uint8_t* buffer, int32_t oldLength, int32_t newLength);
    Writer(uint8_t* buffer, int32_t capacity, Grow grow) : buf_(buffer), cap_(capacity), grow_(grow) {}
    void append(const void* data, int32_t n);
    uint8_t* buffer() const { return buf_; }
    int32_t capacity() const { return cap_; }
    int32_t length() const { return len_; }

private:
    uint8_t* buf_;
    int32_t cap_;
    int32_t len_ = 0;
    Grow grow_;
};

void encode(Writer& w, bool v);
void encode(Writer& w, int32_t v);
void encode(Writer& w, int64_t v);
void encode(Writer& w, uint64_t v);
void encode(Writer& w, const QString& v);
void encode(Writer& w, const Sink& v);
void encode(Writer& w, PropertyKind v);

#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) void encode(Writer& w, const name##_call& c);
#include "bridge/interface.def"

}  // namespace wire
