// The develop look: the current settings and the user's presets. The develop
// engine itself lives elsewhere; the shell needs the settings record, its
// neutral check and a controller that notifies on change.
#pragma once

#include "state/develop_settings.h"
#include "state/preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A named look. Presets have no value equality; they are told apart by name.
class DevelopPreset {
public:
    DevelopPreset() = default;
    DevelopPreset(QString name, DevelopSettings settings, QString group = {}, bool isStandard = false)
        : name_(std::move(name)), settings_(std::move(settings)), group_(std::move(group)), isStandard_(isStandard) {}

    // Standard presets keep their English name here; presetName translates.
    const QString& name() const { return name_; }
    const DevelopSettings& settings() const { return settings_; }
    // Empty for no group.
    const QString& group() const { return group_; }
    // True only for the six built-in looks.
    bool isStandard() const { return isStandard_; }

    [[nodiscard]] DevelopPreset withName(QString name) const { return {std::move(name), settings_, group_, isStandard_}; }
    [[nodiscard]] DevelopPreset withGroup(QString group) const { return {name_, settings_, std::move(group), isStandard_}; }

private:
    QString name_;
    DevelopSettings settings_;
    QString group_;
    bool isStandard_ = false;
};

class DevelopController : public QObject {
    Q_OBJECT
public:
    explicit DevelopController(PreferenceStore* preferences = nullptr, QObject* parent = nullptr);

    QCoro::Task<> init();
    // Makes `settings` the current look; equal settings change nothing.
    void update(const DevelopSettings& settings);

    const DevelopSettings& settings() const { return settings_; }
    const std::vector<DevelopPreset>& presets() const { return presets_; }
    const QStringList& favorites() const { return favorites_; }
    const QStringList& recent() const { return recent_; }
    bool hideStandard() const { return hideStandard_; }
    // The preset whose settings equal the current ones, if any.
    std::optional<DevelopPreset> activePreset() const;
    static const std::vector<DevelopPreset>& standardPresets();

signals:
    void changed();

private:
    PreferenceStore* preferences_;
    DevelopSettings settings_;
    std::vector<DevelopPreset> presets_;
    QStringList favorites_;
    QStringList recent_;
    bool hideStandard_ = false;
};
