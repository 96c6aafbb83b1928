#include "state/develop_stored.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace develop_stored {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isJsonSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isJsonSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The elements of a JSON array text, each as its own text: cut at the
// commas between elements, outside strings and nested values. A text cut
// short ends with its unfinished last element; anything after the closing
// bracket is one more element (which will not read). None when the text
// does not begin as an array. Empty pieces (",,", a trailing comma) hold
// nothing and are dropped.
std::optional<std::vector<std::string_view>> elementsOf(std::string_view text) {
    text = trimmed(text);
    if (text.empty() || text.front() != '[') return std::nullopt;
    std::vector<std::string_view> pieces;
    auto keep = [&](std::size_t from, std::size_t to) {
        const std::string_view piece = trimmed(text.substr(from, to - from));
        if (!piece.empty()) pieces.push_back(piece);
    };
    std::size_t start = 1;
    int depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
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
            keep(i + 1, text.size());
            return pieces;
        } else if (c == ',' && depth == 0) {
            keep(start, i);
            start = i + 1;
        }
    }
    keep(start, text.size());
    return pieces;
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

}  // namespace

Presets presets(const QString& text) {
    const std::string utf8 = text.toStdString();
    const std::optional<std::vector<std::string_view>> pieces = elementsOf(utf8);
    if (!pieces) {
        const nlohmann::json parsed = nlohmann::json::parse(utf8, nullptr, false);
        throw DevelopTypeError(parsed.is_discarded() ? std::string("the stored presets are no JSON")
                                                     : std::string("the stored presets are a JSON ") +
                                                           parsed.type_name() + ", not an array");
    }
    Presets read;
    qsizetype position = 0;
    for (std::string_view piece : *pieces) {
        ++position;
        const nlohmann::json entry = nlohmann::json::parse(piece, nullptr, false);
        QString reason;
        if (entry.is_discarded()) {
            reason = QStringLiteral("entry %1 is no JSON").arg(position);
        } else {
            try {
                read.presets.push_back(DevelopPreset::fromJson(entry));
                continue;
            } catch (const std::exception& e) {
                reason = QString::fromUtf8(e.what());
            }
        }
        if (read.reason.isEmpty()) read.reason = reason;
        read.unreadable.append(nameOf(piece, entry, position));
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
