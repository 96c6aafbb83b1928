// The preferences file's INI text, read and written here as QSettings reads
// and writes it (so either can read what the other wrote), but a line at a
// time: QSettings takes a quote left open (one lost backslash, a file cut
// short) as a value that runs on to the end of the file, lines of other
// settings and all.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

namespace preferences_ini {

struct File {
    // Each setting's value as written, by key as QSettings names it
    // ("group/key" outside [General]).
    QMap<QString, QByteArray> values;
    // Settings whose line ends inside quotes: cut short, or a quote that
    // lost its backslash.
    QSet<QString> cut;
    // Lines that are no setting, section or comment (a key of bytes no
    // writer puts in a key); they are not in `values`.
    int junk = 0;
};

File read(QByteArrayView text);

// The value QSettings reads from a value as written: a text, a list of
// texts, a number or a boolean as text, or what its "@" form holds
// (@ByteArray, @Rect, @Variant …). A quote left open ends with the line.
QVariant decoded(QByteArrayView written);

// A value as one text, unescaped as QSettings writes it but forgiving: a
// quote that lost its backslash is a quote, commas never make a list, and
// a value in quotes loses them. For a long stored text where one byte of
// damage must cost no more than the entry it hits.
QString text(QByteArrayView written);

// A value as QSettings writes it.
QByteArray encoded(const QVariant& value);

// A whole file of these values, laid out as QSettings lays one out.
QByteArray file(const QMap<QString, QByteArray>& values);

}  // namespace preferences_ini
