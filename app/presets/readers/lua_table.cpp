/*
 * Parses Lua table text by recursive descent into a tree of LuaValue. A single cursor moves
 * forward over the text: value() picks a routine from the first character it meets, and table()
 * calls back into value() for what it holds. The cursor, the nesting depth and the count of values
 * belong to the reader, so the limits cover everything read through it. The text is held by
 * reference and must outlive the reader.
 */
#include "presets/readers/lua_table.h"

#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QHash>

#include <charconv>
#include <cmath>

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isIdentStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool isIdentChar(char16_t c) { return isIdentStart(c) || isDigit(c); }
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

}  // namespace

// Gives null for a value that is not a map as well as for a name not found. The pointer leads into
// the map, so it holds only while the map stays alive and unchanged.
const LuaValue* LuaValue::field(const QString& name) const {
    const LuaMap* entries = map();
    if (!entries) return nullptr;
    for (const auto& [key, value] : *entries)
        if (key == name) return &value;
    return nullptr;
}

void LuaReader::space() {
    const qsizetype n = text_.size();
    while (pos_ < n) {
        char16_t c = text_[pos_].unicode();
        // Control characters count as space here too, a wider set than isBlank() takes around
        // keys.
        if (c <= 32) {
            ++pos_;
        } else if (c == u'-' && pos_ + 1 < n && text_[pos_ + 1] == u'-') {
            // A comment on the last line, with no line feed after it, ends with the text.
            qsizetype end = text_.indexOf(u'\n', pos_ + 2);
            pos_ = end < 0 ? n : end + 1;
        } else {
            return;
        }
    }
}

LuaValue LuaReader::value() {
    // Tables count as well as what they hold: {1, 2} makes three values.
    if (++values_ > PresetLimits::presetParts) throw PresetLimitError(PresetLimits::Limit::presetParts, "Too many values");
    space();
    if (pos_ >= text_.size()) throw PresetFormatError("Unexpected end");
    char16_t c = text_[pos_].unicode();
    if (c == u'{') return table();
    if (c == u'"' || c == u'\'') return LuaValue{string()};
    if (isIdentStart(c)) {
        QString word = identifier();
        if (word == u"true") return LuaValue{true};
        if (word == u"false") return LuaValue{false};
        if (word == u"nil") return LuaValue{};
        space();
        // With no quote behind it the word itself becomes the value, as text: in {x = abc}, x gets
        // the text abc.
        if (pos_ < text_.size() && (text_[pos_] == u'"' || text_[pos_] == u'\'')) return LuaValue{string()};
        return LuaValue{word};
    }
    LuaValue number;
    if (readNumber(number)) return number;
    // A key such as [1] = 2 ends here too: bracketedKey() takes quoted names only, and no value
    // starts with "[".
    throw PresetFormatError("Unexpected \"" + QString(text_[pos_]).toStdString() + "\"");
}

QString LuaReader::identifier() {
    qsizetype start = pos_;
    while (pos_ < text_.size() && isIdentChar(text_[pos_].unicode())) ++pos_;
    return text_.mid(start, pos_ - start);
}

// [-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?
bool LuaReader::readNumber(LuaValue& out) {
    const qsizetype n = text_.size();
    // Scans with a copy of the position, so that text that is no number leaves the cursor in place
    // for the error message in value().
    qsizetype p = pos_;
    if (p < n && (text_[p] == u'-' || text_[p] == u'+')) ++p;
    bool integral = true;
    if (p < n && isDigit(text_[p].unicode())) {
        while (p < n && isDigit(text_[p].unicode())) ++p;
        if (p < n && text_[p] == u'.') {
            integral = false;
            ++p;
            while (p < n && isDigit(text_[p].unicode())) ++p;
        }
    } else if (p + 1 < n && text_[p] == u'.' && isDigit(text_[p + 1].unicode())) {
        integral = false;
        p += 2;
        while (p < n && isDigit(text_[p].unicode())) ++p;
    } else {
        return false;
    }
    if (p < n && (text_[p] == u'e' || text_[p] == u'E')) {
        // An exponent needs a digit to count: "12e" gives 12 and leaves the cursor at the "e".
        qsizetype e = p + 1;
        if (e < n && (text_[e] == u'-' || text_[e] == u'+')) ++e;
        if (e < n && isDigit(text_[e].unicode())) {
            integral = false;
            p = e;
            while (p < n && isDigit(text_[p].unicode())) ++p;
        }
    }
    std::string digits = text_.mid(pos_, p - pos_).toStdString();
    pos_ = p;
    // std::from_chars takes a leading minus but no plus.
    if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
    if (integral) {
        int64_t whole = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        // 9223372036854775807 still fits and stays an integer; one more is out of range and goes
        // on to be read as a double.
        if (error == std::errc() && end == digits.data() + digits.size()) {
            out = LuaValue{whole};
            return true;
        }
    }
    // A real, or an integer too large for 64 bits. Beyond a double's range
    // it is no number: nil.
    std::optional<double> real = PresetText::number(std::string_view(digits));
    out = real ? LuaValue{*real} : LuaValue{};
    return true;
}

