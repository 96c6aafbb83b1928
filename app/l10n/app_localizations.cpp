#include "l10n/app_localizations.h"

#include "bridge_client/wire.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <stdexcept>

namespace {

QMutex _stringsMutex;
Strings _strings = std::make_shared<AppLocalizationsEn>();

struct _TermPair {
    const char* en;
    const char* nl;
};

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
        for (const auto& p : pairs) t.insert(QString::fromUtf8(p.en), QString::fromUtf8(p.nl));
        return t;
    }();
    return table;
}

}  // namespace

bool isSupportedLocale(const QLocale& locale) {
    // QLocale maps deprecated language codes (such as "iw") to current ones.
    QLocale::Language lang = locale.language();
    return lang == QLocale::English || lang == QLocale::Dutch;
}

Strings lookupAppLocalizations(const QLocale& locale) {
    if (locale.language() == QLocale::English) return std::make_shared<AppLocalizationsEn>();
    if (locale.language() == QLocale::Dutch) return std::make_shared<AppLocalizationsNl>();
    throw std::invalid_argument("AppLocalizations: the delegate cannot load an unsupported locale \"" +
                                locale.name().toStdString() + "\"");
}

const AppLocalizations& currentStrings() {
    // The objects are immutable and kept alive for the process by the copy
    // every caller of setCurrentStrings hands over; the UI thread alone swaps.
    QMutexLocker lock(&_stringsMutex);
    return *_strings;
}

Strings currentStringsPtr() {
    QMutexLocker lock(&_stringsMutex);
    return _strings;
}

void setCurrentStrings(Strings strings) {
    if (!strings) return;
    static QList<Strings> _retired;  // references handed out stay valid
    QMutexLocker lock(&_stringsMutex);
    _retired.append(_strings);
    _strings = std::move(strings);
}

QString cameraTerm(const AppLocalizations& strings, const QString& term) {
    const auto& table = _dutchCameraTerms();
    if (auto it = table.find(term); it != table.end()) return strings.isDutch() ? *it : term;
    static const QRegularExpression numbered(QStringLiteral("^(Custom|Mode) ([0-9]+)$"));
    if (auto m = numbered.match(term); m.hasMatch()) {
        bool custom = m.captured(1) == QLatin1String("Custom");
        QString word = strings.isDutch() ? (custom ? QStringLiteral("Eigen") : QStringLiteral("Stand"))
                                         : m.captured(1);
        return word + QLatin1Char(' ') + m.captured(2);
    }
    return term;
}

QString photoFormatLabel(const AppLocalizations& strings, PhotoFormat format) {
    switch (format) {
    case PhotoFormat::jpeg: return QStringLiteral("JPEG");
    case PhotoFormat::raw: return QStringLiteral("RAW");
    case PhotoFormat::both: return strings.pick("Both", "Beide");
    }
    return {};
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
    return {};
}

QString presetName(const AppLocalizations& strings, const QString& name, bool isStandard) {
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
