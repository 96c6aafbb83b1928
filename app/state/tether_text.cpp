/*
 * Turns wording templates with {key} placeholders into finished text, in English and in Dutch.
 * Both line builders end in fill, which walks a text once from left to right. No state is kept
 * between calls, so their order is free.
 */
#include "state/tether_text.h"

#include "base/display_path.h"

#include <vector>

namespace tether_text {

QString fill(const QString& text, std::span<const std::pair<const char*, QString>> values) {
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == QLatin1Char('{')) {
            // The first pair that fits wins, so a later pair with the same key is ignored. An
            // unknown key or an unclosed brace fits none and is copied as it stands.
            for (const auto& [key, value] : values) {
                const QString placeholder = QLatin1Char('{') + QString::fromLatin1(key) + QLatin1Char('}');
                if (text.mid(i, placeholder.size()) == placeholder) {
                    out += value;
                    i += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

Line folderLine(const char* en, const char* nl, const QString& folder,
                std::initializer_list<std::pair<const char*, QString>> values) {
    const QString shown = displayPath(folder);
    std::vector<std::pair<const char*, QString>> all(values);
    // Comes last, so a "folder" among the caller's own values would win in the text, though not in
    // the path.
    all.emplace_back("folder", shown);
    return {fill(QString::fromUtf8(en), all), fill(QString::fromUtf8(nl), all), shown};
}

Line shootNameTooLong(int excess) {
    return excess == 1 ? line("The shoot name is too long for a folder name: shorten it by 1 character",
                              "De naam van de shoot is te lang voor een mapnaam: maak hem 1 teken korter")
                       : line("The shoot name is too long for a folder name: shorten it by {n} characters",
                              "De naam van de shoot is te lang voor een mapnaam: maak hem {n} tekens korter",
                              {{"n", QString::number(excess)}});
}

}  // namespace tether_text
