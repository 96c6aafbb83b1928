// Filling the placeholders of the controller's log lines, in both languages.
#pragma once

#include "l10n/app_localizations.h"

#include <QString>

#include <initializer_list>
#include <utility>

namespace tether_text {

// Replaces each "{key}" of `text` in one pass, so a value that itself holds
// a placeholder (a camera's file name, say) is inserted as it is.
QString fill(const QString& text, std::initializer_list<std::pair<const char*, QString>> values);

// A line in both languages, filled in. Taken as a QString it is the form of
// the strings object in force; the activity log keeps both, so that what
// sums the log up can follow a change of language.
struct Line {
    QString en;
    QString nl;
    const QString& in(const AppLocalizations& strings) const { return strings.isDutch() ? nl : en; }
    operator QString() const { return in(currentStrings()); }
};

inline Line line(const char* en, const char* nl, std::initializer_list<std::pair<const char*, QString>> values = {}) {
    return {fill(QString::fromUtf8(en), values), fill(QString::fromUtf8(nl), values)};
}

}  // namespace tether_text
