#include "ui/shell/app_window.h"

#include "kit/theme.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>

#include <memory>

KiravoApp::KiravoApp(TetherController& tether, DevelopController& develop, PreviewDisplays& displays,
                     VindoraController* vindora, LanguageController& language, AppearanceController& appearance,
                     PendingUpdate& update, PreferenceStore& preferences, QWidget* parent)
    : QMainWindow(parent), language_(language), appearance_(appearance) {
    setWindowTitle(QStringLiteral("Kiravo"));
    // Sized before the home page exists, so that it builds the layout for
    // this size once instead of a first one for its default size. A smaller
    // screen gets a window that fits it (a window manager may not shrink it).
    resize(QSize(1280, 800).boundedTo(screen()->availableGeometry().size()));
    applyLookAndLanguage(false);
    home_ = new HomePage(tether, develop, &displays, vindora, language_, appearance_, update, preferences, this);
    setCentralWidget(home_);
    connect(&language_, &LanguageController::changed, this, [this] { applyLookAndLanguage(true); });
    connect(&appearance_, &AppearanceController::changed, this, [this] { applyLookAndLanguage(true); });
}

void KiravoApp::applyToolkitTexts(const QLocale& locale) {
    // A new look alone keeps the texts loaded.
    if (toolkitLocale_ == locale) return;
    toolkitLocale_ = locale;
    if (toolkitTexts_) {
        QCoreApplication::removeTranslator(toolkitTexts_);
        delete toolkitTexts_;
        toolkitTexts_ = nullptr;
    }
    auto translator = std::make_unique<QTranslator>(this);
    // Without a file for the language (English) Qt's own texts stay as built.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        toolkitTexts_ = translator.release();
}

void KiravoApp::applyLookAndLanguage(bool animate) {
    // Everything without a screen (controllers, log lines, labels) speaks the
    // language the screens show.
    setCurrentStrings(lookupAppLocalizations(language_.effectiveLocale()));
    QLocale::setDefault(language_.effectiveLocale());
    applyToolkitTexts(language_.effectiveLocale());
    Brightness brightness = appearance_.brightness();
    QLabel* fade = nullptr;
    if (animate && shownBrightness_ && *shownBrightness_ != brightness && isVisible()) {
        // The old look, laid over the window and faded out as the new shows.
        fade = new QLabel(this);
        fade->setPixmap(grab());
        fade->setGeometry(rect());
        fade->setAttribute(Qt::WA_TransparentForMouseEvents);
        fade->show();
        fade->raise();
    }
    if (shownBrightness_ != brightness) applyTheme(buildTheme(brightness));
    shownBrightness_ = brightness;
    if (home_) home_->retranslate();
    if (fade) {
        fade->raise();
        auto* effect = new QGraphicsOpacityEffect(fade);
        fade->setGraphicsEffect(effect);
        auto* animation = new QPropertyAnimation(effect, "opacity", fade);
        animation->setDuration(kThemeTransitionMs);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QPropertyAnimation::finished, fade, &QObject::deleteLater);
        animation->start();
    }
}
