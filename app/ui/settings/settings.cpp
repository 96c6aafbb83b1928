#include "ui/settings/settings.h"

#include "base/async.h"
#include "base/display_path.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/overlays.h"
#include "kit/window_fit.h"
#include "l10n/app_localizations.h"
#include "state/vindora.h"
#include "ui/settings/settings_pages.h"
#include "ui/vindora/vindora_settings.h"

#include <QCloseEvent>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef KIRAVO_VERSION
#define KIRAVO_VERSION ""
#endif

QString languageLabel(const AppLocalizations& s, const std::optional<QString>& code) {
    if (!code) {
        QString system = LanguageController::systemLocale().language() == QLocale::Dutch ? QStringLiteral("Nederlands")
                                                                                         : QStringLiteral("English");
        return s.pick("System (", "Systeem (") + system + QLatin1Char(')');
    }
    if (*code == QLatin1String("en")) return QStringLiteral("English");
    if (*code == QLatin1String("nl")) return QStringLiteral("Nederlands");
    return *code;
}

QString appearanceLabel(const AppLocalizations& s, ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light: return s.pick("Light", "Licht");
    case ThemeMode::dark: return s.pick("Dark", "Donker");
    case ThemeMode::system: break;
    }
    return s.pick("Match system", "Zoals systeem");
}

PanelSection::PanelSection(const QString& title, const QString& icon, QWidget* child, QWidget* trailing,
                           QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("panelSection"));
    setProperty("kind", "card");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 12);
    auto* header = new QWidget(this);
    header->setMinimumHeight(36);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* glyph = new MaterialIcon(icon, 18, header);
    glyph->setProperty("tone", "primary");
    row->addWidget(glyph);
    auto* label = new QLabel(title, header);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setProperty("textStyle", "titleSmall");
    row->addWidget(label, 1);
    if (trailing) {
        trailing->setParent(header);
        row->addWidget(trailing);
    }
    column->addWidget(header);
    if (child) {
        child->setParent(this);
        column->addWidget(child);
    }
}

