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

QString setAsideUnreadSettings(PreferenceStore& store) {
    const QStringList keys = store.unreadable();
    if (keys.isEmpty()) return {};
    const AppLocalizations& s = currentStrings();
    QStringList quoted;
    for (const QString& key : keys) quoted.append(s.pick(QStringLiteral("“%1”"), QStringLiteral("‘%1’")).arg(key));
    const QString named = quoted.join(QStringLiteral(", "));
    QString text = keys.size() == 1
                       ? s.pick(QStringLiteral("The stored setting %1 could not be read; its default is now in use."),
                                QStringLiteral("De opgeslagen instelling %1 kon niet worden gelezen; de "
                                               "standaardwaarde wordt nu gebruikt."))
                             .arg(named)
                       : s.pick(QStringLiteral("The stored settings %1 could not be read; their defaults are now in "
                                               "use."),
                                QStringLiteral("De opgeslagen instellingen %1 konden niet worden gelezen; de "
                                               "standaardwaarden worden nu gebruikt."))
                             .arg(named);
    try {
        const UnreadSettings unread = store.setAsideUnreadable();
        text += QLatin1Char(' ') + s.pick(QStringLiteral("What was stored is kept in %1."),
                                          QStringLiteral("Wat er was opgeslagen, staat in %1."))
                                       .arg(unread.keptIn);
    } catch (const std::exception& e) {
        text += QLatin1Char(' ') + s.pick(QStringLiteral("It could not be copied aside (%1), so it is left as it is."),
                                          QStringLiteral("Het kon niet apart worden bewaard (%1), dus het blijft "
                                                         "zoals het is."))
                                       .arg(QString::fromUtf8(e.what()));
    }
    return text;
}

void reportPreferenceWrites(SettingsPreferenceStore& store, TetherController& log) {
    QObject::connect(&store, &SettingsPreferenceStore::fileRepaired, &log, [&store, &log](const QString& keptIn) {
        log.report(currentStrings()
                       .pick(QStringLiteral("%1 could not be read whole; it is written again with every setting that "
                                            "could be read, and the file as it was is kept in %2."),
                             QStringLiteral("%1 kon niet helemaal worden gelezen; het is opnieuw geschreven met elke "
                                            "instelling die kon worden gelezen, en het bestand zoals het was staat "
                                            "in %2."))
                       .arg(store.fileName(), keptIn));
    });
    QObject::connect(&store, &SettingsPreferenceStore::writeFailed, &log,
                     [&store, &log](const QStringList& keys, const QString& reason) {
                         // The presets have a file of their own.
                         const bool presetsAlone = keys == QStringList{QStringLiteral("developPresets")};
                         log.report(preferenceWriteFailedText(
                                        keys, presetsAlone ? store.presetsFileName() : store.fileName(), reason),
                                    true);
                     });
    QObject::connect(&store, &SettingsPreferenceStore::writeRecovered, &log, [&store, &log] {
        log.report(currentStrings()
                       .pick(QStringLiteral("Settings are saved again to %1."),
                             QStringLiteral("Instellingen worden weer opgeslagen in %1."))
                       .arg(store.fileName()));
    });
}
