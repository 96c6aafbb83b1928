// Asks the maker's web site once per start for the newest version.
#pragma once

#include "state/preferences.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <optional>

class AppVersion {
public:
    AppVersion(std::array<quint64, 3> parts, quint64 build) : parts_(parts), build_(build) {}
    // Three dot-separated numbers and an optional "+build", whole text after
    // trimming; none otherwise (also for numbers too large to hold).
    static std::optional<AppVersion> tryParse(const QString& text);

    const std::array<quint64, 3>& parts() const { return parts_; }
    quint64 build() const { return build_; }
    QString version() const;
    // version, "+" and build: 1.4.2+0
    QString toString() const;
    int compareTo(const AppVersion& other) const;
    bool operator>(const AppVersion& other) const { return compareTo(other) > 0; }
    bool operator==(const AppVersion& other) const { return compareTo(other) == 0; }

private:
    std::array<quint64, 3> parts_;
    quint64 build_;
};

struct UpdateCheckConfig {
    QUrl versionFile;        // the site address with "/kiravo/version.txt"
    QString ownVersion;      // e.g. "0.1.0"
    QString ownBuild;        // e.g. "7"; empty counts as 0
    std::chrono::milliseconds timeout{10000};
    // The version file is one short line; an answer larger than this is not
    // read (the reply is aborted the moment it passes it).
    qint64 answerCap = 64 * 1024;

    // The values this build was configured with.
    static UpdateCheckConfig fromBuild();
};

// The newer version on the site, or none (also on every failure).
QCoro::Task<std::optional<AppVersion>> checkForUpdate(PreferenceStore& preferences,
                                                      UpdateCheckConfig config = UpdateCheckConfig::fromBuild());
// Remembers that the user does not want to hear about this version.
QCoro::Task<> ignoreUpdate(PreferenceStore& preferences, const AppVersion& version);
