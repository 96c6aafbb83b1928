#include "ui/shell/home_page.h"

#include "base/async.h"
#include "kit/buttons.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/layout.h"
#include "kit/messages.h"
#include "kit/overlays.h"
#include "kit/tab_order.h"
#include "l10n/app_localizations.h"
#include "state/preference_report.h"
#include "ui/develop/develop_panel.h"
#include "ui/gallery/filmstrip.h"
#include "ui/gallery/gallery.h"
#include "ui/gallery/viewer.h"
#include "ui/settings/settings.h"
#include "ui/tether/camera_widgets.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#ifndef KIRAVO_PRODUCT_URL
#define KIRAVO_PRODUCT_URL "https://www.kiravo.app/kiravo/"
#endif

namespace {

constexpr int kWideMinHeight = 560;
constexpr int kPanelWidth = 380;
constexpr int kRailWidth = 96;

QFrame* divider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(shape);
    return line;
}

QToolButton* iconButton(const QString& icon, const QString& objectName, QWidget* parent) {
    auto* b = glyphButton(icon, 22, objectName, parent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumSize(40, 40);
    return b;
}

QString shortcutsTooltip(const AppLocalizations& s) {
    QStringList lines{
        s.pick("Space  capture", "Spatie  foto maken"),
        s.pick("←  →  browse photos", "←  →  door foto's bladeren"),
        s.pick("L  live view on / off", "L  liveweergave aan / uit"),
        s.pick("R  /  Shift+R  rotate", "R  /  Shift+R  draaien"),
        s.pick("G  gallery on / off", "G  galerij aan / uit"),
    };
    QString html = QStringLiteral("<p style=\"white-space:pre\"><b>") +
                   s.pick("Keyboard shortcuts", "Sneltoetsen").toHtmlEscaped() + QStringLiteral("</b>");
    for (const QString& line : lines) html += QStringLiteral("<br>") + line.toHtmlEscaped();
    return html + QStringLiteral("</p>");
}

}  // namespace

HomeLayout chooseLayout(QSize size) {
    if (size.width() >= kWideWidth && size.height() >= kWideMinHeight) return HomeLayout::wide;
    if (size.width() > size.height()) return HomeLayout::landscape;
    return HomeLayout::portrait;
}

HomePage::HomePage(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
                   VindoraController* vindora, LanguageController& language, AppearanceController& appearance,
                   PendingUpdate& update, PreferenceStore& preferences, QWidget* parent)
    : QWidget(parent),
      tether_(tether),
      develop_(develop),
      displays_(displays),
      vindora_(vindora),
      language_(language),
      appearance_(appearance),
      update_(update),
      preferences_(preferences),
      gallery_(&preferences),
      column_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("homePage"));
    setFocusPolicy(Qt::StrongFocus);
    paintNoFocusChange(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // A page made inside a window takes the layout of the window's size.
    layout_ = chooseLayout(parent ? parent->size() : size());
    bindShortcuts();
    // Errors already in the log when the page is made are never shown.
    if (!tether_.log().empty()) seenEntry_ = tether_.log().front();
    connect(&tether_, &TetherController::logChanged, this, &HomePage::showNewErrors);
    connect(&tether_, &TetherController::captureNoticeChanged, this, &HomePage::showCaptureNotice);
    connect(&tether_, &TetherController::photosChanged, this, &HomePage::pruneGallerySelection);
    connect(&tether_, &TetherController::settingsChanged, this, &HomePage::withdrawStaleError);
    // The keys stay the page's when the focused widget goes away (a tab's
    // body made anew, a rebuilt layout): Qt then leaves no widget focused.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now) QMetaObject::invokeMethod(this, &HomePage::takeLostFocus, Qt::QueuedConnection);
    });
    async::fireAndForget(gallery_.init(), "gallery preferences");
    if (update_.done())
        QMetaObject::invokeMethod(this, &HomePage::showUpdate, Qt::QueuedConnection);
    else
        connect(&update_, &PendingUpdate::completed, this, &HomePage::showUpdate);
    rebuild();
}

HomePage::~HomePage() {
    disconnect(&tether_, nullptr, this, nullptr);
    gallery_.dispose();
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        // The page takes the keyboard focus, so the keys work without a click.
        setFocus(Qt::OtherFocusReason);
        // What could not be read at start was logged before any window
        // existed: it is told here, once the window is up.
        QMetaObject::invokeMethod(this, &HomePage::showStartReports, Qt::QueuedConnection);
    }
}