QString LuaReader::string() {
    const char16_t quote = text_[pos_].unicode();
    ++pos_;
    QString out;
    const qsizetype n = text_.size();
    while (pos_ < n) {
        char16_t c = text_[pos_].unicode();
        if (c == quote) {
            ++pos_;
            return out;
        }
        if (c == u'\\' && pos_ + 1 < n) {
            char16_t next = text_[pos_ + 1].unicode();
            // Apart from n and t, an escaped character stands for itself, so an escaped quote
            // joins the text and does not close it.
            out += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : QChar(next);
            pos_ += 2;
            continue;
        }
        out += QChar(c);
        ++pos_;
    }
    return out;  // never closed: runs to the end of the text
}

// An identifier followed by "=" that is not "==".
bool LuaReader::namedKey(QString& key) {
    const qsizetype n = text_.size();
    // The cursor moves only on success. table() depends on this: in {abc, 1} the word is no key,
    // and value() must find the cursor still at its start.
    qsizetype p = pos_;
    if (p >= n || !isIdentStart(text_[p].unicode())) return false;
    while (p < n && isIdentChar(text_[p].unicode())) ++p;
    qsizetype end = p;
    while (p < n && isBlank(text_[p].unicode())) ++p;
    if (p >= n || text_[p] != u'=' || (p + 1 < n && text_[p + 1] == u'=')) return false;
    key = text_.mid(pos_, end - pos_);
    pos_ = p + 1;
    return true;
}

// ["name"] =, with white space allowed around the name and before "=".
bool LuaReader::bracketedKey(QString& key) {
    const qsizetype n = text_.size();
    qsizetype p = pos_;
    if (p >= n || text_[p] != u'[') return false;
    ++p;
    while (p < n && isBlank(text_[p].unicode())) ++p;
    if (p >= n || text_[p] != u'"') return false;
    // The name runs to the next double quote; a backslash in it is an ordinary character.
    qsizetype close = text_.indexOf(u'"', p + 1);
    if (close < 0) return false;
    QString name = text_.mid(p + 1, close - p - 1);
    p = close + 1;
    while (p < n && isBlank(text_[p].unicode())) ++p;
    if (p >= n || text_[p] != u']') return false;
    ++p;
    while (p < n && isBlank(text_[p].unicode())) ++p;
    if (p >= n || text_[p] != u'=') return false;
    key = std::move(name);
    pos_ = p + 1;
    return true;
}

LuaValue LuaReader::table() {
    if (++depth_ > PresetLimits::structureDepth) throw PresetLimitError(PresetLimits::Limit::structureDepth, "Tables nested too deeply");
    ++pos_;  // "{"
    LuaList items;
    LuaMap entries;
    // Maps a name to its position in entries, sparing a search for each key. Positions stay right
    // as the vector grows, where pointers would not.
    QHash<QString, size_t> index;
    for (;;) {
        space();
        if (pos_ >= text_.size()) throw PresetFormatError("Unclosed table");
        if (text_[pos_] == u'}') {
            ++pos_;
            break;
        }
        QString key;
        if (namedKey(key) || bracketedKey(key)) {
            LuaValue v = value();
            auto found = index.constFind(key);
            if (found != index.cend()) {
                entries[*found].value = std::move(v);
            } else {
                // The index must take its copy of the key, and the size, before the entry is added
                // and the key moved away.
                index.insert(key, entries.size());
                entries.push_back({std::move(key), std::move(v)});
            }
        } else {
            // value() consumes at least one character or throws, so the loop cannot stall; a stray
            // comma, as in {,}, throws.
            items.push_back(value());
        }
        space();
        // Separators are optional: {1 2} gives two items, and one before "}" adds nothing.
        if (pos_ < text_.size() && (text_[pos_] == u',' || text_[pos_] == u';')) ++pos_;
    }
    --depth_;
    // Named entries win over items: {1, a = 2} keeps only a. An empty table becomes an empty map,
    // not a list.
    if (!items.empty() && entries.empty()) return LuaValue{std::move(items)};
    return LuaValue{std::move(entries)};
}
