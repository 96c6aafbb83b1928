#include "state/develop.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

DevelopController::DevelopController(PreferenceStore* preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

const std::vector<DevelopPreset>& DevelopController::standardPresets() {
    static const std::vector<DevelopPreset> presets = [] {
        std::vector<DevelopPreset> list;
        for (const auto& look : standardLooks()) list.emplace_back(look.name, look.settings, QString(), true);
        return list;
    }();
    return presets;
}

QCoro::Task<> DevelopController::init() {
    if (preferences_) {
        if (auto text = preferences_->string(QStringLiteral("developSettings"))) {
            try {
                settings_ = DevelopSettings::fromJson(nlohmann::json::parse(text->toStdString()));
            } catch (const std::exception& e) {
                qDebug().noquote() << QStringLiteral("Ignoring unreadable develop settings: ") + QString::fromUtf8(e.what());
            }
        }
        favorites_ = preferences_->stringList(QStringLiteral("developFavorites")).value_or(QStringList{});
        recent_ = preferences_->stringList(QStringLiteral("developRecent")).value_or(QStringList{});
        hideStandard_ = preferences_->boolean(QStringLiteral("developHideStandard")).value_or(false);
    }
    emit changed();
    co_return;
}

void DevelopController::update(const DevelopSettings& settings) {
    if (settings == settings_) return;
    settings_ = settings;
    if (preferences_)
        preferences_->setValue(QStringLiteral("developSettings"), QString::fromStdString(settings.toJson().dump()));
    emit changed();
}

std::optional<DevelopPreset> DevelopController::activePreset() const {
    for (const auto& p : standardPresets())
        if (p.settings() == settings_) return p;
    for (const auto& p : presets_)
        if (p.settings() == settings_) return p;
    return std::nullopt;
}
