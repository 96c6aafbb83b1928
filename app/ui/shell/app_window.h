// The app frame: owns the controllers for the whole run, themes the
// application and shows the home page; a change of language or appearance
// makes every text and colour again, with a 200 ms cross-fade.
#pragma once

#include "state/appearance.h"
#include "state/develop.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"
#include "ui/shell/home_page.h"

#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <optional>

class CloseQuestions;
class QTranslator;

class KiravoApp : public QMainWindow {
    Q_OBJECT
public:
    KiravoApp(TetherController& tether, DevelopController& develop, PreviewDisplays& displays,
              VindoraController* vindora, LanguageController& language, AppearanceController& appearance,
              PendingUpdate& update, PreferenceStore& preferences, QWidget* parent = nullptr);
    // Without the online service.
    KiravoApp(TetherController& tether, DevelopController& develop, PreviewDisplays& displays,
              LanguageController& language, AppearanceController& appearance, PendingUpdate& update,
              PreferenceStore& preferences, QWidget* parent = nullptr)
        : KiravoApp(tether, develop, displays, nullptr, language, appearance, update, preferences, parent) {}

    HomePage* homePage() const { return home_; }
    static constexpr int kThemeTransitionMs = 200;

protected:
    bool event(QEvent* event) override;
    // A close with uploads on their way, or that would delete captures held
    // with saving locally off, asks first (CloseQuestions); Cancel keeps the
    // window open.
    void closeEvent(QCloseEvent* event) override;

private:
    void applyToolkitTexts(const QLocale& locale);
    void fitFrameToScreen();
    void applyLookAndLanguage(bool animate);

    CloseQuestions* closeQuestions_ = nullptr;
    // The home page holds the other controllers; the frame follows these two.
    LanguageController& language_;
    AppearanceController& appearance_;
    HomePage* home_ = nullptr;
    std::optional<Brightness> shownBrightness_;
    // The toolkit's own texts (text-field menus, standard dialogs) in the
    // language shown.
    QTranslator* toolkitTexts_ = nullptr;
    std::optional<QLocale> toolkitLocale_;
    // The size the window starts with, and whether it is still to be fitted
    // with its frame (until the window manager has framed it).
    QSize firstSize_;
    bool fitting_ = true;
};