namespace {

// A rebuild run after the notification that asks for it, once for a burst
// of notifications, and never inside one that comes while a window closes.
std::function<void()> deferred(QObject* owner, std::function<void()> rebuild) {
    auto pending = std::make_shared<bool>(false);
    return [owner, rebuild, pending] {
        if (*pending) return;
        *pending = true;
        QMetaObject::invokeMethod(owner, [rebuild, pending] {
            *pending = false;
            rebuild();
        }, Qt::QueuedConnection);
    };
}

// The application's version, read once per run.
const QString& versionInfo() {
    static const QString info = QString::fromUtf8(KIRAVO_VERSION);
    return info;
}

class MenuTile : public QPushButton {
public:
    // `path`: a folder the summary names, cut in its middle where the room is short.
    MenuTile(const QString& icon, const QString& title, const QString& summary, const QString& path,
             std::function<void()> onTap, QWidget* parent)
        : QPushButton(parent), path_(path) {
        setObjectName(QStringLiteral("menuTile"));
        setFlat(true);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(title);
        setAccessibleDescription(summary);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        auto* box = new QLabel(this);
        box->setObjectName(QStringLiteral("tileIconBox"));
        box->setFixedSize(36, 36);
        auto* inner = new QHBoxLayout(box);
        inner->setContentsMargins(0, 0, 0, 0);
        auto* glyph = new MaterialIcon(icon, 20, box);
        glyph->setObjectName(QStringLiteral("tileIcon"));
        inner->addWidget(glyph, 0, Qt::AlignCenter);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(box);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* t = new QLabel(title, this);
        t->setObjectName(QStringLiteral("tileTitle"));
        auto* sub = new QLabel(this);
        sub->setObjectName(QStringLiteral("tileSummary"));
        sub->setTextFormat(Qt::PlainText);
        sub->setProperty("tone", "secondary");
        sub->setText(summary);
        sub->setMinimumWidth(1);
        sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        summary_ = summary;
        summaryLabel_ = sub;
        for (auto* l : {t, sub}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(t);
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        auto* chevron = new MaterialIcon(QStringLiteral("chevron_right"), 20, this);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chevron);
        setMinimumHeight(60);
        connect(this, &QPushButton::clicked, this, [onTap] { onTap(); });
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // One line, cut with an ellipsis; the whole line then shows over the tile.
        const QString shown =
            elideAroundPath(summaryLabel_->fontMetrics(), summary_, path_, std::max(1, summaryLabel_->width()));
        summaryLabel_->setText(shown);
        setPlainToolTip(this, shown == summary_ ? QString() : summary_);
    }

private:
    QString path_;
    QString summary_;
    QLabel* summaryLabel_;
};

class RebuildingContent : public QWidget {
public:
    RebuildingContent(const SettingsControllers& c, PageBuilder page, PageTitle title)
        : page_(std::move(page)), title_(std::move(title)) {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        auto again = deferred(this, [this] { rebuild(); });
        c.tether.onChanges({&TetherController::settingsChanged, &TetherController::logChanged}, this, again);
        if (c.displays) connect(c.displays, &PreviewDisplays::changed, this, again);
        connect(&c.language, &LanguageController::changed, this, again);
        connect(&c.appearance, &AppearanceController::changed, this, again);
        rebuild();
    }

private:
    void rebuild() {
        if (current_) {
            if (title_) setPageTitle(this, title_());
            // Never under the user's fingers: while text is being typed into
            // a field of the page, the rebuild waits until the field is left
            // or confirmed, so the typing is neither lost nor taken early.
            auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            if (edit && edit->isModified() && current_->isAncestorOf(edit)) {
                if (!waiting_) {
                    waiting_ = true;
                    connect(edit, &QLineEdit::editingFinished, this, [this] {
                        waiting_ = false;
                        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
                    }, Qt::SingleShotConnection);
                }
                return;
            }
            current_->hide();
            current_->deleteLater();
        }
        current_ = page_();
        current_->setParent(this);
        column_->addWidget(current_);
        // "Modified" then means typed since last confirmed.
        for (auto* field : current_->findChildren<QLineEdit*>())
            connect(field, &QLineEdit::editingFinished, field, [field] { field->setModified(false); });
    }
    PageBuilder page_;
    PageTitle title_;
    QVBoxLayout* column_;
    QPointer<QWidget> current_;
    bool waiting_ = false;
};

QScrollArea* scrolling(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(16, 12, 16, 16);
    column->addWidget(content);
    column->addStretch();
    area->setWidget(holder);
    return area;
}

// Keeps a settings dialog as high as its content needs, at most its maximum
// height (640): the content changes while the dialog is open (Save locally
// switched on brings the folder row, the formats and the file names), and a
// dialog that kept its first height would hide the new rows behind a scroll
// bar, or stand over an empty band once they go. It stays centred on the
// window until it is moved, and keeps the place it was moved to (signed in
// or out, the Vindora page changes its height).
//
// The height is the content's, not the user's: the window manager offers no
// vertical resize. A height the user dragged to would only add an empty band
// or a scroll bar to a modal dialog, and would be lost at the content's next
// change; so any other height the window manager reports is a late answer.
// Under load openbox answers an older resize (the size the dialog was shown
// at) after a newer one, and Qt takes the size it reports; the content did
// not change, so no LayoutRequest comes. Such an answer asks again, a few
// times per change of the content, so that a window manager that keeps a
// height of its own is left with it instead of being asked for ever.
class FitToContent : public QObject {
public:
    FitToContent(QDialog* dialog, QScrollArea* area)
        : QObject(dialog), dialog_(dialog), area_(area), place_(dialog), limit_(dialog->maximumHeight()) {
        area_->widget()->installEventFilter(this);
        dialog_->installEventFilter(this);
        contentChanged();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_) {
            // Spontaneous: from the window system, not one of the fits here.
            if (event->type() == QEvent::Resize && event->spontaneous()) answered();
        } else if (event->type() == QEvent::LayoutRequest) {
            contentChanged();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // More than the late answers openbox gives while it frames the dialog
    // (two at most per opening, seen at load 20).
    static constexpr int kAsksPerChange = 5;

    void contentChanged() {
        asksLeft_ = kAsksPerChange;
        fitLater();
    }
    void answered() {
        if (fitted_ < 0 || dialog_->height() == fitted_ || asksLeft_ == 0) return;
        --asksLeft_;
        fitLater();
    }
    void fitLater() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(this, [this] {
            pending_ = false;
            fit();
        }, Qt::QueuedConnection);
    }
    void fit() {
        QWidget* holder = area_->widget();
        const int width = area_->viewport()->width();
        const int content = holder->hasHeightForWidth() && width > 0 ? holder->heightForWidth(width)
                                                                      : holder->sizeHint().height();
        const int chrome = dialog_->height() - area_->viewport()->height();
        const int wanted = std::min(chrome + content, limit_);
        // Free to take a new height (or the lower one the work area leaves),
        // then held there. The bounds change only with the height: each
        // change is a round trip to the window manager.
        if (wanted != dialog_->maximumHeight()) {
            dialog_->setMinimumHeight(dialog_->minimumSizeHint().height());
            dialog_->setMaximumHeight(limit_);
        }
        // Also at the same height: the first fit places it.
        place_.resize(QSize(dialog_->width(), wanted));
        fitted_ = dialog_->height();
        dialog_->setFixedHeight(fitted_);
    }

