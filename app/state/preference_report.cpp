/*
 * Turns what happens to the preferences file into sentences in the current language. There are two
 * paths. setAsideUnreadSettings asks the store once to put aside what could not be read, and hands
 * one text to its callback. reportPreferenceWrites instead connects the store's signals for
 * repair, failure and recovery to the log, and each message is put together when its signal
 * arrives, so it follows a language change made in between.
 */
#include "state/preference_report.h"

#include "l10n/app_localizations.h"
#include "state/develop.h"
#include "state/preferences.h"
#include "state/tether_controller.h"

// Keys for which storedItemName has no name are gathered into one phrase that comes last. Two keys
// named A, one named B and one without a name give "A, B and other settings".
QString preferenceWriteFailedText(const QStringList& keys, const QString& file, const QString& reason) {
    const AppLocalizations& s = currentStrings();
    QStringList what;
    bool other = false;
    for (const QString& key : keys) {
        const QString name = DevelopController::storedItemName(key);
        if (name.isEmpty()) other = true;
        else if (!what.contains(name)) what.append(name);
    }
    // Without any named item the phrase is "the settings", as "other" would have nothing to differ
    // from. This covers an empty key list too, so takeLast below has an entry to take.
    if (other || what.isEmpty()) what.append(what.isEmpty() ? s.pick("the settings", "de instellingen")
                                                             : s.pick("other settings", "andere instellingen"));
    QString listed = what.takeLast();
    if (!what.isEmpty()) listed = what.join(QStringLiteral(", ")) + s.pick(" and ", " en ") + listed;
    // Passing the three texts to arg in one call fills the places in a single pass, so a file name
    // that itself contains "%3" is left as it is.
    return s.pick(QStringLiteral("Could not save %1 to %2: %3. Kiravo tries again at the next change and when it "
                                 "closes."),
                  QStringLiteral("Kan %1 niet opslaan in %2: %3. Kiravo probeert het opnieuw bij de volgende wijziging "
                                 "en bij het afsluiten."))
        .arg(listed, file, reason);
}

namespace {

QString unreadSettingsText(const UnreadSettings& unread) {
    const AppLocalizations& s = currentStrings();
    QStringList sentences;
    auto quoted = [&s](const QStringList& keys) {
        QStringList out;
        for (const QString& key : keys) out.append(s.pick(QStringLiteral("“%1”"), QStringLiteral("‘%1’")).arg(key));
        return out.join(QStringLiteral(", "));
    };
    // One key and several keys have whole sentences of their own, because noun, verb and pronoun
    // change together in both languages.
    if (unread.keys.size() == 1)
        sentences.append(s.pick(QStringLiteral("The stored setting %1 could not be read; its default is now in use."),
                                QStringLiteral("De opgeslagen instelling %1 kon niet worden gelezen; de "
                                               "standaardwaarde wordt nu gebruikt."))
                             .arg(quoted(unread.keys)));
    else if (!unread.keys.isEmpty())
        sentences.append(s.pick(QStringLiteral("The stored settings %1 could not be read; their defaults are now in "
                                               "use."),
                                QStringLiteral("De opgeslagen instellingen %1 konden niet worden gelezen; de "
                                               "standaardwaarden worden nu gebruikt."))
                             .arg(quoted(unread.keys)));
    if (unread.unknown.size() == 1)
        sentences.append(s.pick(QStringLiteral("The settings file holds a setting Kiravo does not know: %1."),
                                QStringLiteral("Het instellingenbestand bevat een instelling die Kiravo niet kent: %1."))
                             .arg(quoted(unread.unknown)));
    else if (!unread.unknown.isEmpty())
        sentences.append(s.pick(QStringLiteral("The settings file holds settings Kiravo does not know: %1."),
                                QStringLiteral("Het instellingenbestand bevat instellingen die Kiravo niet kent: %1."))
                             .arg(quoted(unread.unknown)));
    // setAsideUnreadable fills at most one of these two. Both stay empty when there was nothing to
    // copy, and then no closing sentence is added.
    if (!unread.keptIn.isEmpty())
        sentences.append(s.pick(QStringLiteral("What was stored is kept in %1."),
                                QStringLiteral("Wat er was opgeslagen, staat in %1."))
                             .arg(unread.keptIn));
    else if (!unread.failure.isEmpty())
        sentences.append(s.pick(QStringLiteral("It could not be copied aside (%1), so it is left as it is."),
                                QStringLiteral("Het kon niet apart worden bewaard (%1), dus het blijft zoals het is."))
                             .arg(unread.failure));
    return sentences.join(QLatin1Char(' '));
}

}  // namespace

void setAsideUnreadSettings(PreferenceStore& store, QObject* context, std::function<void(const QString&)> told) {
    // Taken now and captured by value, because the callback may run inside the call below, when
    // nothing was unread, or later from the event loop, when a copy had to be written first.
    const QString problem = store.fileProblem();
    store.setAsideUnreadable(context, [problem, told = std::move(told)](const UnreadSettings& unread) {
        QStringList text;
        if (!problem.isEmpty()) text.append(problem);
        if (!unread.keys.isEmpty() || !unread.unknown.isEmpty()) text.append(unreadSettingsText(unread));
        // Called with an empty text too when all was read, so the receiver has to test for that
        // before showing it.
        told(text.join(QLatin1Char(' ')));
    });
}

// Call this once for a store: each further call adds another set of connections and every event is
// logged again. The log is the context object, so Qt drops the connections when either object
// goes, and the references the lambdas hold are not used after that.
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
                         // The whole list is compared, so the presets' file is named only when the
                         // presets are the single key reported; together with any other key the
                         // settings file is named. The store leaves out keys it has already
                         // reported since the last good write, so a slider drag that keeps failing
                         // gives one line.
                         log.report(preferenceWriteFailedText(
                                        keys, presetsAlone ? store.presetsFileName() : store.fileName(), reason),
                                    true);
                     });
    // Comes only after a failure, at the first write that succeeds in full. The store forgets by
    // then which keys it reported, so a later failure names them again.
    QObject::connect(&store, &SettingsPreferenceStore::writeRecovered, &log, [&store, &log] {
        log.report(currentStrings()
                       .pick(QStringLiteral("Settings are saved again to %1."),
                             QStringLiteral("Instellingen worden weer opgeslagen in %1."))
                       .arg(store.fileName()));
    });
}
