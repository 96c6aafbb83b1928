// How `.cube` text is cut into lines and tokens, shared by the parser and the
// content id so that both see exactly the same lines. Works on UTF-8 bytes:
// a 256-point cube is some 450 MB of text, and a UTF-16 copy would double it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace luts_text {

// The byte length of the white-space character at p (0 when there is none):
// ASCII tab to carriage return and space, and the Unicode white space a
// trimmed line loses (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) with the byte-order mark U+FEFF.
inline std::size_t whitespaceAt(const char* p, const char* end) {
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
    if (b0 < 0xc2) return 0;
    const std::size_t left = static_cast<std::size_t>(end - p);
    const auto b1 = left > 1 ? static_cast<unsigned char>(p[1]) : 0u;
    if (b0 == 0xc2) return (b1 == 0x85 || b1 == 0xa0) ? 2 : 0;
    if (left < 3 || b0 < 0xe1 || b0 > 0xef) return 0;
    const auto b2 = static_cast<unsigned char>(p[2]);
    switch (b0) {
    case 0xe1: return (b1 == 0x9a && b2 == 0x80) ? 3 : 0;
    case 0xe2:
        if (b1 == 0x80) return (b2 <= 0x8a && b2 >= 0x80) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf ? 3 : 0;
        return (b1 == 0x81 && b2 == 0x9f) ? 3 : 0;
    case 0xe3: return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    case 0xef: return (b1 == 0xbb && b2 == 0xbf) ? 3 : 0;
    default: return 0;
    }
}

// The byte length of the white-space character that ends just before end.
inline std::size_t whitespaceBefore(const char* begin, const char* end) {
    const auto last = static_cast<unsigned char>(end[-1]);
    if (last < 0x80) return whitespaceAt(end - 1, end);
    for (std::size_t n = 2; n <= 3 && std::size_t(end - begin) >= n; ++n) {
        if (whitespaceAt(end - n, end) == n) return n;
    }
    return 0;
}

inline std::string_view trimmed(std::string_view s) {
    const char* b = s.data();
    const char* e = b + s.size();
    while (b < e) {
        const std::size_t n = whitespaceAt(b, e);
        if (n == 0) break;
        b += n;
    }
    while (e > b) {
        const std::size_t n = whitespaceBefore(b, e);
        if (n == 0) break;
        e -= n;
    }
    return {b, std::size_t(e - b)};
}

// The longest line a `.cube` text may have, in bytes before trimming. A
// data line is three numbers and a title a few dozen characters; anything
// near this is no LUT (a file of one 200 MB line), and never reaches a copy,
// an error message or the screen.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// The line that starts at p, untrimmed: up to the next line feed or
// carriage return, or the end.
inline std::string_view rawLineAt(const char* p, const char* end) {
    const char* e = p;
    while (e < end && *e != '\n' && *e != '\r') ++e;
    return {p, std::size_t(e - p)};
}

// Whether a trimmed line counts: not empty and not a "#" comment.
inline bool counts(std::string_view line) { return !line.empty() && line.front() != '#'; }

// Calls fn(line) for every line that counts: split at line feeds, carriage
// returns or both, trimmed, not empty and not a "#" comment. Blank lines are
// dropped anyway, so a CR LF pair needs no special case.
template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const std::string_view raw = rawLineAt(p, end);
        const std::string_view line = trimmed(raw);
        if (counts(line)) fn(line);
        p = raw.data() + raw.size() + 1;
    }
}

// Follows the line lengths of a text that comes in blocks (a file as it is
// read), so that a file whose line is longer than kMaxLineBytes is refused
// as soon as that line is, never read whole.
class LineLengthWatch {
public:
    // False once a line has passed kMaxLineBytes (and from then on).
    bool add(std::string_view block) {
        for (const char c : block) {
            run_ = (c == '\n' || c == '\r') ? 0 : run_ + 1;
            if (run_ > kMaxLineBytes) tooLong_ = true;
        }
        return !tooLong_;
    }
    bool tooLong() const { return tooLong_; }

private:
    std::size_t run_ = 0;
    bool tooLong_ = false;
};

// The first tokens of a trimmed line, split at runs of white space; `more`
// tells whether further tokens follow the ones kept.
struct Tokens {
    static constexpr int kMax = 4;
    std::string_view token[kMax];
    int count = 0;
    bool more = false;
};

inline Tokens tokensOf(std::string_view line) {
    Tokens t;
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end) {
        const char* start = p;
        std::size_t ws = 0;
        while (p < end && (ws = whitespaceAt(p, end)) == 0) ++p;
        if (t.count == Tokens::kMax) {
            t.more = true;
            return t;
        }
        t.token[t.count++] = {start, std::size_t(p - start)};
        while (p < end && (ws = whitespaceAt(p, end)) != 0) p += ws;
    }
    return t;
}

// FNV-1a 64 over the lines that count, joined by single line feeds.
inline std::uint64_t normalisedHash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    bool first = true;
    forEachLine(text, [&](std::string_view line) {
        if (!first) hash = (hash ^ '\n') * 0x100000001b3ull;
        first = false;
        for (const char c : line) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    });
    return hash;
}

}  // namespace luts_text