void HomePage::showStartReports() {
    QStringList reports = develop_.takeStartReports();
    // Settings that did not read were left at their defaults without a
    // word until now; the log keeps the sentence too. They are copied aside
    // off the UI thread first.
    setAsideUnreadSettings(preferences_, this, [this, reports](const QString& unread) mutable {
        if (!unread.isEmpty()) {
            reports.append(unread);
            tether_.report(unread);
        }
        if (!reports.isEmpty()) SnackBar::showError(this, reports.join(QLatin1Char(' ')));
    });
}

bool HomePage::focusNextPrevChild(bool next) {
    // Qt passes the focus on by itself when the focused widget is disabled or
    // hidden (the Connect button while it connects, a section that goes), to
    // the next widget in the chain: often the shoot-name field, with its text
    // selected for the next key to replace. The page takes it instead, so the
    // single keys stay shortcuts. Tab and Backtab follow the screen. The
    // window's own focus widget, not the application's: the click on Connect
    // may be the one that brings the window to the front, and until it is
    // active the application has no focus widget.
    QWidget* focused = window()->focusWidget();
    if (focused && isAncestorOf(focused) && (!focused->isEnabled() || !focused->isVisible())) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    return focusInScreenOrder(this, next) || QWidget::focusNextPrevChild(next);
}

void HomePage::takeLostFocus() {
    // Not while a sheet or a page covers this one (it is disabled then), nor
    // while another window is active.
    if (QApplication::focusWidget() || !isEnabled() || !isVisible() || !isActiveWindow()) return;
    setFocus(Qt::OtherFocusReason);
}

void HomePage::keyPressEvent(QKeyEvent* event) {
    if (pressFocusedButton(this, event)) return;
    QWidget::keyPressEvent(event);
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    HomeLayout kind = chooseLayout(event->size());
    if (kind != layout_ || (kind == HomeLayout::portrait &&
                            (std::min(event->size().width(), event->size().height()) >= 600) !=
                                (std::min(event->oldSize().width(), event->oldSize().height()) >= 600))) {
        layout_ = kind;
        rebuild();
    }
}

void HomePage::retranslate() { rebuild(); }

namespace {

// Where the named scrolling parts of a layout stand, so that a rebuild (a
// new language or theme, another layout) shows the same place again.
using ScrollPositions = QHash<QString, QPoint>;

ScrollPositions scrollPositions(QWidget* content) {
    ScrollPositions positions;
    for (auto* area : content->findChildren<QAbstractScrollArea*>()) {
        if (area->objectName().isEmpty() || positions.contains(area->objectName())) continue;
        positions.insert(area->objectName(),
                         {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()});
    }
    return positions;
}

void restoreScrollPositions(QWidget* content, const ScrollPositions& positions) {
    for (auto* area : content->findChildren<QAbstractScrollArea*>()) {
        auto at = positions.find(area->objectName());
        if (at == positions.end()) continue;
        area->horizontalScrollBar()->setValue(at->x());
        area->verticalScrollBar()->setValue(at->y());
    }
}

}  // namespace

void HomePage::rebuild() {
    bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus();
    ScrollPositions positions;
    if (content_) {
        positions = scrollPositions(content_);
        content_->hide();
        content_->deleteLater();
    }
    switch (layout_) {
    case HomeLayout::wide: content_ = buildWide(); break;
    case HomeLayout::landscape: content_ = buildLandscape(); break;
    case HomeLayout::portrait: content_ = buildPortrait(); break;
    }
    column_->addWidget(content_, 1);
    if (!positions.isEmpty()) {
        // The scroll ranges exist once the new layout has been laid out.
        QTimer::singleShot(0, content_, [content = content_, positions] { restoreScrollPositions(content, positions); });
    }
    if (hadFocus) setFocus(Qt::OtherFocusReason);
    if (banner_) showUpdate();
}

