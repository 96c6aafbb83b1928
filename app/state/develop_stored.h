// Reading the develop controller's stored lists entry by entry, so that one
// entry that does not read (a value of the wrong kind, a text cut short, a
// stray NUL byte) spoils only itself and not the whole list.
#pragma once

#include "state/develop.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace develop_stored {

struct Presets {
    std::vector<DevelopPreset> presets;
    // What names each entry that could not be read: its "name" when that
    // can be made out, else its position ("entry 3").
    QStringList unreadable;
    // Why the first of them could not be read, for the debug line.
    QString reason;
    // The list ends without its closing bracket: the text was cut short,
    // maybe right between two entries, and what followed is lost.
    bool cut = false;
    // Some of it did not read, or it was cut.
    bool damaged() const { return cut || !unreadable.isEmpty(); }
};

// The presets of a stored "developPresets" text, in order. A damaged text
// (a cut quote or brace, a stray byte, a text cut short) costs only the
// entry the damage is in: every whole entry before and after it is read.
// Throws DevelopTypeError when the text does not begin as a JSON array.
Presets presets(const QString& text);

struct Texts {
    QStringList texts;
    // Items that are no text, left out.
    int unreadable = 0;
};

// The texts of a stored list of texts; QSettings hands a one-element list
// back as a plain text. Throws std::runtime_error when the value is no list
// or text at all.
Texts texts(const QString& key, const QVariant& value);

}  // namespace develop_stored
