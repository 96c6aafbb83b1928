#include "ui/shell/app_window.h"

#include "kit/first_frame.h"
#include "kit/focus_return.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "ui/shell/close_questions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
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
    // Made in the body: as a child it sends this window an event, which
    // reads members that the initializer list would not have set yet.
    closeQuestions_ = new CloseQuestions(*this, tether, vindora, this);
    setWindowTitle(QStringLiteral("Kiravo"));
    // Sized before the home page exists, so that it builds the layout for
    // this size once instead of a first one for its default size. A smaller
    // screen gets a window that fits it (a window manager may not shrink it);
    // the frame is made room for once it is known (fitFrameToScreen).
    firstSize_ = QSize(1280, 800).boundedTo(screen()->availableGeometry().size());
    resize(firstSize_);
    prepareBackingStore(*this);
    applyLookAndLanguage(false);
    markStartup("look");
    home_ = new HomePage(tether, develop, &displays, vindora, language_, appearance_, update, preferences, this);
    markStartup("home");
    setCentralWidget(home_);
    connect(&language_, &LanguageController::changed, this, [this] { applyLookAndLanguage(true); });
    connect(&appearance_, &AppearanceController::changed, this, [this] { applyLookAndLanguage(true); });
    // Esc on a preview window leaves nobody with the keyboard when the
    // preview was on another X screen: Space must capture again at once.
    connect(&displays, &PreviewDisplays::windowEnded, this, [this] { takeKeyboardBack(this); });
}

bool KiravoApp::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (fitting_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitFrameToScreen();
    return handled;
}

void KiravoApp::closeEvent(QCloseEvent* event) {
    if (!closeQuestions_->mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// The window manager frames the window only once it is shown, so the size
// given before counted no title bar: at 1280 x 800 the frame would reach
// past the bottom of the screen, with the capture buttons. Once the frame is
// known the window shrinks, once, so that window and frame fit the screen's
// available area; after that the size is the user's, and so is a size set
// before the frame came.
void KiravoApp::fitFrameToScreen() {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    if (!isVisible()) return;
    if (inner.size() != firstSize_) {
        fitting_ = false;
        return;
    }
    if (outer == inner) return;
    fitting_ = false;
    const QRect area = screen()->availableGeometry();
    if (area.contains(outer)) return;
    const QSize frame = outer.size() - inner.size();
    const QSize fitted = inner.size().boundedTo(area.size() - frame);
    QRect placed(outer.topLeft(), fitted + frame);
    if (placed.right() > area.right()) placed.moveRight(area.right());
    if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
    if (placed.left() < area.left()) placed.moveLeft(area.left());
    if (placed.top() < area.top()) placed.moveTop(area.top());
    resize(fitted);
    move(placed.topLeft());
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
