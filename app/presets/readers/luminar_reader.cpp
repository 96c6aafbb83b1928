/*
 * Reads two preset formats into the same flat list of effects. readNeo() parses JSON and goes down
 * through layers, edits and effects; readAi() first builds a tree from the XML with PlistParser,
 * then walk() collects effects from the layers and their sublayers. Both keep the file's order,
 * leave out what is switched off, and record in the caller's ImportExtras what the result does not
 * carry. They share putParam() and curve(), so repeated names and curve points follow one rule in
 * both formats.
 */
#include "presets/readers/luminar_reader.h"

#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QXmlStreamReader>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <variant>

using nlohmann::json;

namespace {

// Replaces the whole parameter when the name is known, merging nothing: a curve from the earlier
// one is lost if the later one has none. The search is linear, and the name keeps its first
// position.
void putParam(LuminarParams& params, const QString& name, LuminarParam param) {
    for (auto& [existing, value] : params) {
        if (existing == name) {
            value = std::move(param);
            return;
        }
    }
    params.emplace_back(name, std::move(param));
}

// ---- Luminar Neo ----------------------------------------------------------

QString jsonText(const json& v) {
    // A string comes without its quotes and anything else as compact JSON, so 1 and "1" both give
    // the text 1. The replace handler swaps invalid UTF-8 for a substitute character where dump()
    // would otherwise throw.
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Takes a number or a string that holds one; booleans, lists and objects give nothing.
std::optional<double> jsonNumber(const json& v) {
    if (v.is_number()) {
        double d = v.get<double>();
        return std::isfinite(d) ? std::optional(d) : std::nullopt;
    }
    if (v.is_string()) return PresetText::number(std::string_view(v.get_ref<const std::string&>()));
    return std::nullopt;
}

// A member that is absent or null counts as absent.
const json* member(const json& object, const char* key) {
    // The result points into the parsed document and must not outlive it.
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// A list member: absent gives none, anything but a list fails the file.
const json* listMember(const json& object, const char* key) {
    const json* v = member(object, key);
    if (v && !v->is_array()) throw PresetFormatError(std::string("\"") + key + "\" is not a list");
    return v;
}

// true, "true" or absent.
bool switchedOn(const json& object, const char* key) {
    // Anything else switches off, the number 1 and the string "1" included. A null counts as
    // absent, and so as on.
    const json* v = member(object, key);
    return !v || (v->is_boolean() && v->get<bool>()) || (v->is_string() && v->get_ref<const std::string&>() == "true");
}

// An absent or null mask, an empty string, an empty object and an empty list mean no mask.
bool isMask(const json& edit) {
    const json* mask = member(edit, "mask");
    if (!mask) return false;
    if (mask->is_string() && mask->get_ref<const std::string&>().empty()) return false;
    if ((mask->is_object() || mask->is_array()) && mask->empty()) return false;
    return true;
}

// Only answers whether the edit has a blend mode other than 0, given as a number or as the string
// "0"; the caller records it.
bool noteBlendMode(const json& edit) {
    const json* mode = member(edit, "blend_mode");
    if (!mode) return false;
    if (mode->is_number() && mode->get<double>() == 0) return false;
    if (mode->is_string() && mode->get_ref<const std::string&>() == "0") return false;
    return true;
}

// An effect without an id gets the text "null" and is kept. Parameters that are not objects, or
// have no string as name, are skipped, while a "params_array" that is not a list fails the whole
// file.
LuminarEffect neoEffect(const json& effect) {
    LuminarEffect out;
    const json* id = member(effect, "id");
    out.id = id ? jsonText(*id) : QStringLiteral("null");
    const json* params = listMember(effect, "params_array");
    if (!params) return out;
    for (const json& param : *params) {
        if (!param.is_object()) continue;
        const json* name = member(param, "name");
        if (!name || !name->is_string()) continue;
        const json* typeValue = member(param, "opt_data_type");
        // Going through jsonText() lets the comparisons below match the type whether it was
        // written as a number or as a string.
        const QString type = typeValue ? jsonText(*typeValue) : QStringLiteral("0");
        const json* data = member(param, "opt_data_value");
        LuminarParam p;
        // A value that is no number leaves p.value empty, but the parameter is still added. A
        // Temperature of 0.42528 becomes 1 below; zero and negative ones stay as they are.
        if (const json* value = member(param, "value")) p.value = jsonNumber(*value);
        const QString paramName = QString::fromStdString(name->get<std::string>());
        // Neo keeps a positive white-balance temperature on its own scale;
        // this brings it onto the develop panel's.
        if (out.id == u"MIPLDevelopCommonEffectID" && paramName == u"Temperature" && p.value && *p.value > 0)
            p.value = *p.value / 0.42528;
        if (type == u"1" && data && data->is_array()) {
            std::vector<std::optional<double>> items;
            items.reserve(data->size());
            // Items that are no numbers are kept as empty places. Dropping them would shift the x
            // and y pairs, whereas curve() refuses a list with a gap.
            for (const json& item : *data) items.push_back(jsonNumber(item));
            p.curve = LuminarReader::curve(items);
        }
        if (type == u"2" && data && data->is_string()) p.data = QString::fromStdString(data->get<std::string>());
        putParam(out.params, paramName, std::move(p));
    }
    return out;
}

// ---- Luminar AI: the property list -----------------------------------------

struct Plist;
struct PlistEntry;
using PlistArray = std::vector<Plist>;
using PlistDict = std::vector<PlistEntry>;

// A value of the property list. The empty alternative marks an element of unknown kind or a number
// that could not be read, which entryOf() treats as absent. Integers and reals both become double,
// so integers beyond 2^53 may be rounded. The lists can be members here because std::vector allows
// an element type that is completed later.
struct Plist {
    std::variant<std::monostate, bool, double, QString, PlistArray, PlistDict> value;

    const PlistDict* dict() const { return std::get_if<PlistDict>(&value); }
    const PlistArray* array() const { return std::get_if<PlistArray>(&value); }
    const QString* string() const { return std::get_if<QString>(&value); }
    const Plist* get(const QString& key) const;
};

struct PlistEntry {
    QString key;
    Plist value;
};

// An entry of a dictionary; one whose value is no value counts as absent.
const Plist* entryOf(const PlistDict& dict, const QString& key) {
    for (const auto& [k, v] : dict)
        if (k == key) return std::holds_alternative<std::monostate>(v.value) ? nullptr : &v;
    return nullptr;
}

// Gives null for a value that is not a dictionary too, so a caller can look up a name without
// checking the kind first.
const Plist* Plist::get(const QString& key) const {
    const PlistDict* d = dict();
    return d ? entryOf(*d, key) : nullptr;
}

// Builds the tree in one forward pass, so a parser serves for one call of top(). element() and
// innerText() start with the reader on a start tag and return with it on the matching end tag.
// nextChildElement() relies on that: the next end tag it meets must be the parent's.
class PlistParser {
public:
    explicit PlistParser(const QString& text) : reader_(text) { reader_.setNamespaceProcessing(false); }

    // The first child element of the root element, as a value.
    Plist top() {
        // The root element is entered whatever its name; only its first child becomes the value.
        if (!nextElement()) fail();
        if (!nextChildElement()) fail("The property list has no top element");
        Plist value = element(1);
        // Read to the end so that broken XML after the top value fails too.
        while (!reader_.atEnd()) step();
        if (reader_.hasError()) fail();
        return value;
    }

private:
    // Without a reason of its own, the message is the XML reader's error. It never returns, which
    // lets functions with a result end in a call to it.
    [[noreturn]] void fail(const char* why = nullptr) {
        throw PresetFormatError(why ? why : "Not well-formed XML: " + reader_.errorString().toStdString());
    }

    // Every token is read through here, so the element limit and the refusals below hold wherever
    // the parser stands, including the part after the top value.
    QXmlStreamReader::TokenType step() {
        QXmlStreamReader::TokenType t = reader_.readNext();
        if (t == QXmlStreamReader::StartElement && ++elements_ > PresetLimits::presetParts)
            throw PresetLimitError(PresetLimits::Limit::presetParts, "The property list holds too many elements");
        // Declared entities could expand a short text into a huge one, so they are refused at the
        // declaration. A document type without entities passes.
        if (t == QXmlStreamReader::DTD && !reader_.entityDeclarations().isEmpty()) fail("XML declares entities");
        if (t == QXmlStreamReader::EntityReference) fail("XML refers to an undeclared entity");
        if (t == QXmlStreamReader::Invalid) fail();
        return t;
    }

    // Moves to the next start element in the document.
    bool nextElement() {
        while (!reader_.atEnd())
            if (step() == QXmlStreamReader::StartElement) return true;
        return false;
    }

    // At or inside an element: moves to its next child element, or past its
    // end (false).
    bool nextChildElement() {
        while (!reader_.atEnd()) {
            auto t = step();
            if (t == QXmlStreamReader::StartElement) return true;
            // This end tag closes the current element itself, as each child has been consumed up
            // to its own end tag.
            if (t == QXmlStreamReader::EndElement) return false;
        }
        fail();
    }

    // All character data below the current element, which is consumed.
    QString innerText(int depth) {
        QString text;
        // Counts the descendants still open. In <string>a<b>c</b></string> it goes to 1 at <b> and
        // back to 0 at </b>, so the next end tag is the element's own and the text is "ac".
        int level = 0;
        while (!reader_.atEnd()) {
            auto t = step();
            if (t == QXmlStreamReader::Characters) {
                text += reader_.text();
            } else if (t == QXmlStreamReader::StartElement) {
                if (depth + ++level > PresetLimits::structureDepth) throw PresetLimitError(PresetLimits::Limit::structureDepth, "Property list nested too deeply");
            } else if (t == QXmlStreamReader::EndElement) {
                if (level-- == 0) return text;
            }
        }
        fail();
    }

    // The depth counts from 1 at the top value, and each dictionary or array adds one for what it
    // holds.
    Plist element(int depth) {
        if (depth > PresetLimits::structureDepth) throw PresetLimitError(PresetLimits::Limit::structureDepth, "Property list nested too deeply");
        const QString name = reader_.name().toString();
        if (name == u"dict") {
            PlistDict dict;
            for (;;) {
                if (!nextChildElement()) break;
                // Keys and values are told apart by position alone: the first of each two children
                // is the key, whatever its element name.
                QString key = innerText(depth + 1);
                if (!nextChildElement()) break;  // a last unpaired element
                Plist v = element(depth + 1);
                // A repeated key replaces the value and keeps its first place. The key is still
                // intact here, as it is moved only when a new entry is added.
                auto found = std::find_if(dict.begin(), dict.end(), [&](const auto& e) { return e.key == key; });
                if (found != dict.end()) found->value = std::move(v);
                else dict.push_back({std::move(key), std::move(v)});
            }
            return Plist{std::move(dict)};
        }
        if (name == u"array") {
            PlistArray array;
            while (nextChildElement()) array.push_back(element(depth + 1));
            return Plist{std::move(array)};
        }
        // Reads to the end tag for every remaining kind, also true, false and unknown ones;
        // returning earlier would leave the reader inside the element and upset the parent's loop.
        QString text = innerText(depth);
        if (name == u"string") return Plist{std::move(text)};
        if (name == u"real" || name == u"integer") {
            std::optional<double> number = PresetText::number(QStringView(text));
            return number ? Plist{*number} : Plist{};
        }
        if (name == u"true") return Plist{true};
        if (name == u"false") return Plist{false};
        return Plist{};
    }

    QXmlStreamReader reader_;
    int64_t elements_ = 0;
};

// Takes null, so a lookup can be passed in directly. A boolean is no number here.
std::optional<double> plistNumber(const Plist* v) {
    if (!v) return std::nullopt;
    if (auto d = std::get_if<double>(&v->value)) return *d;
    if (const QString* s = v->string()) return PresetText::number(QStringView(*s));
    return std::nullopt;
}

// A missing value, a dictionary and an array all give the text "null", as a missing id does in
// neoEffect().
QString plistText(const Plist* v) {
    if (!v) return QStringLiteral("null");
    if (const QString* s = v->string()) return *s;
    if (auto b = std::get_if<bool>(&v->value)) return *b ? QStringLiteral("true") : QStringLiteral("false");
    if (auto d = std::get_if<double>(&v->value)) return PresetText::numberText(*d);
    return QStringLiteral("null");
}

// A missing value or one that is not a boolean matches neither true nor false. In walk() a layer
// without "Enabled" therefore stays on, and one without "LocalAdjustment" is not local.
bool isBool(const Plist* v, bool expected) {
    if (!v) return false;
    auto b = std::get_if<bool>(&v->value);
    return b && *b == expected;
}

// Parameters that are not dictionaries are skipped, and an effect without a parameter dictionary
// is kept with its id alone.
LuminarEffect aiEffect(const PlistDict& effect) {
    LuminarEffect out;
    out.id = plistText(entryOf(effect, QStringLiteral("Identifier")));
    const Plist* params = entryOf(effect, QStringLiteral("Parameters"));
    if (!params || !params->dict()) return out;
    for (const auto& [name, entry] : *params->dict()) {
        if (!entry.dict()) continue;
        LuminarParam p;
        p.value = plistNumber(entry.get(QStringLiteral("NormalizedValue")));
        // The plain value stands in when the normalized one is missing or unreadable.
        if (!p.value) p.value = plistNumber(entry.get(QStringLiteral("Value")));
        const Plist* type = entry.get(QStringLiteral("OptionalDataType"));
        auto typeNumber = type ? std::get_if<double>(&type->value) : nullptr;
        // Only a numeric element counts as the type; a string "1" does not make a curve here,
        // unlike in neoEffect().
        const bool curveType = typeNumber && *typeNumber == 1;
        const Plist* data = entry.get(QStringLiteral("OptionalData"));
        if (data && curveType && data->array()) {
            std::vector<std::optional<double>> items;
            for (const Plist& item : *data->array()) items.push_back(plistNumber(&item));
            p.curve = LuminarReader::curve(items);
        }
        if (data && data->string() && !curveType) p.data = *data->string();
        // The text may also sit one level down, in a dictionary that holds it under the path key.
        if (data && data->dict()) {
            const Plist* path = data->get(QStringLiteral("MPParameterOptionalDataPathKey"));
            if (path && path->string()) p.data = *path->string();
        }
        putParam(out.params, name, std::move(p));
    }
    return out;
}

// Goes depth first: a layer's own effects come before those of its sublayers. A layer list that is
// missing or no list adds nothing, so the recursive call needs no check of its argument.
void walk(const Plist* layers, ImportExtras& extras, std::vector<LuminarEffect>& effects, int depth) {
    if (!layers || !layers->array()) return;
    if (depth > PresetLimits::structureDepth) throw PresetLimitError(PresetLimits::Limit::structureDepth, "Layers nested too deeply");
    for (const Plist& layer : *layers->array()) {
        if (!layer.dict()) continue;
        // Skipping here drops the sublayers too, even those that are switched on.
        if (isBool(layer.get(QStringLiteral("Enabled")), false)) continue;
        if (isBool(layer.get(QStringLiteral("LocalAdjustment")), true)) {
            extras.add(ImportExtra::localAdjustments);
            continue;
        }
        const Plist* blend = layer.get(QStringLiteral("BlendModeIdentifier"));
        if (blend && blend->string() && *blend->string() != u"Normal") extras.add(ImportExtra::other);
        if (const Plist* list = layer.get(QStringLiteral("Effects"))) {
            if (!list->array()) throw PresetFormatError("\"Effects\" is not a list");
            for (const Plist& effect : *list->array())
                    if (effect.dict()) effects.push_back(aiEffect(*effect.dict()));
        }
        const Plist* sublayers = layer.get(QStringLiteral("Sublayers"));
        if (sublayers && sublayers->dict())
            walk(sublayers->get(QStringLiteral("AdjustmentLayers")), extras, effects, depth + 1);
    }
}

}  // namespace

namespace LuminarReader {

// For example, the items 2, 0, 0, 1, 1 give the points (0, 0) and (1, 1). Fewer than five items
// would leave less than two points, and an even count would leave an x without its y.
std::optional<std::vector<std::pair<double, double>>> curve(const std::vector<std::optional<double>>& items) {
    if (items.size() < 5 || items.size() % 2 == 0) return std::nullopt;
    std::vector<std::pair<double, double>> points;
    points.reserve(items.size() / 2);
    for (size_t i = 1; i + 1 < items.size(); i += 2) {
        if (!items[i] || !items[i + 1]) return std::nullopt;
        points.emplace_back(*items[i], *items[i + 1]);
    }
    // The first item must be a number although its value is not used.
    if (!items[0]) return std::nullopt;
    return points;
}

LuminarPreset readNeo(const QString& text, ImportExtras& extras) {
    const std::string prepared = PresetText::preparedJson(text.toStdString(), PresetLimits::presetParts);
    // With exceptions turned off, a syntax error gives a discarded value, which the next line
    // turns into the reader's own error.
    const json root = json::parse(prepared, nullptr, false);
    if (root.is_discarded()) throw PresetFormatError("Not JSON");
    if (!root.is_object()) throw PresetFormatError("Not a Luminar preset");

    LuminarPreset preset;
    if (const json* layers = listMember(root, "layers_array")) {
        for (const json& layer : *layers) {
            // What is inside a skipped layer is not looked at, so a malformed edit list there does
            // not fail the file.
            if (!layer.is_object() || !switchedOn(layer, "enabled") || !switchedOn(layer, "alive")) continue;
            const json* edits = listMember(layer, "edits_array");
            if (!edits) continue;
            for (const json& edit : *edits) {
                if (!edit.is_object() || !switchedOn(edit, "enabled")) continue;
                // Tested before the blend mode, so a masked edit is recorded as a local adjustment
                // only.
                if (isMask(edit)) {
                    extras.add(ImportExtra::localAdjustments);
                    continue;
                }
                if (noteBlendMode(edit)) extras.add(ImportExtra::other);
                const json* effects = listMember(edit, "effects_array");
                if (!effects) continue;
                for (const json& effect : *effects)
                    if (effect.is_object()) preset.effects.push_back(neoEffect(effect));
            }
        }
    }
    // An absent or null name leaves the preset's name empty; an empty string is kept as a name.
    if (const json* name = member(root, "name")) {
        if (!name->is_string()) throw PresetFormatError("The preset name is not a text");
        preset.name = QString::fromStdString(name->get<std::string>());
    }
    return preset;
}

LuminarPreset readAi(const QString& text, ImportExtras& extras) {
    PlistParser parser(text);
    const Plist top = parser.top();
    if (!top.dict()) throw PresetFormatError("Not a Luminar template");
    LuminarPreset preset;
    // Layers start at depth 1. A template without "AdjustmentLayers" gives a preset with no
    // effects, not an error.
    walk(top.get(QStringLiteral("AdjustmentLayers")), extras, preset.effects, 1);
    if (const Plist* name = top.get(QStringLiteral("name"))) {
        if (!name->string()) throw PresetFormatError("The preset name is not a text");
        preset.name = *name->string();
    }
    return preset;
}

}  // namespace LuminarReader
