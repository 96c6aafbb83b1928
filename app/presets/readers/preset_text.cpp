#include "presets/readers/preset_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>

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

// Makes JSON text ready for the JSON library block by block, so that a
// large file is never copied whole: strings pass unchanged, NaN and the
// infinities and numbers beyond a double's range become null, and depth and
// parts are counted. Text that is not UTF-8 comes out with each invalid
// sequence as U+FFFD, as QString::fromUtf8 of the whole text would have it.
class JsonPreparer {
public:
    // The least room `fill` needs to make progress: a repaired run of
    // kRunBytes, three bytes for each.
    static constexpr size_t kRoom = 4096;

    JsonPreparer(std::string_view json, int depthLimit, int64_t partLimit)
        : in_(json), depthLimit_(depthLimit), partLimit_(partLimit),
          repair_(!QByteArrayView(json.data(), qsizetype(json.size())).isValidUtf8()) {}

    // Writes the next ready bytes into `out` (room at least kRoom); 0 at
    // the end of the text, and once a limit was passed (see over()).
    size_t fill(char* out, size_t room) {
        size_t n = 0;
        while (pos_ < in_.size() && !over_) {
            if (pos_ < passUntil_) {
                const size_t copied = copyRaw(out + n, room - n);
                if (copied == 0) break;  // no room left for the next run
                n += copied;
                continue;
            }
            if (room - n < 8) break;
            const char c = in_[pos_];
            if (c == '"') {
                size_t end = pos_ + 1;
                while (end < in_.size() && in_[end] != '"') end += in_[end] == '\\' ? 2 : 1;
                passUntil_ = std::min(end + 1, in_.size());
                continue;
            }
            // Lenient writers put NaN and infinities in as words; no number.
            if (const size_t word = wordAt(pos_)) {
                n += put(out + n, "null");
                pos_ += word;
                continue;
            }
            if (c == '-' || (c >= '0' && c <= '9')) {
                size_t end = pos_ + 1;
                while (end < in_.size() && (std::isdigit(static_cast<unsigned char>(in_[end])) || in_[end] == '.' ||
                                            in_[end] == 'e' || in_[end] == 'E' || in_[end] == '+' || in_[end] == '-'))
                    ++end;
                const std::string_view token = in_.substr(pos_, end - pos_);
                double value = 0;
                const auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), value);
                const bool underflow = token.find("e-") != token.npos || token.find("E-") != token.npos;
                if (error == std::errc::result_out_of_range && !underflow) {
                    n += put(out + n, "null");
                    pos_ = end;
                } else {
                    passUntil_ = end;
                }
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Outside a string it is no JSON anyway; it passes as the
                // whole text's decoding would have it.
                size_t end = pos_;
                while (end < in_.size() && static_cast<unsigned char>(in_[end]) >= 0x80) ++end;
                passUntil_ = end;
                continue;
            }
            if (c == '[' || c == '{') {
                if (++depth_ > depthLimit_) {
                    over_ = PresetLimits::Limit::structureDepth;
                    break;
                }
                if (++parts_ > partLimit_) {
                    over_ = PresetLimits::Limit::presetParts;
                    break;
                }
            } else if (c == ']' || c == '}') {
                --depth_;
            } else if (c == ',') {
                if (++parts_ > partLimit_) {
                    over_ = PresetLimits::Limit::presetParts;
                    break;
                }
            }
            out[n++] = c;
            ++pos_;
        }
        return n;
    }

    // The limit the text went over, once it has.
    const std::optional<PresetLimits::Limit>& over() const { return over_; }

