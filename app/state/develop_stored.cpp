#include "state/develop_stored.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

#include <stdexcept>
#include <string>
#include <string_view>

namespace develop_stored {

namespace {

// JSON's own white space, and the control bytes that no JSON text holds
// outside its strings: a stray NUL between two entries damages neither.
bool isJsonSpace(char c) { return c == ' ' || (unsigned char)c < 0x20; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isJsonSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isJsonSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The elements of the inside of a JSON array (the text after its opening
// bracket), each as its own text: cut at the commas between elements,
// outside strings and nested values. A text cut short ends with its
// unfinished last element; anything after the closing bracket is one more
// element (which will not read). Empty pieces (",,", a trailing comma) hold
// nothing and are dropped.
std::vector<std::string_view> elementsIn(std::string_view inside) {
    std::vector<std::string_view> pieces;
    auto keep = [&](std::size_t from, std::size_t to) {
        const std::string_view piece = trimmed(inside.substr(from, to - from));
        if (!piece.empty()) pieces.push_back(piece);
    };
    std::size_t start = 0;
    int depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        const char c = inside[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ']') {
            keep(start, i);
            keep(i + 1, inside.size());
            return pieces;
        } else if (c == ',' && depth == 0) {
            keep(start, i);
            start = i + 1;
        }
    }
    keep(start, inside.size());
    return pieces;
}

// The app writes every entry as compact JSON that opens with its name. In
// such a text a quote inside a string is always escaped, so these bytes
// occur only where an entry begins: they find the next entry whatever
// damage (a cut quote or brace, a stray byte) lies before it.
constexpr std::string_view entryStart = R"({"name":)";

// The inside of a stored list cut where entries begin; the first stretch
// holds what comes before the first entry (nothing, in a text the app
// wrote).
std::vector<std::string_view> stretchesOf(std::string_view inside) {
    std::vector<std::string_view> stretches;
    std::size_t from = 0;
    for (std::size_t at = inside.find(entryStart); at != std::string_view::npos;
         at = inside.find(entryStart, at + 1)) {
        stretches.push_back(inside.substr(from, at - from));
        from = at;
    }
    stretches.push_back(inside.substr(from));
    return stretches;
}

// The name an entry that does not read goes by: its "name" as far as it can
// be made out, else its position.
QString nameOf(std::string_view piece, const nlohmann::json& parsed, qsizetype position) {
    if (parsed.is_object()) {
        if (auto name = parsed.find("name"); name != parsed.end() && name->is_string())
            return QString::fromStdString(name->get<std::string>());
    }
    static const QRegularExpression quotedName(QStringLiteral(R"re("name"\s*:\s*"((?:[^"\\]|\\.)*)")re"));
    const QString text = QString::fromUtf8(piece.data(), qsizetype(piece.size()));
    if (const QRegularExpressionMatch m = quotedName.match(text); m.hasMatch()) {
        const std::string quoted = "\"" + m.captured(1).toStdString() + "\"";
        const nlohmann::json name = nlohmann::json::parse(quoted, nullptr, false);
        return name.is_string() ? QString::fromStdString(name.get<std::string>()) : m.captured(1);
    }
    return currentStrings().pick(QStringLiteral("entry %1"), QStringLiteral("item %1")).arg(position);
}

// Reads one entry into `read`; one that is no preset is named.
void readEntry(Presets& read, std::string_view piece, const nlohmann::json& entry, qsizetype position) {
    try {
        read.presets.push_back(DevelopPreset::fromJson(entry));
        return;
    } catch (const std::exception& e) {
        if (read.reason.isEmpty()) read.reason = QString::fromUtf8(e.what());
    }
    read.unreadable.append(nameOf(piece, entry, position));
}

}  // namespace

Presets presets(const QString& text) {
    const std::string utf8 = text.toStdString();
    const std::string_view whole = trimmed(utf8);
    if (whole.empty() || whole.front() != '[') {
        const nlohmann::json parsed = nlohmann::json::parse(utf8, nullptr, false);
        throw DevelopTypeError(parsed.is_discarded() ? std::string("the stored presets are no JSON")
                                                     : std::string("the stored presets are a JSON ") +
                                                           parsed.type_name() + ", not an array");
    }
    Presets read;
    qsizetype position = 0;
    const bool closed = whole.size() > 1 && whole.back() == ']';
    // A whole list reads an entry at a time, entries of any shape: a list of
    // thousands is never held whole as parsed JSON.
    {
        const std::vector<std::string_view> elements = elementsIn(whole.substr(1));
        for (std::string_view element : elements) {
            nlohmann::json entry = nlohmann::json::parse(element, nullptr, false);
            if (entry.is_discarded()) break;
            readEntry(read, element, entry, ++position);
        }
        if (position == qsizetype(elements.size()) && closed) return read;
        read = Presets{};
        position = 0;
    }
    read.cut = !closed;
    // A damaged one is read a stretch at a time, from where one entry begins
    // to where the next does, so the damage stays within its entry. Within a
    // stretch the whole elements before the damage still read; the element
    // that does not, with the rest of its stretch, is the one entry lost.
    for (std::string_view stretch : stretchesOf(whole.substr(1))) {
        const std::vector<std::string_view> elements = elementsIn(stretch);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            ++position;
            const nlohmann::json entry = nlohmann::json::parse(elements[i], nullptr, false);
            if (!entry.is_discarded()) {
                readEntry(read, elements[i], entry, position);
                continue;
            }
            const std::string_view rest = trimmed(stretch.substr(std::size_t(elements[i].data() - stretch.data())));
            if (read.reason.isEmpty()) read.reason = QStringLiteral("entry %1 is no JSON").arg(position);
            read.unreadable.append(nameOf(rest, entry, position));
            break;
        }
    }
    return read;
}

Texts texts(const QString& key, const QVariant& value) {
    Texts read;
    if (value.typeId() == QMetaType::QString) {
        read.texts.append(value.toString());
    } else if (value.typeId() == QMetaType::QStringList) {
        read.texts = value.toStringList();
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList()) {
            if (item.typeId() == QMetaType::QString) read.texts.append(item.toString());
            else ++read.unreadable;
        }
    } else {
        const char* kind = value.metaType().name();
        throw std::runtime_error(key.toStdString() + " holds " + (kind ? kind : "no value") +
                                 " where a list of texts belongs");
    }
    return read;
}

}  // namespace develop_stored
