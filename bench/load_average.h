// The machine's load average as /proc/loadavg gives it, for a benchmark's
// summary: figures measured side by side are only comparable at one load.
#pragma once

#include <QFile>
#include <QString>

namespace kiravo::bench {

inline QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("?");
}

}  // namespace kiravo::bench