void HomePage::bindShortcuts() {
    struct Binding {
        QKeySequence keys;
        std::function<void()> action;
    };
    const Binding bindings[] = {
        {QKeySequence(Qt::Key_Space), [this] { async::fireAndForget(tether_.capture(), "capture"); }},
        {QKeySequence(Qt::Key_Left), [this] { tether_.step(-1); }},
        {QKeySequence(Qt::Key_Right), [this] { tether_.step(1); }},
        {QKeySequence(Qt::Key_L), [this] { async::fireAndForget(tether_.toggleLiveView(), "live view"); }},
        {QKeySequence(Qt::Key_R), [this] { tether_.rotate(1); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_R), [this] { tether_.rotate(-1); }},
        {QKeySequence(Qt::Key_G), [this] { gallery_.toggleOpen(); }},
        {QKeySequence(Qt::Key_Escape), [this] { escape(); }},
    };
    for (const auto& b : bindings) {
        auto* shortcut = new QShortcut(b.keys, this);
        // Only while the focus is inside the page: a sheet, a pushed page or
        // a dialog holds the focus outside it.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, b.action);
    }
}

void HomePage::escape() {
    if (gallery_.open() && gallery_.selecting())
        gallery_.clearSelection();
    else
        gallery_.close();
}

void HomePage::showNewErrors() {
    const auto& log = tether_.log();
    if (log.empty()) return;
    auto same = [](const LogEntry& a, const LogEntry& b) {
        return a.time == b.time && a.message == b.message && a.error == b.error;
    };
    if (seenEntry_ && same(log.front(), *seenEntry_)) return;
    const LogEntry* newestError = nullptr;
    for (const LogEntry& entry : log) {
        if (seenEntry_ && same(entry, *seenEntry_)) break;
        if (entry.error && !newestError) newestError = &entry;
    }
    seenEntry_ = log.front();
    if (!newestError) return;
    // Told already, as (part of) the notice of captures shown now.
    if (SnackBar* bar = SnackBar::current(this);
        bar && (bar->message() == newestError->message ||
                (bar->message() == shownNotice_ && shownNotice_.contains(newestError->message))))
        return;
    errorHolds_ = newestError->holds;
    errorBar_ = SnackBar::showError(this, newestError->message, newestError->path());
    withdrawStaleError();
}

// An error that held only while saving was off (a capture neither saved
// nor uploaded) is no longer true once saving is on: its bar goes.
void HomePage::withdrawStaleError() {
    if (!errorBar_ || errorHolds_ != LogHolds::whileSavingOff || !tether_.saveLocally()) return;
    errorBar_->hide();
    errorBar_->deleteLater();
}

void HomePage::showCaptureNotice() {
    const auto& notice = tether_.captureNotice();
    SnackBar* bar = SnackBar::current(this);
    if (!notice) {
        if (bar && !shownNotice_.isEmpty() && bar->message() == shownNotice_) {
            bar->hide();
            bar->deleteLater();
        }
        shownNotice_.clear();
        return;
    }
    const QString text = notice->text.in(currentStrings());
    shownNotice_ = text;
    switch (notice->kind) {
    case CaptureNotice::Kind::error: SnackBar::showError(this, text, notice->text.path); break;
    // Until the move ends and tells so in its place.
    case CaptureNotice::Kind::underWay: SnackBar::show(this, text, std::chrono::hours(1), notice->text.path); break;
    case CaptureNotice::Kind::done: SnackBar::show(this, text, SnackBar::readingTime(text), notice->text.path); break;
    }
}

void HomePage::pruneGallerySelection() { gallery_.keepOnly(tether_.photos()); }

void HomePage::showUpdate() {
    if (banner_) {
        banner_->hide();
        banner_->deleteLater();
    }
    if (dismissedUpdate_ || !update_.done() || !update_.result()) return;
    const AppVersion version = *update_.result();
    const auto& s = currentStrings();
    QString text = QStringLiteral("Kiravo ") + version.version() + QStringLiteral(" (build ") +
                   QString::number(version.build()) + s.pick(") is available", ") is beschikbaar");
    auto* banner = new Banner(QStringLiteral("system_update"), text, this);
    banner->setObjectName(QStringLiteral("updateBanner"));
    auto hide = [this] {
        dismissedUpdate_ = true;
        if (banner_) {
            banner_->hide();
            banner_->deleteLater();
        }
    };
    banner->addAction(s.pick("Ignore this version", "Deze versie negeren"), [this, hide, version] {
        hide();
        async::fireAndForget(ignoreUpdate(preferences_, version), "ignore update");
    })->setObjectName(QStringLiteral("updateIgnore"));
    banner->addAction(QStringLiteral("Later"), hide)->setObjectName(QStringLiteral("updateLater"));
    auto* download = banner->addAction(s.pick("Download", "Downloaden"), [hide] {
        hide();
        // Not awaited; a failure to open the page says nothing.
        QDesktopServices::openUrl(QUrl(QStringLiteral(KIRAVO_PRODUCT_URL)));
    });
    download->setObjectName(QStringLiteral("updateDownload"));
    download->setProperty("kind", "filled");
    column_->insertWidget(0, banner);
    banner_ = banner;
}

