// Reading an INI preferences file line by line, as QSettings writes it, for
// what QSettings itself cannot make out of a damaged file: one lost
// backslash before a quote makes it read the rest of the file as one value.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

namespace ini_lines {

struct Lines {
    // Each "key=value" line: the key as QSettings names it ("group/key"
    // outside [General]), the value as written.
    QMap<QString, QByteArray> values;
    // A line that is no setting, section or comment.
    bool junk = false;
};

Lines read(const QByteArray& text);

// A value's text, unescaped as QSettings writes it but forgiving: a quote
// that lost its backslash is a quote, and the text runs to the end of the
// line; a value in quotes loses them.
QString text(QByteArrayView written);

}  // namespace ini_lines
