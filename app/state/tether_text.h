// Filling the placeholders of the controller's log lines.
#pragma once

#include "l10n/app_localizations.h"

#include <QString>

#include <initializer_list>
#include <utility>

namespace tether_text {

// Replaces each "{key}" of `text` in one pass, so a value that itself holds
// a placeholder (a camera's file name, say) is inserted as it is.
QString fill(const QString& text, std::initializer_list<std::pair<const char*, QString>> values);

// The English or Dutch line by the strings object in force, filled in.
inline QString line(const char* en, const char* nl,
                    std::initializer_list<std::pair<const char*, QString>> values = {}) {
    return fill(currentStrings().pick(en, nl), values);
}

}  // namespace tether_text
