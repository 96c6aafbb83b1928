// Light, dark, or the desktop's setting (preference `appearance`, absent for
// the system's).
#pragma once

#include "base/brightness.h"
#include "state/preferences.h"

#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);

// The desktop's colour scheme from the freedesktop settings portal over
// D-Bus, asked on a worker thread: connecting to the session bus and the
// portal's answer take what they take (up to 0.5 s), and the UI thread never
// waits for them. Light where no portal answers or it states no preference.
QFuture<Brightness> readSystemBrightness();

class AppearanceController : public QObject {
    Q_OBJECT
public:
    // `desktop` is the desktop's scheme as it comes; start-up asks for it
    // early, so that it is mostly there before the window is made.
    explicit AppearanceController(PreferenceStore& preferences, QFuture<Brightness> desktop = readSystemBrightness(),
                                  QObject* parent = nullptr);

    // Reads the preference; never waits for the desktop's answer.
    QCoro::Task<> init();
    QCoro::Task<> setMode(ThemeMode mode);
    ThemeMode mode() const { return mode_; }
    // The brightness to show: the chosen one, or for system the desktop's as
    // far as it is known (light until it answers).
    Brightness brightness() const;

signals:
    // The mode changed, or the desktop's answer came and changes what system
    // shows.
    void changed();

private:
    void takeDesktopAnswer(Brightness brightness);

    PreferenceStore& preferences_;
    ThemeMode mode_ = ThemeMode::system;
    QFuture<Brightness> desktop_;
    QFutureWatcher<Brightness> desktopAnswer_;
    Brightness desktopBrightness_ = Brightness::light;
};
