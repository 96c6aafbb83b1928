// Text and numbers as preset files hold them. Everything here is
// locale-free: a Dutch desktop reads "0.5" as a half like any other.
#pragma once

#include "presets/readers/preset_limits.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A preset, LUT or bundle that cannot be read. The import lists the file;
// the message is for logs and tests, never shown as is.
class PresetFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A preset, LUT or bundle refused for going over one of the import's
// limits; the import names the limit.
class PresetLimitError : public PresetFormatError {
public:
    PresetLimitError(PresetLimits::Limit limit, const std::string& what) : PresetFormatError(what), limit_(limit) {}
    PresetLimits::Limit limit() const { return limit_; }

private:
    PresetLimits::Limit limit_;
};

namespace PresetText {

// UTF-8 with every invalid sequence as U+FFFD. A leading byte-order mark
// is dropped.
QString decode(const QByteArray& bytes);

// A decimal number: white space around it is allowed, nothing else. NaN,
// infinities and numbers too large for a double are no number.
std::optional<double> number(QStringView text);
std::optional<double> number(std::string_view text);

// The shortest decimal form that reads back as the same double.
QString numberText(double value);

// JSON text made ready for the JSON library: a number beyond a double's
// range, and the words NaN, Infinity and -Infinity that lenient writers put
// in, become null (no number) rather than failing the whole file; and
// nothing when an array or object lies deeper than `depthLimit`, or when the
// text holds more than `partLimit` parts (arrays, objects and the commas
// between items; brackets and commas inside strings do not count). The
// library parses without recursion, but its callers walk the result
// recursively; the depth check keeps them bounded, and the parts check keeps
// a few megabytes of "[]," from becoming gigabytes of parsed values. The
// scan stops at the first part past the limit. Invalid UTF-8 comes out as
// U+FFFD, as QString::fromUtf8 makes it.
std::optional<std::string> preparedJson(std::string_view json, int depthLimit, int64_t partLimit);
// The same, throwing PresetLimitError when the text goes over a limit: a
// depth past PresetLimits::structureDepth, or more parts than `partLimit`
// (which counts as PresetLimits::presetParts).
std::string preparedJson(std::string_view json, int64_t partLimit);

// Parses JSON text made ready as preparedJson makes it, without a ready copy
// of the whole text: it is made ready block by block as the parser reads
// it, so a file of hundreds of megabytes costs no more than its own bytes.
// Invalid UTF-8 reads as U+FFFD. No parts limit applies here; the callback
// counts what it keeps. Gives a discarded value for text that is not JSON;
// throws PresetLimitError for a depth past PresetLimits::structureDepth,
// and passes on what `keep` throws.
nlohmann::json parseJson(std::string_view json, const nlohmann::json::parser_callback_t& keep);

}  // namespace PresetText
