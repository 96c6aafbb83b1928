/*
 * Moves values between memory and the flat byte messages of the bridge. Encoding appends to one
 * growing buffer; decoding walks a borrowed span with a single position, and the bounds check for
 * every read sits in take_bytes. The get overloads build on those primitives, and the generated
 * enum and record readers in the header build on them in turn. Values carry no tags, so reads must
 * follow the order of the writes exactly. Bad input ends in a panic, except in the two text
 * helpers and the port parser, which report through their results.
 */
#include "wire.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <limits>

#ifndef KIRAVO_BRIDGE_CONTENT_HASH
#error "the build defines KIRAVO_BRIDGE_CONTENT_HASH from interface.def and this file"
#endif

namespace kiravo::bridge::wire {

namespace {

constexpr uint64_t max_count = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

}  // namespace

void Encoder::raw(const void* data, size_t n) {
    // An empty string or vector may pass a null pointer, so zero bytes end here.
    if (n == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
}

void Encoder::count(size_t n) {
    // Checked before narrowing: 2^31 would turn into a negative int32_t, which Decoder::count
    // refuses.
    if (static_cast<uint64_t>(n) > max_count) panic(fmt::format("cannot encode a length of {}: more than 2^31 - 1", n));
    int32_t v = static_cast<int32_t>(n);
    raw(&v, sizeof v);
}

uint8_t Decoder::byte() {
    uint8_t v = 0;
    raw(&v, 1);
    return v;
}

void Decoder::raw(void* out, size_t n) {
    // The bounds check comes first, so a failed read leaves `out` untouched.
    auto bytes = take_bytes(n);
    if (n != 0) std::memcpy(out, bytes.data(), n);
}

std::span<const uint8_t> Decoder::take_bytes(size_t n) {
    // Added in 64 bits so the sum cannot wrap where size_t has 32.
    uint64_t end = static_cast<uint64_t>(pos_) + static_cast<uint64_t>(n);
    if (end > data_.size())
        panic(fmt::format("cannot read {} bytes at byte {}: only {} bytes are available", n, pos_, data_.size()));
    auto out = data_.subspan(pos_, n);
    pos_ = static_cast<size_t>(end);
    return out;
}

size_t Decoder::count(std::string_view what) {
    int32_t n = 0;
    raw(&n, sizeof n);
    // raw() has already moved past the length, so its size is subtracted to report where it began.
    if (n < 0) panic(fmt::format("negative {} length {} at byte {}", what, n, pos_ - sizeof n));
    return static_cast<size_t>(n);
}

void Decoder::expect_end(size_t length) const {
    if (pos_ != length)
        panic(fmt::format("the arguments were read up to byte {} but their data length is {}", pos_, length));
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // C0 and C1 could only start overlong forms. Refusing them here is why the check after the
        // loop has no two-byte case. Example: E2 82 AC starts with cp = 2, then becomes 0x82, then
        // 0x20AC.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    std::string out;
    out.reserve(n);
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The longest prefix of a well-formed sequence counts as one bad
        // sequence, as UTF-8 decoders conventionally replace it.
        size_t len = 0;
        // Bounds for the second byte only; later bytes take the full 80 to BF. The narrowed ranges
        // keep out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        // Starts at 1 so that even a bad lead byte moves `i` forward. E2 82 41 stops at good = 2
        // and gives one U+FFFD, then "A"; ED A0 80 gives three.
        size_t good = 1;
        if (len > 0) {
            while (good < len && i + good < n) {
                unsigned char b = s[i + good];
                unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
                if (b < l || b > h) break;
                ++good;
            }
        }
        if (len > 0 && good == len) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += good;
        }
    }
    return out;
}

std::optional<int64_t> parse_port(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // from_chars takes no leading '+', so the sign is stripped here. The digit check then also
    // refuses a second sign, as in "+-5".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so that the smallest i64 fits.
    std::string signed_text = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    // A number outside the int64_t range ends here as no port.
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

void get(Decoder& d, bool& v) { v = d.byte() != 0; }
void get(Decoder& d, uint8_t& v) { v = d.byte(); }
void get(Decoder& d, int32_t& v) { d.raw(&v, sizeof v); }
void get(Decoder& d, int64_t& v) { d.raw(&v, sizeof v); }
void get(Decoder& d, uint64_t& v) { d.raw(&v, sizeof v); }

void get(Decoder& d, std::string& v) {
    // Taken before the length is read, so the panic names the start of the whole value.
    size_t start = d.position();
    size_t n = d.count("String");
    auto bytes = d.take_bytes(n);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(text)) panic(fmt::format("the String at byte {} is not valid UTF-8", start));
    v.assign(text);
}

void get(Decoder& d, Bytes& v) {
    size_t n = d.count("bytes");
    auto bytes = d.take_bytes(n);
    v.assign(bytes.begin(), bytes.end());
}

// The sink travels as a String holding its port number, so it must pass the UTF-8 check before it
// is parsed.
void get(Decoder& d, StreamSink& v) {
    std::string text;
    get(d, text);
    auto port = parse_port(text);
    if (!port) panic(fmt::format("the event-stream port \"{}\" is not a decimal number", text));
    v = StreamSink(*port);
}

void invalid_variant(std::string_view enum_name, int32_t index) {
    panic(fmt::format("internal error: entered unreachable code: Invalid variant for {}: {}", enum_name, index));
}

// Hashes from 0x80000000 up come out negative.
int32_t content_hash() { return static_cast<int32_t>(static_cast<uint32_t>(KIRAVO_BRIDGE_CONTENT_HASH)); }

}  // namespace kiravo::bridge::wire
