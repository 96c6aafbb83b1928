/*
 * Keeps the interface language in step with one stored preference. Both init and setLanguage pass
 * the code through _accepted and then install the strings of effectiveLocale, which falls back to
 * the system's languages when no code is held. Only setLanguage writes the store and emits
 * changed.
 */
#include "state/language.h"

namespace {
const QString _languageKey = QStringLiteral("language");
}

LanguageController::LanguageController(PreferenceStore& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

std::optional<QString> LanguageController::_accepted(const std::optional<QString>& code) {
    if (!code) return std::nullopt;
    QLocale locale(*code);
    if (!isSupportedLocale(locale)) return std::nullopt;
    // Only a bare language code is a valid choice ("en" or "nl").
    QString canonical = locale.language() == QLocale::Dutch ? QStringLiteral("nl") : QStringLiteral("en");
    // A supported locale still fails here when its code carries more than the language: "nl_BE" is
    // Dutch and gives "nl", but has five characters instead of two.
    if (QLocale(canonical).language() != locale.language() || code->size() != 2) return std::nullopt;
    return canonical;
}

QCoro::Task<> LanguageController::init() {
    language_ = preferences_.choice(_languageKey, [](const QString& code) { return _accepted(code); });
    setCurrentStrings(lookupAppLocalizations(effectiveLocale()));
    co_return;
}

QCoro::Task<> LanguageController::setLanguage(std::optional<QString> code) {
    // A refused code counts as none, so it removes the stored key and the system's language is
    // followed again.
    language_ = _accepted(code);
    if (language_) preferences_.setValue(_languageKey, *language_);
    else preferences_.remove(_languageKey);
    setCurrentStrings(lookupAppLocalizations(effectiveLocale()));
    emit changed();
    co_return;
}

std::optional<QLocale> LanguageController::locale() const {
    if (!language_) return std::nullopt;
    return QLocale(*language_);
}

QLocale LanguageController::effectiveLocale() const {
    if (auto l = locale()) return *l;
    return systemLocale();
}

QLocale LanguageController::localeFromPreferred(const QStringList& uiLanguages) {
    for (const QString& name : uiLanguages) {
        // The list's order decides: German, Dutch, English gives Dutch. The region is dropped.
        QLocale l(name);
        if (l.language() == QLocale::English) return QLocale(QStringLiteral("en"));
        if (l.language() == QLocale::Dutch) return QLocale(QStringLiteral("nl"));
    }
    return QLocale(QStringLiteral("en"));
}

QLocale LanguageController::systemLocale() { return localeFromPreferred(QLocale::system().uiLanguages()); }
