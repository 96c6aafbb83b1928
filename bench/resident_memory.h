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

// The process's peak resident memory since its start or the last
// resetPeakResident(): VmHWM of /proc/self/status, in bytes; 0 where it
// cannot be read.
inline qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Starts the peak anew from the memory resident now (Linux 4.0 and later:
// "5" written to /proc/self/clear_refs). False where it cannot.
inline bool resetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && refs.write("5") == 1;
}
