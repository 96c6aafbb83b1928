// The one screen of the main window: one of three layouts by window size,
// the keyboard shortcuts, error lines as snack bars, the update notice.
#pragma once

#include "state/appearance.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"
#include "state/update_check.h"
#include "ui/shell/control_panel.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class Banner;
class SnackBar;
class QVBoxLayout;

// The pending result of the update check: completes once, with the newer
// version or with none.
class PendingUpdate : public QObject {
    Q_OBJECT
public:
    bool done() const { return done_; }
    const std::optional<AppVersion>& result() const { return result_; }
    void complete(std::optional<AppVersion> version) {
        if (done_) return;
        done_ = true;
        result_ = std::move(version);
        emit completed();
    }

signals:
    void completed();

private:
    bool done_ = false;
    std::optional<AppVersion> result_;
};

enum class HomeLayout { wide, landscape, portrait };

// Wide from 900 x 560; otherwise landscape when wider than high.
HomeLayout chooseLayout(QSize size);

class HomePage : public QWidget {
    Q_OBJECT
public:
    HomePage(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
             VindoraController* vindora, LanguageController& language, AppearanceController& appearance,
             PendingUpdate& update, PreferenceStore& preferences, QWidget* parent = nullptr);
    // Without the online service.
    HomePage(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
             LanguageController& language, AppearanceController& appearance, PendingUpdate& update,
             PreferenceStore& preferences, QWidget* parent = nullptr)
        : HomePage(tether, develop, displays, nullptr, language, appearance, update, preferences, parent) {}
    ~HomePage() override;

    HomeLayout layoutKind() const { return layout_; }
    GalleryController& gallery() { return gallery_; }
    PanelTabHolder& panelTab() { return panelTab_; }
    // Makes every text and colour again, keeping the page's state.
    void retranslate();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    QWidget* buildWide();
    QWidget* buildLandscape();
    QWidget* buildPortrait();
    // The viewer and, below it, the filmstrip if any, made by the caller
    // inside the widget that holds them.
    struct PhotoViews {
        QWidget* viewer = nullptr;
        QWidget* filmstrip = nullptr;
    };
    QWidget* photos(const std::function<PhotoViews(QWidget* holder)>& makeViews, QMargins galleryMargins,
                    QWidget* parent);
    // The narrower layouts' viewer, whose Connect opens the camera sheet.
    QWidget* cameraSheetViewer(QWidget* parent);
    QWidget* galleryButton(int minHeight);
    QWidget* settingsButton(int minHeight);
    void bindShortcuts();
    void escape();
    void showNewErrors();
    void withdrawStaleError();
    void showStartReports();
    // Shows the tether controller's notice of kept or moving captures in
    // the snack bar, in place of the one before; a notice withdrawn takes
    // its bar away.
    void showCaptureNotice();
    void pruneGallerySelection();
    void showUpdate();
    void openSettings();
    void openCameraSheet();
    void takeLostFocus();

    TetherController& tether_;
    DevelopController& develop_;
    PreviewDisplays* displays_;
    VindoraController* vindora_;
    LanguageController& language_;
    AppearanceController& appearance_;
    PendingUpdate& update_;
    PreferenceStore& preferences_;

    std::optional<LogEntry> seenEntry_;
    // The snack bar of the newest error shown, and how long what it says holds.
    QPointer<SnackBar> errorBar_;
    LogHolds errorHolds_ = LogHolds::always;
    // The text of the notice shown last, while its bar may still be up.
    QString shownNotice_;
    PanelTabHolder panelTab_;
    GalleryController gallery_;
    HomeLayout layout_ = HomeLayout::wide;
    bool shown_ = false;
    bool dismissedUpdate_ = false;
    QVBoxLayout* column_;
    QPointer<Banner> banner_;
    QPointer<QWidget> content_;
    QPointer<QWidget> photoArea_;
};
