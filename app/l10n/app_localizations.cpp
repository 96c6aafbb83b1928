/*
 * Holds the process-wide choice between English and Dutch texts and translates the camera,
 * property and preset names that arrive as data. One mutex guards the current strings object:
 * setCurrentStrings swaps it, and the two getters read it. The label functions touch none of that
 * state; they take the strings object as an argument, so a caller can label in a language other
 * than the current one. Names without a translation come back as they were given.
 */
#include "l10n/app_localizations.h"

#include "bridge_client/wire.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <stdexcept>

namespace {

// One immutable strings object per language for the whole run: a change of
// language or look swaps which one is current and makes none, so references
// handed out by currentStrings() stay valid and nothing piles up.
const Strings& _english() {
    static const Strings strings = std::make_shared<AppLocalizationsEn>();
    return strings;
}
const Strings& _dutch() {
    static const Strings strings = std::make_shared<AppLocalizationsNl>();
    return strings;
}

QMutex _stringsMutex;
// Initialized through the function, not from another global, so the English object is sure to
// exist by then and the pointer starts out non-null.
Strings _strings = _english();

struct _TermPair {
    const char* en;
    const char* nl;
};

// Keys match whole and case-sensitively, so "auto" is not found. Entries that read the same in
// both languages, such as "Half", give the same result as a missing one.
const QHash<QString, QString>& _dutchCameraTerms() {
    static const QHash<QString, QString> table = [] {
        const _TermPair pairs[] = {
            {"Auto", "Auto"},
            {"Manual", "Handmatig"},
            {"One-push auto", "Auto met één druk"},
            {"Daylight", "Daglicht"},
            {"Fluorescent", "TL-licht"},
            {"Fluorescent (warm)", "TL-licht (warm)"},
            {"Fluorescent (cool)", "TL-licht (koel)"},
            {"Fluorescent (day white)", "TL-licht (daglichtwit)"},
            {"Fluorescent (daylight)", "TL-licht (daglicht)"},
            {"Tungsten", "Kunstlicht"},
            {"Flash", "Flits"},
            {"Cloudy", "Bewolkt"},
            {"Shade", "Schaduw"},
            {"Color temperature", "Kleurtemperatuur"},
            {"Preset", "Voorinstelling"},
            {"Natural light auto", "Auto natuurlijk licht"},
            {"Custom", "Eigen"},
            {"Auto (white priority)", "Auto (prioriteit wit)"},
            {"Creative", "Creatief"},
            {"Action", "Actie"},
            {"Portrait", "Portret"},
            {"Scene", "Scène"},
            {"Movie", "Film"},
            {"Lock", "Vergrendeld"},
            {"Green", "Groen"},
            {"Flexible", "Flexibel"},
            {"Empty", "Leeg"},
            {"Low", "Laag"},
            {"Half", "Half"},
            {"Full", "Vol"},
            {"Hot", "Te warm"},
            {"Simulated Canon EOS", "Gesimuleerde Canon EOS"},
            {"Simulated PTP camera", "Gesimuleerde PTP-camera"},
        };
        QHash<QString, QString> t;
        // The literals hold accented letters ("één", "Scène"), hence the decoding as UTF-8.
        for (const auto& p : pairs) t.insert(QString::fromUtf8(p.en), QString::fromUtf8(p.nl));
        return t;
    }();
    return table;
}

}  // namespace

bool isSupportedLocale(const QLocale& locale) {
    // QLocale maps deprecated language codes (such as "iw") to current ones.
    QLocale::Language lang = locale.language();
    // Territory plays no part: nl_BE counts as Dutch just as nl_NL does. A language added here
    // needs a branch in lookupAppLocalizations too, or that throws for it.
    return lang == QLocale::English || lang == QLocale::Dutch;
}

