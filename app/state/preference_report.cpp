#include "state/preference_report.h"

#include "l10n/app_localizations.h"
#include "state/develop.h"
#include "state/preferences.h"
#include "state/tether_controller.h"

QString preferenceWriteFailedText(const QStringList& keys, const QString& file, const QString& reason) {
    const AppLocalizations& s = currentStrings();
    QStringList what;
    bool other = false;
    for (const QString& key : keys) {
        const QString name = DevelopController::storedItemName(key);
        if (name.isEmpty()) other = true;
        else if (!what.contains(name)) what.append(name);
    }
    if (other || what.isEmpty()) what.append(what.isEmpty() ? s.pick("the settings", "de instellingen")
                                                             : s.pick("other settings", "andere instellingen"));
    QString listed = what.takeLast();
    if (!what.isEmpty()) listed = what.join(QStringLiteral(", ")) + s.pick(" and ", " en ") + listed;
    return s.pick(QStringLiteral("Could not save %1 to %2: %3. Kiravo tries again at the next change and when it "
                                 "closes."),
                  QStringLiteral("Kan %1 niet opslaan in %2: %3. Kiravo probeert het opnieuw bij de volgende wijziging "
                                 "en bij het afsluiten."))
        .arg(listed, file, reason);
}

void reportPreferenceWrites(SettingsPreferenceStore& store, TetherController& log) {
    QObject::connect(&store, &SettingsPreferenceStore::writeFailed, &log,
                     [&store, &log](const QStringList& keys, const QString& reason) {
                         log.report(preferenceWriteFailedText(keys, store.fileName(), reason), true);
                     });
    QObject::connect(&store, &SettingsPreferenceStore::writeRecovered, &log, [&store, &log] {
        log.report(currentStrings()
                       .pick(QStringLiteral("Settings are saved again to %1."),
                             QStringLiteral("Instellingen worden weer opgeslagen in %1."))
                       .arg(store.fileName()));
    });
}
