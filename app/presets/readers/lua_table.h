// A reader of the Lua table syntax that lrtemplate files are written in.
// Data only: nothing is evaluated, and a tag before a string (as in
// ZSTR "...") is dropped.
#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

struct LuaValue;
struct LuaEntry;
using LuaList = std::vector<LuaValue>;
// Named entries in the order first met; a later entry of the same name
// replaces the value in place.
using LuaMap = std::vector<LuaEntry>;

struct LuaValue {
    std::variant<std::monostate, bool, int64_t, double, QString, LuaList, LuaMap> value;

    bool isNil() const { return std::holds_alternative<std::monostate>(value); }
    const LuaMap* map() const { return std::get_if<LuaMap>(&value); }
    const LuaList* list() const { return std::get_if<LuaList>(&value); }
    const QString* string() const { return std::get_if<QString>(&value); }
    // The entry of a map by name, or null.
    const LuaValue* field(const QString& name) const;
};

struct LuaEntry {
    QString key;
    LuaValue value;
};

// A cursor over the text; positions are UTF-16 code units.
class LuaReader {
public:
    LuaReader(const QString& text, qsizetype position) : text_(text), pos_(position) {}

    // Reads one value at the position and leaves the position behind it.
    // Throws PresetFormatError: "Unexpected end", "Unexpected \"c\"",
    // "Unclosed table", too deep a nesting of tables, or more values in all
    // than a preset holds.
    LuaValue value();
    qsizetype position() const { return pos_; }

private:
    LuaValue table();
    QString string();
    void space();
    bool atIdentifierStart() const;
    QString identifier();
    bool readNumber(LuaValue& out);
    bool namedKey(QString& key);
    bool bracketedKey(QString& key);

    const QString& text_;
    qsizetype pos_;
    int depth_ = 0;
    int64_t values_ = 0;
};
