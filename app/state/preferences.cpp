#include "state/preferences.h"

std::optional<QString> PreferenceStore::string(const QString& key) const {
    auto v = value(key);
    if (!v || !v->canConvert<QString>()) return std::nullopt;
    return v->toString();
}

std::optional<bool> PreferenceStore::boolean(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    // QSettings hands back "true"/"false" strings from its INI files.
    if (v->typeId() == QMetaType::QString) {
        QString s = v->toString();
        if (s == QLatin1String("true")) return true;
        if (s == QLatin1String("false")) return false;
        return std::nullopt;
    }
    if (v->typeId() != QMetaType::Bool) return std::nullopt;
    return v->toBool();
}

std::optional<qint64> PreferenceStore::integer(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    qint64 n = v->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<double> PreferenceStore::real(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    // QVariant converts strings with the C locale, so a Dutch desktop never
    // turns the decimal point into a comma here.
    double d = v->toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<QStringList> PreferenceStore::stringList(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->typeId() == QMetaType::QStringList) return v->toStringList();
    if (v->typeId() == QMetaType::QVariantList) return v->toStringList();
    if (v->typeId() == QMetaType::QString) return QStringList{v->toString()};
    return std::nullopt;
}

SettingsPreferenceStore::SettingsPreferenceStore() = default;

std::optional<QVariant> SettingsPreferenceStore::value(const QString& key) const {
    if (!settings_.contains(key)) return std::nullopt;
    return settings_.value(key);
}

void SettingsPreferenceStore::setValue(const QString& key, const QVariant& value) { settings_.setValue(key, value); }

void SettingsPreferenceStore::remove(const QString& key) { settings_.remove(key); }

std::optional<QVariant> MemoryPreferenceStore::value(const QString& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}
