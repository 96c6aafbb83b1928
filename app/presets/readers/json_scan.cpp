/*
 * Finds where a JSON value ends while checking its syntax, without decoding or building anything,
 * so a caller can cut out a piece of a large text and parse only that. valueEnd is a state machine
 * that keeps its own stack of open brackets instead of recursing, so deep nesting cannot exhaust
 * the call stack. The helpers each take a start position and give the one just past what they
 * matched. Malformed text throws PresetFormatError, and an exceeded limit PresetLimitError.
 */
#include "presets/readers/json_scan.h"

#include "presets/readers/preset_text.h"

#include <string>

namespace JsonScan {

namespace {

[[noreturn]] void notJson() { throw PresetFormatError("Not JSON"); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One past the closing quote of the string whose opening quote is at `at`.
std::size_t stringEnd(std::string_view text, std::size_t at) {
    std::size_t p = at + 1;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '"') return p + 1;
        // Without the cast, the bytes of a multi-byte UTF-8 character would be negative where char
        // is signed, and would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) notJson();
        if (c != '\\') {
            ++p;
            continue;
        }
        if (p + 1 >= text.size()) notJson();
        const char e = text[p + 1];
        if (e == 'u') {
            // The escape takes six characters, backslash and u included. Surrogate pairs are not
            // matched up here.
            if (p + 6 > text.size()) notJson();
            for (std::size_t i = p + 2; i < p + 6; ++i)
                if (!isHex(text[i])) notJson();
            p += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            p += 2;
        } else {
            notJson();
        }
    }
    notJson();
}

// One past a number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
std::size_t numberEnd(std::string_view text, std::size_t at) {
    std::size_t p = at;
    const auto digits = [&] {
        const std::size_t from = p;
        while (p < text.size() && isDigit(text[p])) ++p;
        // At least one digit is required, so "1." and "1e+" are refused.
        if (p == from) notJson();
    };
    if (p < text.size() && text[p] == '-') ++p;
    // A leading zero stands alone: "012" ends after the 0, and inside a container the 1 is then
    // refused where a comma or bracket is due.
    if (p < text.size() && text[p] == '0') ++p;
    else digits();
    if (p < text.size() && text[p] == '.') {
        ++p;
        digits();
    }
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
        digits();
    }
    return p;
}

// One past a literal, or of a word a lenient writer puts in for a number;
// 0 when none starts at `at`.
std::size_t wordEnd(std::string_view text, std::size_t at) {
    for (std::string_view word : {"true", "false", "null", "NaN", "Infinity", "-Infinity"})
        if (text.substr(at, word.size()) == word) return at + word.size();
    // No real end can be 0, since every word has a length.
    return 0;
}

}  // namespace

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// Depth counts open containers: with a limit of 2, [[1]] passes and [[[1]]] throws. Parts count
// one for each container and one for each comma, so [1,2,3] makes 3. Limits of 0 therefore still
// let a string or number through, which is how object keys are read. Text after the value is not
// looked at; the caller has to check it.
std::size_t valueEnd(std::string_view text, std::size_t at, int depthLimit, int64_t partLimit) {
    // What may come next where the scan stands.
    enum class Next { value, valueOrClose, key, keyOrClose, colon, commaOrClose };
    std::string open;  // '{' or '[' of every container the scan is in
    int64_t parts = 0;
    const auto part = [&] {
        if (++parts > partLimit) throw PresetLimitError(PresetLimits::Limit::presetParts, "JSON holds too many parts");
    };
    std::size_t p = at;
    Next next = Next::value;
    for (;;) {
        p = skipSpace(text, p);
        // Each state needs another character, so empty or cut-off text ends here.
        if (p >= text.size()) notJson();
        const char c = text[p];
        bool ended = false;  // a value has just ended at p
        switch (next) {
        case Next::valueOrClose:
            // A closing bracket is accepted here only straight after the opening one. After a
            // comma the state is `value`, so [1,] is refused.
            if (c == ']') {
                open.pop_back();
                ++p;
                ended = true;
                break;
            }
            [[fallthrough]];
        case Next::value:
            if (c == '{' || c == '[') {
                if (int(open.size()) >= depthLimit)
                    throw PresetLimitError(PresetLimits::Limit::structureDepth, "JSON nested too deeply");
                part();
                open.push_back(c);
                ++p;
                next = c == '{' ? Next::keyOrClose : Next::valueOrClose;
            } else if (c == '"') {
                p = stringEnd(text, p);
                ended = true;
            } else if (const std::size_t word = wordEnd(text, p)) {
                p = word;
                ended = true;
            } else if (c == '-' || isDigit(c)) {
                p = numberEnd(text, p);
                ended = true;
            } else {
                notJson();
            }
            break;
        case Next::keyOrClose:
            if (c == '}') {
                open.pop_back();
                ++p;
                ended = true;
                break;
            }
            [[fallthrough]];
        case Next::key:
            if (c != '"') notJson();
            p = stringEnd(text, p);
            next = Next::colon;
            break;
        case Next::colon:
            if (c != ':') notJson();
            ++p;
            next = Next::value;
            break;
        case Next::commaOrClose:
            if (c == ',') {
                part();
                ++p;
                // The innermost open container decides whether a key or a value follows. The stack
                // cannot be empty in this state, as the scan returns once the outermost value
                // ends.
                next = open.back() == '{' ? Next::key : Next::value;
            } else if ((open.back() == '{' && c == '}') || (open.back() == '[' && c == ']')) {
                open.pop_back();
                ++p;
                ended = true;
            } else {
                notJson();
            }
            break;
        }
        if (ended) {
            // A scalar with nothing open around it ends the scan at once; otherwise the value that
            // ended belongs to the container now on top.
            if (open.empty()) return p;
            next = Next::commaOrClose;
        }
    }
}

}  // namespace JsonScan
