#include "state/develop.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {
bool shaderLoaded = false;
}  // namespace

namespace DevelopShader {
QCoro::Task<> load() {
    if (shaderLoaded) co_return;
    QFile program(QStringLiteral(":/shaders/develop.frag"));
    if (!program.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("Develop shader unavailable, using the colour matrix: ") +
                                  program.errorString();
        co_return;
    }
    shaderLoaded = true;
}
bool loaded() { return shaderLoaded; }
}  // namespace DevelopShader

DevelopController::DevelopController(PreferenceStore* preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

const std::vector<DevelopPreset>& DevelopController::standardPresets() {
    static const std::vector<DevelopPreset> presets{
        {QStringLiteral("Neutral"), true, DevelopSettings{}},
    };
    return presets;
}

QCoro::Task<> DevelopController::init() {
    if (preferences_) {
        if (auto text = preferences_->string(QStringLiteral("developSettings"))) {
            QJsonParseError error{};
            QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
            if (!doc.isObject()) {
                qDebug().noquote() << QStringLiteral("Ignoring unreadable develop settings: ") + error.errorString();
            } else {
                QJsonObject o = doc.object();
                settings_.exposure = o.value(QStringLiteral("exposure")).toDouble();
                settings_.contrast = o.value(QStringLiteral("contrast")).toDouble();
                settings_.saturation = o.value(QStringLiteral("saturation")).toDouble();
                settings_.temperature = o.value(QStringLiteral("temperature")).toDouble();
            }
        }
        favorites_ = preferences_->stringList(QStringLiteral("developFavorites")).value_or(QStringList{});
        recent_ = preferences_->stringList(QStringLiteral("developRecent")).value_or(QStringList{});
        hideStandard_ = preferences_->boolean(QStringLiteral("developHideStandard")).value_or(false);
    }
    emit changed();
    co_return;
}

void DevelopController::setSettings(const DevelopSettings& settings) {
    if (settings == settings_) return;
    settings_ = settings;
    if (preferences_) {
        QJsonObject o{{QStringLiteral("exposure"), settings.exposure},
                      {QStringLiteral("contrast"), settings.contrast},
                      {QStringLiteral("saturation"), settings.saturation},
                      {QStringLiteral("temperature"), settings.temperature}};
        preferences_->setValue(QStringLiteral("developSettings"),
                               QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    emit changed();
}

const DevelopPreset* DevelopController::activePreset() const {
    for (const auto& p : presets_)
        if (p.settings == settings_) return &p;
    if (!hideStandard_)
        for (const auto& p : standardPresets())
            if (p.settings == settings_) return &p;
    return nullptr;
}
