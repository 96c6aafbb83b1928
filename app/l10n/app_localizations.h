// The app's texts in English and Dutch. Texts are not kept in tables: where a
// text is shown or logged, the code picks its English or Dutch form with
// `pick`, by whether the strings object in force is the Dutch one.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <memory>

namespace wire {
enum class PropertyKind : int32_t;
}

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    // "en" or "nl".
    const QString& localeName() const { return localeName_; }
    bool isDutch() const { return dutch_; }
    QString pick(const char* en, const char* nl) const { return QString::fromUtf8(dutch_ ? nl : en); }
    QString pick(const QString& en, const QString& nl) const { return dutch_ ? nl : en; }
    // Singular for exactly one, plural otherwise (the rule of both languages).
    QString plural(qint64 n, const QString& one, const QString& other) const { return n == 1 ? one : other; }
    // A count as the language writes it, thousands grouped: "11,933" in
    // English, "11.933" in Dutch.
    QString number(qint64 n) const { return QLocale(dutch_ ? QLocale::Dutch : QLocale::English).toString(n); }

protected:
    AppLocalizations(QString localeName, bool dutch) : localeName_(std::move(localeName)), dutch_(dutch) {}

private:
    QString localeName_;
    bool dutch_;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn() : AppLocalizations(QStringLiteral("en"), false) {}
};

class AppLocalizationsNl final : public AppLocalizations {
public:
    AppLocalizationsNl() : AppLocalizations(QStringLiteral("nl"), true) {}
};

using Strings = std::shared_ptr<const AppLocalizations>;

// Whether a locale's language is one of ours ("en" or "nl").
bool isSupportedLocale(const QLocale& locale);
// A new strings object for "en" or "nl"; throws std::invalid_argument for
// any other language (a programming error: callers check support first).
Strings lookupAppLocalizations(const QLocale& locale);

// The process-wide strings object for code without a screen (controllers,
// log lines, labels). English until the language controller sets it.
const AppLocalizations& currentStrings();
Strings currentStringsPtr();
void setCurrentStrings(Strings strings);

// Display text of a term the camera library produces (value labels, names
// of the simulated cameras); unknown terms pass through unchanged.
QString cameraTerm(const AppLocalizations& strings, const QString& term);
// Display name of a camera property kind ("Aperture", "Diafragma").
QString propertyLabel(const AppLocalizations& strings, wire::PropertyKind kind);
// Display name of a develop preset: standard presets are translated.
QString presetName(const AppLocalizations& strings, const QString& name, bool isStandard);
