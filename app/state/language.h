// The chosen language: English, Dutch, or the system's (preference
// `language`, absent to follow the system).
#pragma once

#include "l10n/app_localizations.h"
#include "state/preferences.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>

#include <optional>

class LanguageController : public QObject {
    Q_OBJECT
public:
    explicit LanguageController(PreferenceStore& preferences, QObject* parent = nullptr);

    QCoro::Task<> init();
    // "en", "nl", or none to follow the system.
    QCoro::Task<> setLanguage(std::optional<QString> code);

    std::optional<QString> language() const { return language_; }
    std::optional<QLocale> locale() const;
    QLocale effectiveLocale() const;
    // The first of the system's preferred languages that is English or Dutch;
    // English when none is.
    static QLocale systemLocale();
    static QLocale localeFromPreferred(const QStringList& uiLanguages);

signals:
    void changed();

private:
    static std::optional<QString> _accepted(const std::optional<QString>& code);

    PreferenceStore& preferences_;
    std::optional<QString> language_;
};
