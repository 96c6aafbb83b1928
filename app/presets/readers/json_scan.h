// Walking JSON text of any size without parsing it whole: where each value
// ends, its grammar checked on the way. A reader takes the few values it
// needs (a preset entry, a key, a LUT's text) from their spans and parses
// only those; the JSON library, given a whole file, keeps every structural
// character since the last string or number for its error messages, so a
// file of 200 MB of "{}, " cost it as much again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace JsonScan {

// The first byte at or after `at` that is no JSON white space (space, tab,
// line feed, carriage return); the text's size when there is none.
std::size_t skipSpace(std::string_view text, std::size_t at);

// One past the end of the JSON value that starts at or after `at` (white
// space before it is passed over). The whole value is checked: objects with string keys, arrays,
// strings with their escapes (no control characters), numbers, the literals
// and the lenient words NaN, Infinity and -Infinity. Its arrays and objects
// may nest `depthLimit` deep, and it may hold `partLimit` parts (arrays,
// objects and the commas between items). Throws PresetFormatError ("Not
// JSON") for text that is no value there, PresetLimitError past a limit
// (PresetLimits::Limit::structureDepth or presetParts).
std::size_t valueEnd(std::string_view text, std::size_t at, int depthLimit, int64_t partLimit);

}  // namespace JsonScan
