// Makes a profile with a library of presets, for the start-up and memory
// benchmarks: adds N presets (many_presets.h) through the develop controller
// to the preferences of $XDG_CONFIG_HOME, as the program stores them, and
// waits until they are written.
//
// Usage: preset_profile N
#include "many_presets.h"

#include "base/async.h"
#include "state/develop.h"
#include "state/preferences.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The program's names, so that the preferences are its own file.
    QCoreApplication::setApplicationName(QStringLiteral("Kiravo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kiravo"));
    const int count = argc > 1 ? std::atoi(argv[1]) : -1;
    if (count < 0) {
        std::fputs("usage: preset_profile N\n", stderr);
        return 2;
    }
    SettingsPreferenceStore preferences;
    DevelopController develop(&preferences);
    async::waitFor(develop.init());
    develop.addAll(kiravo::bench::manyPresets(count));
    if (!preferences.flush()) {
        std::fprintf(stderr, "preset_profile: the presets could not be written to %s\n",
                     qPrintable(preferences.fileName()));
        return 1;
    }
    return 0;
}
