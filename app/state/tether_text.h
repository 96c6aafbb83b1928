// Filling the placeholders of the controller's log lines, in both languages.
#pragma once

#include "l10n/app_localizations.h"

#include <QString>

#include <initializer_list>
#include <span>
#include <utility>

namespace tether_text {

// Replaces each "{key}" of `text` in one pass, so a value that itself holds
// a placeholder (a camera's file name, say) is inserted as it is.
QString fill(const QString& text, std::span<const std::pair<const char*, QString>> values);
inline QString fill(const QString& text, std::initializer_list<std::pair<const char*, QString>> values) {
    return fill(text, std::span(values.begin(), values.size()));
}

// A line in both languages, filled in. Taken as a QString it is the form of
// the strings object in force; the activity log keeps both, so that what
// sums the log up can follow a change of language.
struct Line {
    QString en;
    QString nl;
    // The folder the line names, as it stands in both forms (home as "~"),
    // so that a screen short of room can cut it in its middle and keep the
    // words around it; empty when it names none.
    QString path;
    const QString& in(const AppLocalizations& strings) const { return strings.isDutch() ? nl : en; }
    operator QString() const { return in(currentStrings()); }
};

inline Line line(const char* en, const char* nl, std::initializer_list<std::pair<const char*, QString>> values = {}) {
    return {fill(QString::fromUtf8(en), values), fill(QString::fromUtf8(nl), values), {}};
}

// A line naming one folder as {folder}: shown with the home folder as "~"
// (displayPath), and kept as the line's path.
Line folderLine(const char* en, const char* nl, const QString& folder,
                std::initializer_list<std::pair<const char*, QString>> values = {});

// The shoot name gives a folder name `excess` characters too long for the
// output folder's file system (shootNameExcess).
Line shootNameTooLong(int excess);

}  // namespace tether_text
