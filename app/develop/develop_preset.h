// A named look: the settings with the name and group it was saved under, as
// the preset list keeps it and the own presets file and the preset readers
// hand it over.
#pragma once

#include "develop/develop_settings.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <utility>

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

    // The preset's entry in the stored list and the own presets file:
    // "name", "settings", and "group" only when there is one. Whether it is
    // standard is never written.
    nlohmann::ordered_json toJson() const;
    // Reads an entry back as a user preset. Throws DevelopTypeError unless
    // the entry is an object whose "name" is a text, whose "settings" is an
    // object (read by DevelopSettings::fromJson, which may throw too) and
    // whose "group" is a text, null or missing.
    static DevelopPreset fromJson(const nlohmann::json& entry);

private:
    QString name_;
    DevelopSettings settings_;
    QString group_;
    bool isStandard_ = false;
};
