// The resident memory of this process, as the benchmarks that watch memory
// read it: the second field of /proc/self/statm, in pages.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <charconv>

#include <unistd.h>

// In bytes; 0 where it cannot be read.
inline qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QByteArray fields = statm.readAll();
    const char* p = std::find(fields.cbegin(), fields.cend(), ' ');
    qint64 pages = 0;
    if (p != fields.cend()) std::from_chars(p + 1, fields.cend(), pages);
    return pages * qint64(sysconf(_SC_PAGESIZE));
}

inline double residentMegabytes() { return double(residentBytes()) / (1024.0 * 1024.0); }
