// Readable failure messages for Qt strings in GoogleTest.
#pragma once

#include <QString>

#include <QByteArray>

#include <ostream>
#include <utility>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Table cases written as (name, input) pairs print as their name.
inline void PrintTo(const std::pair<const char*, QString>& c, std::ostream* os) { *os << c.first; }
inline void PrintTo(const std::pair<const char*, QByteArray>& c, std::ostream* os) { *os << c.first; }
