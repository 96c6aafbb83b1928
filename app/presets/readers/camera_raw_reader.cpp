/*
 * Turns the two preset formats into the same ordered map of setting names to values. XMP text is
 * first parsed into a flat element list, which readXmp then walks with an index; an lrtemplate is
 * read as a Lua table, of which readLrTemplate converts one inner table. Both store through
 * CameraRawSettings::set and give tone-curve points the same "x, y" form, so later code need not
 * know which format a preset came from. Masks and other structures are recorded as present,
 * without their content.
 */
#include "presets/readers/camera_raw_reader.h"

#include "presets/readers/lua_table.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QSet>
#include <QXmlStreamReader>

// A repeated key is overwritten where it stands, so entries_ keeps first-met order. Entries are
// never removed, which is what keeps the positions held in index_ valid.
void CameraRawSettings::set(const QString& key, CameraRawValue value) {
    auto found = index_.constFind(key);
    if (found != index_.cend()) {
        entries_[*found].second = std::move(value);
        return;
    }
    // The size before the append is the new entry's position, so this line has to come before
    // emplace_back.
    index_.insert(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
}

// The pointer leads into entries_: adding a new key may reallocate the vector and leave it
// dangling.
const CameraRawValue* CameraRawSettings::find(const QString& key) const {
    auto found = index_.constFind(key);
    return found == index_.cend() ? nullptr : &entries_[*found].second;
}

namespace {

// The document as a flat list of elements in document order: the
// descendants of element i are i+1 .. end-1, and its text (all character
// data inside it, concatenated) is text.mid(textBegin, textEnd - textBegin).
struct XmlElement {
    // For <a><b>x</b>y</a> the list is a, b: both have end 2, a's text range is 0 to 2 ("xy") and
    // b's is 0 to 1 ("x").
    QString name;
    std::vector<std::pair<QString, QString>> attributes;
    size_t end = 0;
    // Direct children only; deeper descendants are found through `end`.
    int childElements = 0;
    qsizetype textBegin = 0;
    qsizetype textEnd = 0;
};

struct XmlDocument {
    std::vector<XmlElement> elements;
    QString text;
    // A prefix bound anywhere counts for the whole document, whatever element declared it, and
    // "crs" counts even when never declared.
    QSet<QString> settingsPrefixes{QStringLiteral("crs")};

    QString textOf(const XmlElement& e) const { return text.mid(e.textBegin, e.textEnd - e.textBegin); }
};

// Builds the list in one pass. `open` is the stack of unfinished elements, kept as indices because
// pointers would dangle when `elements` grows.
XmlDocument parse(const QString& source) {
    XmlDocument doc;
    QXmlStreamReader reader(source);
    // With it off, xmlns declarations arrive as ordinary attributes, which the prefix check below
    // relies on, and an undeclared prefix is no error.
    reader.setNamespaceProcessing(false);
    std::vector<size_t> open;
    int64_t parts = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Presets never declare entities; refusing them is what keeps
            // an entity bomb from expanding.
            if (!reader.entityDeclarations().isEmpty()) throw PresetFormatError("XML declares entities");
            break;
        case QXmlStreamReader::StartElement: {
            if (open.size() >= PresetLimits::structureDepth) throw PresetLimitError(PresetLimits::Limit::structureDepth, "XML nested too deeply");
            const QXmlStreamAttributes attributes = reader.attributes();
            // Every element and attribute is kept until the document ends.
            parts += 1 + attributes.size();
            if (parts > PresetLimits::presetParts) throw PresetLimitError(PresetLimits::Limit::presetParts, "XML holds too many elements");
            // Must run before the new element is pushed, while open.back() is still its parent.
            if (!open.empty()) ++doc.elements[open.back()].childElements;
            XmlElement e;
            e.name = reader.qualifiedName().toString();
            e.attributes.reserve(attributes.size());
            for (const QXmlStreamAttribute& a : attributes) {
                QString name = a.qualifiedName().toString();
                QString value = a.value().toString();
                if (name.startsWith(u"xmlns:") && value == QStringView(CameraRawReader::settingsNamespace))
                    doc.settingsPrefixes.insert(name.mid(6));
                e.attributes.emplace_back(std::move(name), std::move(value));
            }
            e.textBegin = doc.text.size();
            open.push_back(doc.elements.size());
            doc.elements.push_back(std::move(e));
            break;
        }
        case QXmlStreamReader::EndElement: {
            XmlElement& e = doc.elements[open.back()];
            e.textEnd = doc.text.size();
            // Every descendant has been appended by now, so the list's size is one past the last
            // of them.
            e.end = doc.elements.size();
            open.pop_back();
            break;
        }
        case QXmlStreamReader::Characters:
            // Text is appended once to the shared buffer however many elements are open; their
            // ranges overlap instead of copying it.
            if (!open.empty()) doc.text += reader.text();
            break;
        case QXmlStreamReader::EntityReference:
            throw PresetFormatError("XML refers to an undeclared entity");
        default:
            break;
        }
    }
    // An error also ends the loop, leaving open elements with end 0. Throwing here keeps readXmp
    // from jumping back to the start on such an element.
    if (reader.hasError()) throw PresetFormatError("Not well-formed XML: " + reader.errorString().toStdString());
    return doc;
}