private:
    // Runs of non-ASCII bytes are repaired in pieces of at most this many.
    static constexpr size_t kRunBytes = 1024;

    static size_t put(char* out, std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return text.size();
    }

    // The length of the word NaN, Infinity or -Infinity at i; 0 for none.
    size_t wordAt(size_t i) const {
        for (std::string_view word : {"NaN", "Infinity", "-Infinity"})
            if (in_.substr(i, word.size()) == word) return word.size();
        return 0;
    }

    // Copies from the text up to passUntil_, as far as `room` goes; 0 when
    // not even the next run fits.
    size_t copyRaw(char* out, size_t room) {
        if (!repair_) {
            const size_t k = std::min(room, passUntil_ - pos_);
            std::memcpy(out, in_.data() + pos_, k);
            pos_ += k;
            return k;
        }
        size_t n = 0;
        while (pos_ < passUntil_) {
            if (static_cast<unsigned char>(in_[pos_]) < 0x80) {
                size_t end = pos_;
                while (end < passUntil_ && end - pos_ < room - n && static_cast<unsigned char>(in_[end]) < 0x80) ++end;
                if (end == pos_) break;
                std::memcpy(out + n, in_.data() + pos_, end - pos_);
                n += end - pos_;
                pos_ = end;
                continue;
            }
            // A run of non-ASCII bytes decodes alone as it does within the
            // whole text: the decoder never takes an ASCII byte into a
            // sequence. A long run is cut before a lead byte (or, among
            // continuation bytes only, anywhere: each is invalid alone).
            size_t end = pos_;
            while (end < passUntil_ && end - pos_ < kRunBytes && static_cast<unsigned char>(in_[end]) >= 0x80) ++end;
            if (end - pos_ == kRunBytes && end < passUntil_ && static_cast<unsigned char>(in_[end]) >= 0x80) {
                size_t cut = end;
                while (cut > pos_ + 1 && static_cast<unsigned char>(in_[cut - 1]) < 0xC0) --cut;
                if (cut > pos_ + 1) end = cut - 1;
            }
            QByteArrayView run(in_.data() + pos_, qsizetype(end - pos_));
            QByteArray repaired;
            if (!run.isValidUtf8()) {
                repaired = QString::fromUtf8(run).toUtf8();
                run = repaired;
            }
            if (size_t(run.size()) > room - n) break;
            std::memcpy(out + n, run.data(), size_t(run.size()));
            n += size_t(run.size());
            pos_ = end;
        }
        return n;
    }

    std::string_view in_;
    int depthLimit_;
    int64_t partLimit_;
    bool repair_;
    size_t pos_ = 0;
    // The end of the string, number or run being copied through.
    size_t passUntil_ = 0;
    int depth_ = 0;
    int64_t parts_ = 0;
    std::optional<PresetLimits::Limit> over_;
};

const char* overText(PresetLimits::Limit over) {
    return over == PresetLimits::Limit::structureDepth ? "JSON nested too deeply" : "JSON holds too many parts";
}

// The ready text as the JSON library reads it: a block at a time, a limit
// passed being thrown from the read.
class PreparedJsonBuffer : public std::streambuf {
public:
    explicit PreparedJsonBuffer(std::string_view json)
        : preparer_(json, PresetLimits::structureDepth, std::numeric_limits<int64_t>::max()) {}

protected:
    int_type underflow() override {
        const size_t n = preparer_.fill(block_, sizeof block_);
        if (const auto& over = preparer_.over()) throw PresetLimitError(*over, overText(*over));
        setg(block_, block_, block_ + n);
        return n == 0 ? traits_type::eof() : traits_type::to_int_type(block_[0]);
    }

private:
    JsonPreparer preparer_;
    char block_[64 * 1024];
};

}  // namespace

namespace {

// The whole ready text, and the limit it went over if it did (the text is
// then cut there).
std::pair<std::string, std::optional<PresetLimits::Limit>> prepared(std::string_view json, int depthLimit,
                                                                    int64_t partLimit) {
    // Grown as it goes: a refused text must not cost its whole size first.
    std::string out;
    JsonPreparer preparer(json, depthLimit, partLimit);
    char block[JsonPreparer::kRoom * 4];
    while (const size_t n = preparer.fill(block, sizeof block)) out.append(block, n);
    return {std::move(out), preparer.over()};
}

}  // namespace

std::optional<std::string> preparedJson(std::string_view json, int depthLimit, int64_t partLimit) {
    auto [out, over] = prepared(json, depthLimit, partLimit);
    if (over) return std::nullopt;
    return std::move(out);
}

std::string preparedJson(std::string_view json, int64_t partLimit) {
    auto [out, over] = prepared(json, PresetLimits::structureDepth, partLimit);
    if (over) throw PresetLimitError(*over, overText(*over));
    return std::move(out);
}

nlohmann::json parseJson(std::string_view json, const nlohmann::json::parser_callback_t& keep) {
    // A short text (an entry of a file) is made ready whole: a stream costs
    // more to set up than a few kilobytes cost to copy.
    constexpr std::size_t kCopiedBytes = 256 * 1024;
    if (json.size() <= kCopiedBytes) {
        auto [ready, over] = prepared(json, PresetLimits::structureDepth, std::numeric_limits<int64_t>::max());
        if (over) throw PresetLimitError(*over, overText(*over));
        return nlohmann::json::parse(ready, keep, false);
    }
    PreparedJsonBuffer ready(json);
    std::istream in(&ready);
    return nlohmann::json::parse(in, keep, false);
}

}  // namespace PresetText
