// The app's import, round after round until it is killed, for the test that
// kills it part way (import_kill_test.cpp). Usage: import_until_killed DIR.
// The preferences file is DIR/config/Kiravo/Kiravo.conf, the LUT store
// DIR/data/luts. Every round imports an own presets file with a LUT of its
// own and three presets, the first of them using the LUT, and prints
// "round N" once the round's presets are in the preferences file.
#include "base/async.h"
#include "develop/luts.h"
#include "presets/preset_files.h"
#include "state/develop.h"
#include "state/preferences.h"

#include <QCoreApplication>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// A size-33 table (some 1 MB of text), its values shifted by the round so
// that every round stores a LUT of its own.
QByteArray cubeOfRound(int round) {
    QByteArray text = "TITLE \"Round " + QByteArray::number(round) + "\"\nLUT_3D_SIZE 33\n";
    text.reserve(1 << 20);
    const double shift = (round % 97) / 1000.0;
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r)
                text += QByteArray::number(r / 32.0 * (1 - shift), 'f', 6) + ' ' +
                        QByteArray::number(g / 32.0, 'f', 6) + ' ' + QByteArray::number(b / 32.0, 'f', 6) + '\n';
    return text;
}

QByteArray presetsFileOfRound(int round) {
    const QByteArray cube = cubeOfRound(round);
    const std::string id = LutStore::idOf(QByteArrayView(cube)).toStdString();
    const std::string name = "Round " + std::to_string(round);
    nlohmann::ordered_json root{{"format", "kiravo-presets"}, {"version", 2}};
    root["presets"] = nlohmann::ordered_json::array(
        {{{"name", name + " LUT"}, {"settings", {{"v", 2}, {"lut", id}, {"lutName", name}, {"lutAmount", 100}}}},
         {{"name", name + " warm"}, {"settings", {{"v", 2}, {"temperature", round % 50}}}},
         {{"name", name + " bright"}, {"settings", {{"v", 2}, {"exposure", (round % 20) / 10.0}}}}});
    root["luts"] = {{id, cube.toStdString()}};
    return QByteArray::fromStdString(root.dump(2));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: import_until_killed DIR\n", stderr);
        return 2;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Kiravo"));
    QCoreApplication::setApplicationName(QStringLiteral("Kiravo"));
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir + QStringLiteral("/config"));
    async::waitFor(LutStore::init(dir + QStringLiteral("/data")));
    SettingsPreferenceStore preferences;
    DevelopController develop(&preferences);
    async::waitFor(develop.init());
    for (int round = 1;; ++round) {
        const PresetImport import = PresetFiles::read({{QStringLiteral("Round.json"), presetsFileOfRound(round)}});
        develop.addAll(import.presets);
        if (!preferences.flush()) return 1;
        std::printf("round %d\n", round);
        std::fflush(stdout);
    }
}
