// The settings menu (one tile per setting, each with a one-line summary),
// the full-screen settings page of the narrow layouts, the frame that shows
// one settings page (a dialog on wide windows, a pushed page otherwise) and
// the titled card of the control panel.
#pragma once

#include "kit/overlays.h"
#include "state/appearance.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;
class VindoraController;

// Windows at least this wide show settings pages as dialogs.
inline constexpr int kWideWidth = 900;

QString languageLabel(const AppLocalizations& strings, const std::optional<QString>& code);
QString appearanceLabel(const AppLocalizations& strings, ThemeMode mode);

// A card with a header row (icon, title, optional trailing control) and the
// content below it.
class PanelSection : public QFrame {
    Q_OBJECT
public:
    PanelSection(const QString& title, const QString& icon, QWidget* child, QWidget* trailing = nullptr,
                 QWidget* parent = nullptr);
};

// The controllers a settings screen works with.
struct SettingsControllers {
    TetherController& tether;
    PreviewDisplays* displays;  // none: no Preview displays tile
    LanguageController& language;
    AppearanceController& appearance;
    VindoraController* vindora = nullptr;  // none: no Vindora tile
};

// Content made anew whenever one of the controllers notifies.
using PageBuilder = std::function<QWidget*()>;
// A page's title in the language of the moment.
using PageTitle = std::function<QString()>;

class SettingsMenu : public QWidget {
    Q_OBJECT
public:
    explicit SettingsMenu(SettingsControllers controllers, QWidget* parent = nullptr);

private:
    void rebuild();
    void open(const PageTitle& title, PageBuilder page, std::function<QList<QWidget*>()> actions = {});

    SettingsControllers c_;
    QVBoxLayout* column_;
};

// A page pushed over the whole window, with a back button, the title and
// the actions in its top bar; closing deletes it. While open it holds the
// keyboard: the pages beneath are disabled.
class PushedPage : public WindowOverlay {
    Q_OBJECT
public:
    PushedPage(QWidget* window, const QString& title, QWidget* content, const QList<QWidget*>& actions);
    static PushedPage* top(QWidget* window);

public slots:
    void dismiss() override { close(); }

protected:
    void closeEvent(QCloseEvent* event) override;
};

namespace SettingsPage {
// Pushes the full-screen page "Settings" with the menu.
PushedPage* open(QWidget* context, SettingsControllers controllers);
}  // namespace SettingsPage

// Shows one settings page over the window of `context`: a dialog at most
// 520 x 640 when the window is at least 900 wide, else a pushed page.
// Returns the dialog or page shown; it deletes itself when closed.
QWidget* openSettingsPage(QWidget* context, const QString& title, QWidget* content,
                          const QList<QWidget*>& actions = {});

// Content that rebuilds itself from `page` on every change of the
// controllers; with a title, it also sets the title of its page or dialog.
QWidget* rebuildingContent(const SettingsControllers& c, PageBuilder page, PageTitle title = {});

// Sets the heading (and window title) of the settings page or dialog that
// holds `inside`.
void setPageTitle(QWidget* inside, const QString& title);
