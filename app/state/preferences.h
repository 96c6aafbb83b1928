// The key-value preference store behind every controller: QSettings in the
// app, a map in tests. Values are booleans, integers, reals, strings and
// lists of strings.
#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;
};

class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore();
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    QSettings settings_;
};

class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
    void remove(const QString& key) override { values_.remove(key); }
    const QMap<QString, QVariant>& values() const { return values_; }

private:
    QMap<QString, QVariant> values_;
};
