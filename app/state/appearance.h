// Light, dark, or the desktop's setting (preference `appearance`, absent for
// the system's).
#pragma once

#include "base/brightness.h"
#include "state/preferences.h"

#include <QCoroTask>
#include <QObject>

enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);

class AppearanceController : public QObject {
    Q_OBJECT
public:
    explicit AppearanceController(PreferenceStore& preferences, QObject* parent = nullptr);

    QCoro::Task<> init();
    QCoro::Task<> setMode(ThemeMode mode);
    ThemeMode mode() const { return mode_; }
    // The brightness to show: the chosen one, or the desktop's for system.
    Brightness brightness() const;

    // The desktop's colour scheme from the freedesktop settings portal over
    // D-Bus; light where no portal answers or it states no preference.
    static Brightness systemBrightness();

signals:
    void changed();

private:
    PreferenceStore& preferences_;
    ThemeMode mode_ = ThemeMode::system;
};