    QDialog* dialog_;
    QScrollArea* area_;
    DialogPlace place_;
    const int limit_;
    int fitted_ = -1;  // the height last asked for; none before the first fit
    int asksLeft_ = 0;
    bool pending_ = false;
};

}  // namespace

QWidget* rebuildingContent(const SettingsControllers& c, PageBuilder page, PageTitle title) {
    return new RebuildingContent(c, std::move(page), std::move(title));
}

void setPageTitle(QWidget* inside, const QString& title) {
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        if (!qobject_cast<QDialog*>(w) && !qobject_cast<PushedPage*>(w)) continue;
        if (auto* heading = w->findChild<QLabel*>(QStringLiteral("pageTitle"))) heading->setText(title);
        w->setWindowTitle(title);
        return;
    }
}

SettingsMenu::SettingsMenu(SettingsControllers controllers, QWidget* parent)
    : QWidget(parent), c_(controllers), column_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("settingsMenu"));
    column_->setContentsMargins(0, 0, 0, 0);
    auto again = deferred(this, [this] { rebuild(); });
    c_.tether.onChanges({&TetherController::settingsChanged, &TetherController::logChanged}, this, again);
    if (c_.displays) connect(c_.displays, &PreviewDisplays::changed, this, again);
    connect(&c_.language, &LanguageController::changed, this, again);
    connect(&c_.appearance, &AppearanceController::changed, this, again);
    if (c_.vindora) connect(c_.vindora, &VindoraController::changed, this, again);
    rebuild();
}

void SettingsMenu::open(const PageTitle& title, PageBuilder page, std::function<QList<QWidget*>()> actions) {
    openSettingsPage(this, title(), rebuildingContent(c_, std::move(page), title),
                     actions ? actions() : QList<QWidget*>{});
}

