// The app frame: owns the controllers for the run and re-themes and
// re-translates the whole window when the language or appearance changes.
#pragma once

#include "state/appearance.h"
#include "state/language.h"
#include "state/preferences.h"
#include "state/update_check.h"

#include <QMainWindow>
#include <QTimer>

#include <optional>

class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    AppWindow(LanguageController& language, AppearanceController& appearance, PreferenceStore& preferences,
              QWidget* parent = nullptr);

    // The result of the update check once it arrived.
    const std::optional<AppVersion>& update() const { return update_; }

signals:
    void rebuilt();
    void updateFound();

private:
    void rebuild();

    LanguageController& language_;
    AppearanceController& appearance_;
    PreferenceStore& preferences_;
    std::optional<AppVersion> update_;
};
