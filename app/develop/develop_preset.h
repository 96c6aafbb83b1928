// A named look: the settings with the name and group it was saved under, as
// the preset list keeps it and the own presets file and the preset readers
// hand it over.
#pragma once

#include "develop/develop_settings.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

// A named look. Presets have no value equality; they are told apart by name.
//
// The look is shared and never changed in place: a copy of a preset (every
// list the controller hands out, every row of the preset list) shares its
// settings, so listing thousands of presets copies no curves. A renamed or
// regrouped preset keeps the same look too.
class DevelopPreset {
public:
    DevelopPreset();
    DevelopPreset(QString name, DevelopSettings settings, QString group = {}, bool isStandard = false)
        : name_(std::move(name)), lowerName_(name_.toLower()),
          settings_(std::make_shared<const DevelopSettings>(std::move(settings))), group_(std::move(group)),
          lowerGroup_(group_.toLower()), isStandard_(isStandard) {}
    DevelopPreset(const DevelopPreset&) = default;
    DevelopPreset& operator=(const DevelopPreset&) = default;
    // A preset moved from keeps its look, so settings() never dangles.
    DevelopPreset(DevelopPreset&& other) noexcept
        : name_(std::move(other.name_)), lowerName_(std::move(other.lowerName_)), settings_(other.settings_),
          group_(std::move(other.group_)), lowerGroup_(std::move(other.lowerGroup_)), isStandard_(other.isStandard_) {}
    DevelopPreset& operator=(DevelopPreset&& other) noexcept {
        name_ = std::move(other.name_);
        lowerName_ = std::move(other.lowerName_);
        settings_ = other.settings_;
        group_ = std::move(other.group_);
        lowerGroup_ = std::move(other.lowerGroup_);
        isStandard_ = other.isStandard_;
        return *this;
    }

    // Standard presets keep their English name here; presetName translates.
    const QString& name() const { return name_; }
    // name() and group() lower-cased (QString::toLower, whatever the
    // language), made once: lists of thousands sort, group and mark presets
    // by them on every rebuild.
    const QString& lowerName() const { return lowerName_; }
    const QString& lowerGroup() const { return lowerGroup_; }
    const DevelopSettings& settings() const { return *settings_; }
    // Empty for no group.
    const QString& group() const { return group_; }
    // True only for the six built-in looks.
    bool isStandard() const { return isStandard_; }

    [[nodiscard]] DevelopPreset withName(QString name) const {
        DevelopPreset copy = *this;
        copy.name_ = std::move(name);
        copy.lowerName_ = copy.name_.toLower();
        return copy;
    }
    [[nodiscard]] DevelopPreset withGroup(QString group) const {
        DevelopPreset copy = *this;
        copy.group_ = std::move(group);
        copy.lowerGroup_ = copy.group_.toLower();
        return copy;
    }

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
    QString lowerName_;
    // Never null.
    std::shared_ptr<const DevelopSettings> settings_;
    QString group_;
    QString lowerGroup_;
    bool isStandard_ = false;
};