void HomePage::openSettings() {
    SettingsPage::open(this, SettingsControllers{tether_, displays_, language_, appearance_, vindora_});
}

void HomePage::openCameraSheet() { showCameraSheet(this, tether_); }

QWidget* HomePage::photos(const std::function<PhotoViews(QWidget*)>& makeViews, QMargins galleryMargins,
                          QWidget* parent) {
    // Made in its place: the stack shows its current page at once, which
    // matches that page against the style sheet, and again if it moved.
    auto* area = new QStackedWidget(parent);
    area->setObjectName(QStringLiteral("photoArea"));
    // A click on the photos takes the keys back from a text field, so the
    // shortcuts work again (the area lies inside the page that binds them).
    area->setFocusPolicy(Qt::ClickFocus);
    paintNoFocusChange(area);
    auto* preview = new QWidget(area);
    auto* column = new QVBoxLayout(preview);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Made where they stay: a widget moved into another after the style
    // sheet has matched it is matched again, with all it holds.
    const auto [viewer, filmstrip] = makeViews(preview);
    column->addWidget(viewer, 1);
    if (filmstrip) column->addWidget(filmstrip);
    area->addWidget(preview);
    auto* galleryHost = new QWidget(area);
    // Messages go over the photo (above the filmstrip) or the grid, clear
    // of the control panel and its Capture button.
    markSnackBarArea(viewer);
    markSnackBarArea(galleryHost);
    auto* galleryColumn = new QVBoxLayout(galleryHost);
    galleryColumn->setContentsMargins(galleryMargins);
    area->addWidget(galleryHost);
    auto turnTo = [this, area](int index) {
        if (area->currentIndex() == index) return;
        // A stack hands the focus held in the page it leaves to the first
        // focusable widget of the page it shows: the gallery's search field,
        // where Space and G would then type. The page keeps it instead.
        QWidget* focused = QApplication::focusWidget();
        if (focused && area->isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
        area->setCurrentIndex(index);
    };
    auto show = [this, area, galleryHost, galleryColumn, turnTo] {
        if (gallery_.open()) {
            if (galleryColumn->count() == 0)
                galleryColumn->addWidget(new GalleryView(tether_, gallery_, develop_, galleryHost));
            turnTo(1);
        } else {
            // The grid is made anew each time the gallery opens.
            while (auto* item = galleryColumn->takeAt(0)) {
                if (auto* w = item->widget()) w->deleteLater();
                delete item;
            }
            turnTo(0);
        }
    };
    connect(&gallery_, &GalleryController::changed, area, show);
    show();
    return area;
}

QWidget* HomePage::cameraSheetViewer(QWidget* parent) {
    return new Viewer(tether_, develop_, Viewer::Options{[this] { openCameraSheet(); }, 0, false, vindora_}, parent);
}

QWidget* HomePage::galleryButton(int minHeight) {
    auto* b = new BarButton(QStringLiteral("grid_view"), QString(), {}, false, minHeight);
    b->setObjectName(QStringLiteral("galleryButton"));
    b->setFocusPolicy(Qt::NoFocus);
    auto refresh = [this, b] {
        bool open = gallery_.open();
        const auto& s = currentStrings();
        b->setContent(open ? QStringLiteral("image") : QStringLiteral("grid_view"),
                      open ? s.pick("Preview", "Voorvertoning") : s.pick("Gallery", "Galerij"),
                      [this] { gallery_.toggleOpen(); }, open);
    };
    connect(&gallery_, &GalleryController::changed, b, refresh);
    refresh();
    return b;
}

QWidget* HomePage::settingsButton(int minHeight) {
    auto* b = new BarButton(QStringLiteral("settings"), currentStrings().pick("Settings", "Instellingen"),
                            [this] { openSettings(); }, false, minHeight);
    b->setObjectName(QStringLiteral("settingsButton"));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}
QWidget* HomePage::buildWide() {
    const auto& s = currentStrings();
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("wideLayout"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(page);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(60);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(10);
    const QPixmap icon = appIconPixmap(32);
    if (!icon.isNull()) {
        auto* appIcon = new QLabel(header);
        appIcon->setObjectName(QStringLiteral("appIcon"));
        appIcon->setPixmap(icon);
        row->addWidget(appIcon);
    }
    auto* title = new QLabel(QStringLiteral("Kiravo"), header);
    title->setObjectName(QStringLiteral("appTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(19);
    titleFont.setWeight(QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    title->setFont(titleFont);
    row->addWidget(title);
    // In the wide layout the chip selects the Shoot tab instead of a sheet.
    auto* chip = new ConnectionChip(tether_, [this] { panelTab_.setValue(PanelTab::shoot); }, header);
    chip->setObjectName(QStringLiteral("connectionChip"));
    row->addWidget(chip);
    row->addStretch(1);

    auto* toggle = new SegmentedButton(header);
    toggle->setObjectName(QStringLiteral("galleryToggle"));
    toggle->setSegments({s.pick("Preview", "Voorvertoning"), s.pick("Gallery", "Galerij")}, gallery_.open() ? 1 : 0,
                        {QStringLiteral("image"), QStringLiteral("grid_view")});
    for (int i = 0; i < 2; ++i) toggle->segment(i)->setFocusPolicy(Qt::NoFocus);
    connect(toggle, &SegmentedButton::selectedChanged, this, [this](int index) {
        if ((index == 1) != gallery_.open()) gallery_.toggleOpen();
    });
    connect(&gallery_, &GalleryController::changed, toggle, [this, toggle] {
        int want = gallery_.open() ? 1 : 0;
        if (toggle->selected() != want) toggle->segment(want)->setChecked(true);
    });
    row->addWidget(toggle);

    auto* keys = new MaterialIcon(QStringLiteral("keyboard"), 22, header);
    keys->setObjectName(QStringLiteral("shortcutsIcon"));
    keys->setToolTip(shortcutsTooltip(s));
    row->addWidget(keys);

    bool dark = appearance_.brightness() == Brightness::dark;
    auto* look = iconButton(dark ? QStringLiteral("light_mode") : QStringLiteral("dark_mode"),
                            QStringLiteral("appearanceButton"), header);
    look->setToolTip(s.pick("Appearance", "Uiterlijk"));
    connect(look, &QToolButton::clicked, this, [this] {
        // By the brightness shown, so it also works while following the system.
        ThemeMode next = appearance_.brightness() == Brightness::dark ? ThemeMode::light : ThemeMode::dark;
        async::fireAndForget(appearance_.setMode(next), "appearance");
    });
    row->addWidget(look);
    column->addWidget(header);
    column->addWidget(divider(QFrame::HLine, page));

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* photoColumn = new QWidget(page);
    auto* photoLayout = new QVBoxLayout(photoColumn);
    photoLayout->setContentsMargins(12, 12, 12, 0);
    photoLayout->addWidget(photos(
        [this](QWidget* holder) {
            return PhotoViews{new Viewer(tether_, develop_, Viewer::Options{{}, 14, true, vindora_}, holder),
                              new Filmstrip(tether_, develop_, 100, holder)};
        },
        {}, photoColumn));
    body->addWidget(photoColumn, 1);
    body->addWidget(divider(QFrame::VLine, page));
    auto* panel = new ControlPanel(tether_, develop_, displays_, vindora_, language_, appearance_, panelTab_, page);
    panel->setFixedWidth(kPanelWidth);
    body->addWidget(panel);
    column->addLayout(body, 1);
    return page;
}

QWidget* HomePage::buildLandscape() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("landscapeLayout"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(photos([this](QWidget* holder) { return PhotoViews{cameraSheetViewer(holder)}; }, {12, 12, 12, 12},
                          page),
                   1);

    auto* rail = new QScrollArea(page);
    rail->setObjectName(QStringLiteral("rail"));
    rail->setFixedWidth(kRailWidth);
    rail->setWidgetResizable(true);
    rail->setFrameShape(QFrame::NoFrame);
    rail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rail->setFocusPolicy(Qt::NoFocus);
    auto* buttons = new QWidget;
    auto* column = new QVBoxLayout(buttons);
    column->setContentsMargins(4, 8, 4, 8);

    auto* camera = new BarButton(QStringLiteral("link_off"), QString(), {}, false, 48);
    camera->setObjectName(QStringLiteral("railCamera"));
    auto* exposure = new BarButton(QStringLiteral("tune"), QString(), {}, false, 48);
    exposure->setObjectName(QStringLiteral("railExposure"));
    auto* developButton = new BarButton(QStringLiteral("auto_awesome"), QString(), {}, false, 48);
    developButton->setObjectName(QStringLiteral("railDevelop"));
    auto refresh = [this, camera, exposure, developButton] {
        const auto& s = currentStrings();
        bool on = tether_.status() == ConnectionStatus::connected;
        camera->setContent(on ? QStringLiteral("photo_camera") : QStringLiteral("link_off"),
                           on ? QStringLiteral("Camera") : s.pick("Connect", "Verbinden"),
                           [this] { openCameraSheet(); }, on);
        // Without an action a bar button is disabled.
        exposure->setContent(QStringLiteral("tune"), s.pick("Exposure", "Belichting"),
                             on ? std::function<void()>([this] { showExposureSheet(this, tether_); })
                                : std::function<void()>(),
                             false);
        developButton->setContent(QStringLiteral("auto_awesome"), s.pick("Develop", "Ontwikkelen"),
                                  [this] { showDevelopSheet(this, develop_, tether_.selectedPhotoNotifier()); },
                                  !develop_.settings().isNeutral());
    };
    connect(&tether_, &TetherController::statusChanged, camera, refresh);
    connect(&develop_, &DevelopController::changed, camera, refresh);
    refresh();
    auto* shutter = new ShutterButton(tether_, 68, buttons);
    shutter->setObjectName(QStringLiteral("shutterButton"));

    QWidget* items[] = {camera,
                        exposure,
                        developButton,
                        galleryButton(48),
                        shutter,
                        new LiveViewBarButton(tether_, 48, buttons),
                        settingsButton(48)};
    column->addStretch(1);
    for (QWidget* w : items) {
        w->setParent(buttons);
        column->addWidget(w, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    rail->setWidget(buttons);
    row->addWidget(divider(QFrame::VLine, page));
    row->addWidget(rail);
    return page;
}

QWidget* HomePage::buildPortrait() {
    bool large = std::min(width(), height()) >= 600;
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("portraitLayout"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(12, 8, 12, 8);
    top->setSpacing(8);
    auto* chip = new ConnectionChip(tether_, [this] { openCameraSheet(); }, page);
    chip->setObjectName(QStringLiteral("connectionChip"));
    // The develop chip follows the connection chip, which takes what it
    // needs of the row.
    top->addWidget(chip);
    top->addWidget(new DevelopChip(develop_, tether_.selectedPhotoNotifier(), page));
    top->addStretch(1);
    column->addLayout(top);

    column->addWidget(
        photos([this](QWidget* holder) { return PhotoViews{cameraSheetViewer(holder)}; }, {12, 0, 12, 0}, page), 1);

    auto* bottom = new QWidget(page);
    bottom->setObjectName(QStringLiteral("bottomPanel"));
    bottom->setAttribute(Qt::WA_StyledBackground);
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(8, 4, 8, 8);
    auto* strip = new Filmstrip(tether_, develop_, large ? 104 : 76, bottom);
    setShown(strip, !gallery_.open());
    connect(&gallery_, &GalleryController::changed, strip, [this, strip] { setShown(strip, !gallery_.open()); });
    bottomColumn->addWidget(strip);
    auto* properties = new PropertyStrip(tether_, bottom);
    auto showProperties = [this, properties] {
        setShown(properties, !exposureProperties(tether_).empty());
    };
    connect(&tether_, &TetherController::propertiesChanged, properties, showProperties);
    showProperties();
    bottomColumn->addWidget(properties);

    auto* row = new QHBoxLayout;
    auto* left = new QHBoxLayout;
    left->addStretch();
    left->addWidget(galleryButton(64));
    left->addStretch();
    left->addWidget(new LiveViewBarButton(tether_, 64, bottom));
    left->addStretch();
    auto* right = new QHBoxLayout;
    right->addStretch();
    right->addWidget(settingsButton(64));
    right->addStretch();
    row->addLayout(left, 1);
    auto* shutter = new ShutterButton(tether_, large ? 88 : 76, bottom);
    shutter->setObjectName(QStringLiteral("shutterButton"));
    row->addWidget(shutter);
    row->addLayout(right, 1);
    bottomColumn->addLayout(row);
    column->addWidget(bottom);
    return page;
}