void SettingsMenu::rebuild() {
    while (auto* item = column_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto& s = currentStrings();
    auto& tether = c_.tether;
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setProperty("kind", "card");
    auto* tiles = new QVBoxLayout(card);
    tiles->setContentsMargins(0, 4, 0, 4);
    tiles->setSpacing(0);
    bool first = true;
    auto add = [&](const QString& icon, const PageTitle& pageTitle, const QString& summary, std::function<void()> onTap,
                   const QString& path = {}) {
        const QString title = pageTitle();
        if (!first) {
            auto* line = new QFrame(card);
            line->setObjectName(QStringLiteral("divider"));
            line->setFrameShape(QFrame::HLine);
            line->setContentsMargins(60, 0, 0, 0);
            tiles->addWidget(line);
        }
        first = false;
        tiles->addWidget(new MenuTile(icon, title, summary, path, std::move(onTap), card));
    };

    QString saving;
    QString savingPath;
    if (tether.saveLocally()) {
        QString name = shootFolderName(tether.shootName());
        QString folder = name.isEmpty() ? tether.outputDir() : QDir(tether.outputDir()).filePath(name);
        savingPath = displayPath(folder);
        saving = savingPath + QStringLiteral(" · ") + photoFormatLabel(s, tether.localFormat());
    } else {
        saving = s.pick("Not saved locally", "Niet lokaal opgeslagen");
    }
    PageTitle savingTitle = [] { return currentStrings().pick("Saving", "Opslaan"); };
    add(QStringLiteral("folder"), savingTitle, saving,
        [this, savingTitle] { open(savingTitle, [c = c_] { return savingSettings(c.tether); }); }, savingPath);

    if (c_.vindora) {
        // The page follows the controller by itself and is not made anew on
        // every change: an open sign-in form keeps what is being typed.
        VindoraController& vindora = *c_.vindora;
        add(QStringLiteral("cloud_upload"), [] { return QStringLiteral("Vindora"); }, vindoraSummary(s, vindora),
            [this, &vindora] {
                auto* page = new VindoraSettings(vindora);
                connect(&c_.language, &LanguageController::changed, page, [page] { page->retranslate(); });
                openSettingsPage(this, QStringLiteral("Vindora"), page);
            });
    }

    QString preview = (tether.autoSelectNewest() ? s.pick("Newest capture on", "Nieuwste opname aan")
                                                 : s.pick("Newest capture off", "Nieuwste opname uit")) +
                      QStringLiteral(" · ") +
                      (tether.autoRotateLiveView() ? s.pick("auto-rotate on", "autodraaien aan")
                                                   : s.pick("auto-rotate off", "autodraaien uit"));
    PageTitle previewTitle = [] { return currentStrings().pick("Preview", "Voorvertoning"); };
    add(QStringLiteral("photo"), previewTitle, preview,
        [this, previewTitle] { open(previewTitle, [c = c_] { return previewSettings(c.tether); }); });

    PageTitle simTitle = [] { return currentStrings().pick("Simulated cameras", "Gesimuleerde camera's"); };
    add(QStringLiteral("science"), simTitle,
        tether.showSimulators() ? s.pick("Shown in the camera list", "Zichtbaar in de cameralijst")
                                : s.pick("Hidden", "Verborgen"),
        [this, simTitle] { open(simTitle, [c = c_] { return simulatorSettings(c.tether); }); });

    if (c_.displays) {
        PreviewDisplays& displays = *c_.displays;
        qsizetype open = 0;
        for (const auto& d : displays.displays())
            if (displays.isOpen(d.key)) ++open;
        QString n = QString::number(displays.displays().size());
        QString summary = open > 0 ? QString::number(open) + s.pick(" of ", " van ") + n + s.pick(" in use", " in gebruik")
                                   : s.pick("Off", "Uit");
        PageTitle title = [] { return currentStrings().pick("Preview displays", "Voorvertoningsschermen"); };
        add(QStringLiteral("tv"), title, summary, [this, title, &displays] {
            this->open(title, [&displays] { return displaySettings(displays); }, [&displays] {
                auto* refresh = glyphButton(QStringLiteral("refresh"), 20, QStringLiteral("refreshDisplays"));
                refresh->setToolTip(currentStrings().pick("Refresh displays", "Schermen vernieuwen"));
                QObject::connect(refresh, &QToolButton::clicked, refresh,
                                 [&displays] { async::fireAndForget(displays.refresh(), "refresh displays"); });
                return QList<QWidget*>{refresh};
            });
        });
    }

    PageTitle activityTitle = [] { return currentStrings().pick("Activity", "Activiteit"); };
    add(QStringLiteral("history"), activityTitle,
        // In the language shown, where the line's other form is kept.
        tether.log().empty() ? s.pick("Nothing yet", "Nog niets") : tether.log().front().in(s),
        [this, activityTitle] { open(activityTitle, [c = c_] { return activityLog(c.tether); }); },
        tether.log().empty() ? QString() : tether.log().front().path());

    PageTitle appearanceTitle = [] { return currentStrings().pick("Appearance", "Uiterlijk"); };
    add(QStringLiteral("contrast"), appearanceTitle, appearanceLabel(s, c_.appearance.mode()),
        [this, appearanceTitle] { open(appearanceTitle, [c = c_] { return appearanceSettings(c.appearance); }); });

    PageTitle languageTitle = [] { return currentStrings().pick("Language", "Taal"); };
    add(QStringLiteral("translate"), languageTitle, languageLabel(s, c_.language.language()),
        [this, languageTitle] { open(languageTitle, [c = c_] { return languageSettings(c.language); }); });

    column_->addWidget(card);
    if (!versionInfo().isEmpty()) {
        auto* version = new QLabel(s.pick("Kiravo version ", "Kiravo versie ") + versionInfo(), this);
        version->setObjectName(QStringLiteral("versionLabel"));
        version->setTextFormat(Qt::PlainText);
        version->setAlignment(Qt::AlignCenter);
        version->setProperty("tone", "secondary");
        version->setProperty("textStyle", "small");
        version->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column_->addWidget(version);
    }
}

PushedPage::PushedPage(QWidget* window, const QString& title, QWidget* content, const QList<QWidget*>& actions)
    : WindowOverlay(window) {
    setObjectName(QStringLiteral("pushedPage"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setMinimumHeight(56);
    auto* row = new QHBoxLayout(bar);
    auto* back = glyphButton(QStringLiteral("arrow_back"), 22, QStringLiteral("backButton"), bar);
    connect(back, &QToolButton::clicked, this, &QWidget::close);
    row->addWidget(back);
    auto* heading = new QLabel(title, bar);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setProperty("textStyle", "appBarTitle");
    row->addWidget(heading, 1);
    for (QWidget* a : actions) {
        a->setParent(bar);
        row->addWidget(a);
    }
    column->addWidget(bar);
    column->addWidget(scrolling(content), 1);
    place();
    show();
    raise();
    hold();
    setFocus();
}

PushedPage* PushedPage::top(QWidget* window) {
    PushedPage* found = nullptr;
    for (auto* p : window->window()->findChildren<PushedPage*>(QString(), Qt::FindDirectChildrenOnly))
        if (p->isVisible()) found = p;
    return found;
}

void PushedPage::closeEvent(QCloseEvent* event) {
    // Before the page hides: Qt would otherwise pass the focus on by itself.
    letGo();
    emit closed();
    QWidget::closeEvent(event);
}

PushedPage* SettingsPage::open(QWidget* context, SettingsControllers controllers) {
    auto title = [] { return currentStrings().pick("Settings", "Instellingen"); };
    auto* page = new PushedPage(context->window(), title(), new SettingsMenu(controllers), {});
    QObject::connect(&controllers.language, &LanguageController::changed, page,
                     [page, title] { setPageTitle(page, title()); });
    return page;
}

QWidget* openSettingsPage(QWidget* context, const QString& title, QWidget* content, const QList<QWidget*>& actions) {
    QWidget* window = context->window();
    if (window->width() < kWideWidth) return new PushedPage(window, title, content, actions);
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("settingsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMaximumSize(520, 640);
    dialog->resize(520, std::min(content->sizeHint().height() + 120, 640));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 8, 0, 0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 16, 0);
    auto* close = glyphButton(QStringLiteral("close"), 22, QStringLiteral("closeButton"), dialog);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    header->addWidget(close);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setProperty("textStyle", "titleLarge");
    header->addWidget(heading, 1);
    for (QWidget* a : actions) {
        a->setParent(dialog);
        header->addWidget(a);
    }
    column->addLayout(header);
    QScrollArea* area = scrolling(content);
    column->addWidget(area, 1);
    new FitToContent(dialog, area);
    dialog->setModal(true);
    dialog->show();
    return dialog;
}
