#include "base/display_path.h"

QString displayPath(const QString& path) {
    QString home = qEnvironmentVariable("HOME");
    while (home.size() > 1 && home.endsWith(QLatin1Char('/'))) home.chop(1);
    if (home.isEmpty() || !path.startsWith(home)) return path;
    const QString rest = path.mid(home.size());
    // Only where the home folder ends: /home/anna is not inside /home/ann.
    if (home != QLatin1String("/") && !rest.isEmpty() && !rest.startsWith(QLatin1Char('/'))) return path;
    return QStringLiteral("~") + rest;
}