// The key of a Camera Raw name ("crs:Exposure2012" → "Exposure2012"), or
// nothing for any other name.
std::optional<QString> settingsKey(const XmlDocument& doc, const QString& name) {
    // Refuses both a name without a colon (-1) and one with nothing before it (0).
    qsizetype colon = name.indexOf(u':');
    if (colon < 1) return std::nullopt;
    if (!doc.settingsPrefixes.contains(name.left(colon))) return std::nullopt;
    return name.mid(colon + 1);
}

std::optional<QString> nonEmpty(QString text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

namespace CameraRawReader {

// An element outside the settings namespace advances the walk by one, so its children are visited
// too. A settings element is taken whole and the walk jumps past it, so settings nested inside it
// never become keys of their own.
CameraRawPreset readXmp(const QString& text) {
    const XmlDocument doc = parse(text);
    CameraRawPreset preset;
    CameraRawSettings& map = preset.settings;
    size_t i = 0;
    while (i < doc.elements.size()) {
        const XmlElement& e = doc.elements[i];
        for (const auto& [name, value] : e.attributes)
            if (auto key = settingsKey(doc, name)) map.set(*key, value);
        std::optional<QString> key = settingsKey(doc, e.name);
        if (!key) {
            ++i;
            continue;
        }
        // A Camera Raw element: its content belongs to its value.
        std::vector<size_t> items;
        // Containers and items are recognized by name ending at any depth below the element,
        // whatever their prefix.
        bool sequence = false;
        bool alternative = false;
        for (size_t d = i + 1; d < e.end; ++d) {
            const QString& name = doc.elements[d].name;
            if (name.endsWith(u":li")) items.push_back(d);
            if (name.endsWith(u":Seq")) sequence = true;
            if (name.endsWith(u":Alt")) alternative = true;
        }
        auto itemsAreFlat = [&] {
            for (size_t item : items)
                if (doc.elements[item].childElements > 0) return false;
            return true;
        };
        // Only the first item is taken, and it goes to the preset's name, not the map. A Name
        // without an Alt is handled by the branches below like any other key.
        if (*key == u"Name" && alternative && !items.empty()) {
            preset.name = nonEmpty(doc.textOf(doc.elements[items.front()]).trimmed());
        } else if (*key == u"Group" && alternative && !items.empty()) {
            preset.group = nonEmpty(doc.textOf(doc.elements[items.front()]).trimmed());
        } else if (sequence && itemsAreFlat()) {
            // Two items "0, 0" and "255, 255" give a list of those two strings; a Seq without
            // items gives an empty list. Items with child elements fail itemsAreFlat and end up as
            // a structure.
            QStringList list;
            list.reserve(static_cast<qsizetype>(items.size()));
            for (size_t item : items) list.append(doc.textOf(doc.elements[item]).trimmed());
            map.set(*key, list);
        } else if (e.childElements > 0) {
            map.set(*key, CameraRawNested{});
            // The look's content is dropped except for the first Name attribute among its
            // descendants, kept under a key of its own so that it cannot overwrite a "Name"
            // setting.
            if (*key == u"Look") {
                bool found = false;
                for (size_t d = i + 1; d < e.end && !found; ++d) {
                    for (const auto& [name, value] : doc.elements[d].attributes) {
                        if (settingsKey(doc, name) == u"Name") {
                            map.set(QStringLiteral("LookName"), value);
                            found = true;
                            break;
                        }
                    }
                }
            }
        } else {
            map.set(*key, doc.textOf(e).trimmed());
        }
        i = e.end;
    }
    return preset;
}

namespace {

// Gives empty text for whatever is none of these four kinds, such as a table.
QString scalarText(const LuaValue& v) {
    if (const QString* s = v.string()) return *s;
    if (auto b = std::get_if<bool>(&v.value)) return *b ? QStringLiteral("true") : QStringLiteral("false");
    if (auto n = std::get_if<int64_t>(&v.value)) return QString::number(*n);
    if (auto d = std::get_if<double>(&v.value)) return PresetText::numberText(*d);
    return {};
}

}  // namespace

CameraRawPreset readLrTemplate(const QString& text) {
    CameraRawPreset preset;
    // Whatever stands before the first brace is skipped: for "s = {" reading starts at 4.
    qsizetype brace = text.indexOf(u'{');
    if (brace < 0) return preset;
    LuaReader reader(text, brace);
    const LuaValue root = reader.value();
    const LuaValue* value = root.field(QStringLiteral("value"));
    const LuaValue* settings = value ? value->field(QStringLiteral("settings")) : nullptr;
    // Every level has to be a table; otherwise the preset stays empty, and its title is not read
    // either.
    if (!root.map() || !value || !value->map() || !settings || !settings->map()) return preset;

    for (const auto& [key, entry] : *settings->map()) {
        // A nil entry leaves the key absent, where scalarText would have stored it as empty text.
        if (entry.isNil()) continue;
        if (const LuaList* list = entry.list()) {
            // Local corrections come as a list of tables: like the XMP
            // reader's sequence of structures, a structure.
            bool tables = false;
            for (const LuaValue& item : *list) tables = tables || item.list() || item.map();
            if (tables) {
                preset.settings.set(key, CameraRawNested{});
                continue;
            }
            QStringList pairs;
            // The flat list 0, 0, 255, 255 becomes "0, 0" and "255, 255". An odd last value is
            // dropped, and writing the test as k + 1 < size keeps an empty list from wrapping
            // around.
            for (size_t k = 0; k + 1 < list->size(); k += 2)
                pairs.append(scalarText((*list)[k]) + QStringLiteral(", ") + scalarText((*list)[k + 1]));
            preset.settings.set(key, pairs);
        } else if (entry.map()) {
            preset.settings.set(key, CameraRawNested{});
        } else {
            preset.settings.set(key, scalarText(entry));
        }
    }

    // The internal name is used only when the title is missing, not a string or blank.
    for (const char16_t* field : {u"title", u"internalName"}) {
        const LuaValue* v = root.field(QString::fromUtf16(field));
        const QString* name = v ? v->string() : nullptr;
        if (!name || name->trimmed().isEmpty()) continue;
        qsizetype equals = name->indexOf(u'=');
        // "$$$/Presets/Soft=Soft" gives "Soft"; a name with that start but no equals sign is kept
        // whole.
        preset.name = name->startsWith(u"$$$/") && equals >= 0 ? name->mid(equals + 1) : *name;
        break;
    }
    return preset;
}

}  // namespace CameraRawReader