// Repeated calls for one language return the same shared object, which lets setCurrentStrings
// recognize the two built-in ones by pointer.
Strings lookupAppLocalizations(const QLocale& locale) {
    if (locale.language() == QLocale::English) return _english();
    if (locale.language() == QLocale::Dutch) return _dutch();
    throw std::invalid_argument("AppLocalizations: the delegate cannot load an unsupported locale \"" +
                                locale.name().toStdString() + "\"");
}

const AppLocalizations& currentStrings() {
    // The objects are immutable and live for the process (the two of
    // lookupAppLocalizations, or any other once made current); the UI thread
    // alone swaps.
    QMutexLocker lock(&_stringsMutex);
    // The lock covers only the reading of the pointer; the reference outlives it because
    // setCurrentStrings never lets go of an object that was current.
    return *_strings;
}

Strings currentStringsPtr() {
    QMutexLocker lock(&_stringsMutex);
    return _strings;
}

void setCurrentStrings(Strings strings) {
    if (!strings) return;
    // An object made elsewhere (not one of the two) is kept once, so that
    // references handed out while it was current stay valid.
    static QList<Strings> _others;
    QMutexLocker lock(&_stringsMutex);
    // It is the outgoing object that is kept, so this must come before the assignment. Comparison
    // is by pointer: switching back and forth between two outside objects stores each once.
    if (_strings != _english() && _strings != _dutch() && !_others.contains(_strings)) _others.append(_strings);
    _strings = std::move(strings);
}

QString cameraTerm(const AppLocalizations& strings, const QString& term) {
    const auto& table = _dutchCameraTerms();
    // Whole terms go first: "Custom" alone is found here, while "Custom 2" falls through to the
    // pattern below.
    if (auto it = table.find(term); it != table.end()) return strings.isDutch() ? *it : term;
    static const QRegularExpression numbered(QStringLiteral("^(Custom|Mode) ([0-9]+)$"));
    if (auto m = numbered.match(term); m.hasMatch()) {
        bool custom = m.captured(1) == QLatin1String("Custom");
        // In Dutch "Custom 2" becomes "Eigen 2" and "Mode 3" becomes "Stand 3"; "Mode" without a
        // number stays as it is.
        QString word = strings.isDutch() ? (custom ? QStringLiteral("Eigen") : QStringLiteral("Stand"))
                                         : m.captured(1);
        return word + QLatin1Char(' ') + m.captured(2);
    }
    return term;
}

QString propertyLabel(const AppLocalizations& strings, wire::PropertyKind kind) {
    using K = wire::PropertyKind;
    switch (kind) {
    case K::aperture: return strings.pick("Aperture", "Diafragma");
    case K::shutterSpeed: return strings.pick("Shutter", "Sluitertijd");
    case K::iso: return QStringLiteral("ISO");
    case K::exposureCompensation: return strings.pick("Exposure comp.", "Belichtingscorr.");
    case K::whiteBalance: return strings.pick("White balance", "Witbalans");
    case K::exposureMode: return strings.pick("Mode", "Stand");
    case K::battery: return strings.pick("Battery", "Batterij");
    }
    // Reached only by a value outside the listed kinds, which gets a null string as its label.
    return {};
}

QString presetName(const AppLocalizations& strings, const QString& name, bool isStandard) {
    // A preset that is not standard keeps its name even when it equals a standard one: a user's
    // "Vivid" stays "Vivid" in Dutch.
    if (!isStandard || !strings.isDutch()) return name;
    static const QHash<QString, QString> dutch{
        {QStringLiteral("As Shot"), QStringLiteral("Zoals opgenomen")},
        {QStringLiteral("Vivid"), QStringLiteral("Levendig")},
        {QStringLiteral("Warm"), QStringLiteral("Warm")},
        {QStringLiteral("Cool"), QStringLiteral("Koel")},
        {QStringLiteral("Black & White"), QStringLiteral("Zwart-wit")},
        {QStringLiteral("Matte"), QStringLiteral("Mat")},
    };
    return dutch.value(name, name);
}
