// The develop look: the current settings and the user's presets. The develop
// engine itself lives elsewhere; the shell needs the settings record, its
// neutral check and a controller that notifies on change.
#pragma once

#include "state/preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Loads the develop fragment program once; on failure the colour-matrix
// fallback is used. Never fails.
namespace DevelopShader {
QCoro::Task<> load();
bool loaded();
}  // namespace DevelopShader

// One develop record. Every value is 0 at its default (exposure in EV,
// the others on a -100..100 scale).
struct DevelopSettings {
    double exposure = 0;
    double contrast = 0;
    double saturation = 0;
    double temperature = 0;
    bool operator==(const DevelopSettings&) const = default;
    bool isNeutral() const { return *this == DevelopSettings{}; }
};

struct DevelopPreset {
    QString name;
    bool isStandard = false;
    DevelopSettings settings;
};

class DevelopController : public QObject {
    Q_OBJECT
public:
    explicit DevelopController(PreferenceStore* preferences = nullptr, QObject* parent = nullptr);

    QCoro::Task<> init();
    void setSettings(const DevelopSettings& settings);

    const DevelopSettings& settings() const { return settings_; }
    const std::vector<DevelopPreset>& presets() const { return presets_; }
    const QStringList& favorites() const { return favorites_; }
    const QStringList& recent() const { return recent_; }
    bool hideStandard() const { return hideStandard_; }
    // The preset whose settings equal the current ones, if any.
    const DevelopPreset* activePreset() const;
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
