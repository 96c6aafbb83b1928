#include "presets/readers/preset_text.h"

#include <charconv>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace PresetText {

QString decode(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    return QString::fromUtf8(view);
}

std::optional<double> number(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // from_chars takes a minus but no plus; files write "+0.5" often.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> number(QStringView text) {
    text = text.trimmed();
    // A number is ASCII; anything longer than any sane number is no number.
    if (text.size() > 400) return std::nullopt;
    char buffer[401];
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c > 0x7F) return std::nullopt;
        buffer[i] = static_cast<char>(c);
    }
    return number(std::string_view(buffer, static_cast<size_t>(text.size())));
}

QString numberText(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, error == std::errc() ? end - buffer : 0);
}

namespace {

// preparedJson, telling which limit a refused text went over.
std::optional<std::string> prepare(std::string_view json, int depthLimit, int64_t partLimit, PresetLimits::Limit& over) {
    // Grown as it goes: a refused text must not cost its whole size first.
    std::string out;
    int depth = 0;
    int64_t parts = 0;
    size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            size_t end = i + 1;
            while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, json.size());
            out.append(json.substr(i, end - i));
            i = end;
            continue;
        }
        // Lenient writers put NaN and infinities in as words; no number.
        bool matched = false;
        for (std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
            if (json.substr(i, word.size()) == word) {
                out += "null";
                i += word.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t end = i + 1;
            while (end < json.size() && (std::isdigit(static_cast<unsigned char>(json[end])) || json[end] == '.' ||
                                         json[end] == 'e' || json[end] == 'E' || json[end] == '+' || json[end] == '-'))
                ++end;
            const std::string_view token = json.substr(i, end - i);
            double value = 0;
            auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), value);
            const bool underflow = token.find("e-") != token.npos || token.find("E-") != token.npos;
            if (error == std::errc::result_out_of_range && !underflow) out += "null";
            else out.append(token);
            i = end;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > depthLimit) {
                over = PresetLimits::Limit::structureDepth;
                return std::nullopt;
            }
            if (++parts > partLimit) return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            if (++parts > partLimit) return std::nullopt;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

std::optional<std::string> preparedJson(std::string_view json, int depthLimit, int64_t partLimit) {
    PresetLimits::Limit over{};
    return prepare(json, depthLimit, partLimit, over);
}

std::string preparedJson(std::string_view json, int64_t partLimit) {
    PresetLimits::Limit over = PresetLimits::Limit::presetParts;
    std::optional<std::string> prepared = prepare(json, PresetLimits::structureDepth, partLimit, over);
    if (!prepared)
        throw PresetLimitError(over, over == PresetLimits::Limit::structureDepth ? "JSON nested too deeply"
                                                                                 : "JSON holds too many parts");
    return std::move(*prepared);
}

}  // namespace PresetText
