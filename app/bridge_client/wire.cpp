/*
 * Turns bridge messages into the app's types and call arguments into bytes. Fixed-width primitives
 * sit at the bottom; the record, enum and call functions are expanded over them from the interface
 * file. Fields follow one another in that file's order without tags or padding, so both halves
 * must agree on it exactly.
 */
#include "bridge_client/wire.h"

#include <QStringDecoder>

#include <cstring>

namespace wire {

#define KIRAVO_ENUM_BEGIN(Name) \
    QString toString(Name v) {  \
        switch (v) {
#define KIRAVO_ENUM_VALUE(Name, index, value) \
    case Name::value: return QStringLiteral(#Name "." #value);
#define KIRAVO_ENUM_END(Name) \
    }                         \
    return QStringLiteral(#Name ".?"); \
    }
#include "bridge/interface.def"

// Comparing n with what is left, instead of adding it to the position first, cannot overflow on a
// huge length.
const uint8_t* Reader::take(int64_t n) {
    if (n < 0 || n > remaining()) throw DecodeError("reply too short");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

void decode(Reader& r, bool& v) { v = *r.take(1) != 0; }
void decode(Reader& r, uint8_t& v) { v = *r.take(1); }

// Least significant byte first: 2C 01 00 00 gives 300. Assembling in unsigned keeps the shift into
// the top bit well defined.
void decode(Reader& r, int32_t& v) {
    const uint8_t* p = r.take(4);
    uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    v = int32_t(u);
}

void decode(Reader& r, uint64_t& v) {
    const uint8_t* p = r.take(8);
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
}

void decode(Reader& r, int64_t& v) {
    uint64_t u = 0;
    decode(r, u);
    v = int64_t(u);
}

void decode(Reader& r, QString& v) {
    int32_t n = 0;
    decode(r, n);
    if (n < 0) throw DecodeError("negative string length");
    const uint8_t* p = r.take(n);
    // The length counts UTF-8 bytes, not characters. Stateless makes a sequence cut off at the end
    // an error, and hasError() is asked only after the assignment, which runs the conversion.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    v = utf8.decode(QByteArrayView(reinterpret_cast<const char*>(p), n));
    if (utf8.hasError()) throw DecodeError("invalid UTF-8 in a string");
}

void decode(Reader& r, Bytes& v) {
    int32_t n = 0;
    decode(r, n);
    if (n < 0) throw DecodeError("negative byte length");
    const uint8_t* p = r.take(n);
    // Copied out of the message into a byte list of its own.
    v = std::make_shared<const QByteArray>(reinterpret_cast<const char*>(p), n);
}

void decode(Reader&, Void&) {}

#define KIRAVO_ENUM_BEGIN(Name)       \
    void decode(Reader& r, Name& v) { \
        int32_t index = 0;            \
        decode(r, index);             \
        switch (index) {
#define KIRAVO_ENUM_VALUE(Name, index, value) \
    case index: v = Name::value; return;
#define KIRAVO_ENUM_END(Name) \
    }                         \
    throw DecodeError("index out of range for " #Name); \
    }
#include "bridge/interface.def"

#define KIRAVO_RECORD_BEGIN(Name) void decode(Reader& r, Name& v) {
#define KIRAVO_FIELD(Record, Type, name) decode(r, v.name);
#define KIRAVO_RECORD_END(Name) }
#include "bridge/interface.def"

// Grows as soon as the needed size reaches the capacity: with capacity 16 and length 14, appending
// 2 bytes already grows to 32. The members change only after grow succeeds, so a throw leaves them
// as they were. A pointer taken earlier from buffer() may be stale afterwards.
void Writer::append(const void* data, int32_t n) {
    int64_t needed = int64_t(len_) + n;
    if (needed >= cap_) {
        int64_t next = std::max<int64_t>(int64_t(cap_) * 2, needed);
        if (next > INT32_MAX) throw std::length_error("bridge argument buffer too large");
        uint8_t* grown = grow_(buf_, cap_, int32_t(next));
        if (!grown) throw std::bad_alloc();
        buf_ = grown;
        cap_ = int32_t(next);
    }
    if (n) std::memcpy(buf_ + len_, data, size_t(n));
    len_ += n;
}

void encode(Writer& w, bool v) {
    uint8_t b = v ? 1 : 0;
    w.append(&b, 1);
}

void encode(Writer& w, int32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(uint32_t(v) >> (8 * i));
    w.append(b, 4);
}

void encode(Writer& w, int64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
    w.append(b, 8);
}

void encode(Writer& w, uint64_t v) { encode(w, int64_t(v)); }

void encode(Writer& w, const QString& v) {
    QByteArray utf8 = v.toUtf8();
    encode(w, int32_t(utf8.size()));
    w.append(utf8.constData(), int32_t(utf8.size()));
}

// Port 42 goes out as a string: the length 2 in four bytes, then the two digits.
void encode(Writer& w, const Sink& v) { encode(w, QString::number(v.port)); }

void encode(Writer& w, PropertyKind v) { encode(w, int32_t(v)); }

// Only the arguments are written, not the call id. The casts avoid unused-parameter warnings for
// calls without arguments.
#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) \
    void encode(Writer& w, const name##_call& c) {      \
        (void)w;                                        \
        (void)c;
#define KIRAVO_ARG(call, Type, name) encode(w, c.name);
#define KIRAVO_CALL_END(id, name) }
#include "bridge/interface.def"

}  // namespace wire
