// How `.cube` text is cut into lines and tokens, shared by the parser and the
// content id so that both see exactly the same lines. Works on UTF-8 bytes:
// a 256-point cube is some 450 MB of text, and a UTF-16 copy would double it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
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

// Cuts text that comes in blocks (a file as it is read) into its raw lines,
// as rawLineAt does for a whole text: a line feed, a carriage return or the
// pair ends a line. A line longer than kMaxLineBytes is refused as soon as
// it is, so a file of one 200 MB line is never held whole.
class LineCutter {
public:
    // Calls fn(rawLine) for each line the block completes; the part of a
    // line at its end waits for the next block. False once a line has passed
    // kMaxLineBytes (and from then on: nothing more is cut).
    template <class Fn>
    bool add(std::string_view block, Fn&& fn) {
        if (tooLong_ || block.empty()) return !tooLong_;
        const char* p = block.data();
        const char* const end = p + block.size();
        // The line feed of a pair that the last block cut after its return.
        if (afterReturn_ && *p == '\n') ++p;
        afterReturn_ = false;
        while (p < end) {
            const char* e = p;
            while (e < end && *e != '\n' && *e != '\r') ++e;
            if (carry_.size() + std::size_t(e - p) > kMaxLineBytes) {
                tooLong_ = true;
                carry_.clear();
                return false;
            }
            if (e == end) {
                carry_.append(p, std::size_t(e - p));
                break;
            }
            if (carry_.empty()) {
                fn(std::string_view(p, std::size_t(e - p)));
            } else {
                carry_.append(p, std::size_t(e - p));
                fn(std::string_view(carry_));
                carry_.clear();
            }
            p = e + 1;
            if (*e == '\r') {
                if (p == end) afterReturn_ = true;
                else if (*p == '\n') ++p;
            }
        }
        return true;
    }
    // The last line, when the text does not end with a line end.
    template <class Fn>
    void finish(Fn&& fn) {
        if (!tooLong_ && !carry_.empty()) fn(std::string_view(carry_));
        carry_.clear();
    }
    bool tooLong() const { return tooLong_; }

private:
    std::string carry_;
    bool afterReturn_ = false;
    bool tooLong_ = false;
};

// A raw line trimmed, its bytes that are not UTF-8 taken as the U+FFFD they
// decode to, as in the decoded whole text: a decoder never takes a line end
// into a sequence, so a line decodes alone as it does within its text. The
// repaired bytes are kept in `store`.
inline std::string_view decodedLine(std::string_view raw, QByteArray& store) {
    const bool ascii =
        std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !QByteArrayView(raw.data(), qsizetype(raw.size())).isValidUtf8()) {
        store = QString::fromUtf8(raw.data(), qsizetype(raw.size())).toUtf8();
        raw = std::string_view(store.constData(), std::size_t(store.size()));
    }
    return trimmed(raw);
}

// FNV-1a 64 over the lines that count, joined by single line feeds, fed
// one line at a time.
class NormalisedHash {
public:
    // A trimmed line that counts.
    void addLine(std::string_view line) {
        if (!first_) hash_ = (hash_ ^ '\n') * 0x100000001b3ull;
        first_ = false;
        for (const char c : line) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
    bool first_ = true;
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

// FNV-1a 64 over the lines that count of a whole text.
inline std::uint64_t normalisedHash(std::string_view text) {
    NormalisedHash hash;
    forEachLine(text, [&](std::string_view line) { hash.addLine(line); });
    return hash.value();
}

}  // namespace luts_text
