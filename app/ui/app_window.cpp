/*
 * Sets up the main window and makes its page anew on each language or appearance change. Both
 * signals lead to one rebuild, which also makes the first page. The update check stores its result
 * before it emits updateFound, so a listener can read update() at once.
 */
#include "ui/app_window.h"

#include "state/async.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

AppWindow::AppWindow(LanguageController& language, AppearanceController& appearance, PreferenceStore& preferences,
                     QWidget* parent)
    : QMainWindow(parent), language_(language), appearance_(appearance), preferences_(preferences) {
    setWindowTitle(QStringLiteral("Kiravo"));
    resize(1280, 800);
    connect(&language_, &LanguageController::changed, this, &AppWindow::rebuild);
    connect(&appearance_, &AppearanceController::changed, this, &AppWindow::rebuild);
    rebuild();

    // The update check runs alongside the first frames; its result is kept
    // for the home page.
    async::fireAndForget(
        [](AppWindow* self, PreferenceStore* prefs) -> QCoro::Task<> {
            auto found = co_await checkForUpdate(*prefs);
            if (found) {
                self->update_ = found;
                emit self->updateFound();
            }
        }(this, &preferences_),
        "Update check");
}

void AppWindow::rebuild() {
    setCurrentStrings(lookupAppLocalizations(language_.effectiveLocale()));
    applyTheme(buildTheme(appearance_.brightness()));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    // QMainWindow deletes the previous central widget, so no pointer into the old page may be kept
    // across a rebuild.
    setCentralWidget(page);
    emit rebuilt();
}
