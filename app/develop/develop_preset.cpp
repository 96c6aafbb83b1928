/*
 * Converts presets to and from JSON entries and gives each empty preset one shared neutral look;
 * reading checks the type of an entry's parts before using them.
 */
#include "develop/develop_preset.h"

#include <string>

DevelopPreset::DevelopPreset() {
    // One neutral look for every preset made empty (placeholders, slots).
    static const auto neutral = std::make_shared<const DevelopSettings>();
    // Keeps settings_ from being null, which settings() relies on when it dereferences without a
    // check.
    settings_ = neutral;
}

nlohmann::ordered_json DevelopPreset::toJson() const {
    nlohmann::ordered_json entry{{"name", name_.toStdString()}, {"settings", settings_->toJson()}};
    if (!group_.isEmpty()) entry["group"] = group_.toStdString();
    return entry;
}

DevelopPreset DevelopPreset::fromJson(const nlohmann::json& entry) {
    if (!entry.is_object())
        throw DevelopTypeError(std::string("a preset entry must be an object, not ") + entry.type_name());
    auto name = entry.find("name");
    // Checked before the rest because the later messages quote the name; an empty text passes.
    if (name == entry.end() || !name->is_string()) throw DevelopTypeError("a preset entry has no text \"name\"");
    auto settings = entry.find("settings");
    if (settings == entry.end() || !settings->is_object())
        throw DevelopTypeError("the preset \"" + name->get<std::string>() + "\" has no \"settings\" object");
    QString group;
    auto g = entry.find("group");
    // Null, missing and empty text all end as an empty group, which toJson then leaves out.
    if (g != entry.end() && !g->is_null()) {
        if (!g->is_string())
            throw DevelopTypeError("the preset \"" + name->get<std::string>() + "\" has a \"group\" that is no text");
        group = QString::fromStdString(g->get<std::string>());
    }
    // isStandard keeps its default of false, so even a built-in look written by toJson comes back
    // as a user preset.
    return {QString::fromStdString(name->get<std::string>()), DevelopSettings::fromJson(*settings), group};
}
