/*
 * Makes the row of the preset field with its Reset, Save and More buttons, and the popup menu that
 * More opens. The bar enables Reset by comparing the controller's settings with neutral at every
 * change, and hands saving and deleting to callbacks given to it. Its menu is built afresh each
 * time: entries first, then popUnder, which measures and places it. Choosing an entry closes the
 * menu and runs the action from the event loop, so the actions hold a guarded pointer to the bar.
 */
#include "ui/presets/preset_bar.h"

#include "base/async.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "l10n/app_localizations.h"
#include "ui/presets/preset_browser.h"
#include "ui/presets/preset_field.h"
#include "ui/presets/preset_transfer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kEntryHeight = 48;

QToolButton* barButton(const QString& icon, const QString& name, const QString& tooltip, QWidget* parent) {
    auto* b = glyphButton(icon, 22, name, parent);
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    b->setFixedSize(40, 40);
    return b;
}

}  // namespace

// ---- PresetMenuEntry ----

PresetMenuEntry::PresetMenuEntry(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent) {
    // Not drawn, as paintEvent paints just the highlight and titleLabel shows the words; it names
    // the button to accessibility tools.
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Repaints on enter and leave, which paintEvent needs as it looks at underMouse.
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(kEntryHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 16, 4);
    row->setSpacing(12);
    auto* glyph = new MaterialIcon(icon, 22, this);
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(glyph);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setObjectName(QStringLiteral("menuEntryTitle"));
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        // A preset's own name: plain text, one line.
        subtitle_ = new ElidedLabel(subtitle, this);
        subtitle_->setObjectName(QStringLiteral("menuEntrySubtitle"));
        subtitle_->setProperty("tone", "secondary");
        subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(subtitle_);
    }
    row->addLayout(column, 1);
}

QString PresetMenuEntry::subtitle() const { return subtitle_ ? subtitle_->text() : QString(); }

QSize PresetMenuEntry::sizeHint() const {
    const QSize inner = layout()->sizeHint();
    // A long preset name does not widen the menu beyond 360; its label is elided instead. Contents
    // of 420 by 40 ask for 360 by 48.
    return {std::min(inner.width(), 360), std::max(kEntryHeight, inner.height())};
}

void PresetMenuEntry::paintEvent(QPaintEvent*) {
    if (!underMouse() && !hasFocus() && !isDown()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor c = palette().color(QPalette::Highlight);
    c.setAlphaF(isDown() ? 0.16f : 0.08f);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void PresetMenuEntry::keyPressEvent(QKeyEvent* event) {
    // Space, which a button answers to by itself, still goes to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- PresetMenu ----

PresetMenu::PresetMenu(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("presetMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
}

PresetMenuEntry* PresetMenu::addEntry(const QString& icon, const QString& title, std::function<void()> action,
                                      const QString& subtitle) {
    auto* entry = new PresetMenuEntry(icon, title, subtitle, this);
    // The action is copied into the timer and the timer's context is qApp, not the menu: closing
    // deletes the menu, and a timer bound to it would be dropped before it fired.
    connect(entry, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        close();
        // After the menu is gone, so a dialog the action opens is not its child.
        QTimer::singleShot(0, qApp, action);
    });
    layout()->addWidget(entry);
    // In the order added, which the arrow keys and the first focus follow. Dividers are not
    // listed, so the arrows pass over them.
    entries_.push_back(entry);
    return entry;
}

void PresetMenu::addDivider() {
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(QFrame::HLine);
    layout()->addWidget(line);
}

void PresetMenu::popUnder(QWidget* anchor) {
    adjustSize();
    // Right edges in line: a menu 240 wide under an anchor 40 wide starts at 40 - 240 = -200 from
    // the anchor's left.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height()));
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower, which std::clamp does
        // not allow; a menu wider than the screen starts at its left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        // With the screen ending at 1079, a menu 200 high at 1000 would reach 1200, so for an
        // anchor whose top is at 960 it moves to 760 and sits above.
        if (at.y() + height() > area.bottom()) at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height());
    }
    move(at);
    show();
    if (!entries_.empty()) entries_.front()->setFocus(Qt::PopupFocusReason);
}

bool PresetMenu::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // The menu hangs from the home page, whose single keys (Space, Esc,
        // the arrows, G, L, R) would otherwise act behind it.
        const auto mods = static_cast<QKeyEvent*>(event)->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        // Accepting the override makes Qt deliver the key as a plain key press instead of firing a
        // shortcut. Shift and the keypad flag are masked out first, so Shift+G stays here as well,
        // while combinations with Ctrl, Alt or Meta go on.
        if (mods == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    return QFrame::event(event);
}

void PresetMenu::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Down:
    case Qt::Key_Up: {
        // Up and down move between the entries, round the ends.
        const int n = int(entries_.size());
        if (n == 0) return;
        int at = -1;
        for (int i = 0; i < n; ++i)
            if (entries_[size_t(i)]->hasFocus()) at = i;
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        // Without focus on an entry, Down starts at the first and Up at the last. Adding n keeps
        // the remainder from going negative: of four entries, Up from 0 gives (0 - 1 + 4) % 4 = 3
        // and Down from 3 gives 8 % 4 = 0.
        at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
        entries_[size_t(at)]->setFocus(Qt::TabFocusReason);
        return;
    }
    default: QFrame::keyPressEvent(event);
    }
}

// ---- PresetBar ----

PresetBar::PresetBar(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, std::function<void()> onSaveAs,
                     std::function<void(const DevelopPreset&)> onDelete, QWidget* parent)
    : QWidget(parent),
      develop_(develop),
      selectedPhoto_(selectedPhoto),
      onSaveAs_(std::move(onSaveAs)),
      onDelete_(std::move(onDelete)) {
    setObjectName(QStringLiteral("presetBar"));
    // The app's sheet gives every widget one text colour; a disabled reset
    // must look it.
    setStyleSheet(QStringLiteral("QToolButton:disabled { color: palette(dark); }"));
    const auto& s = currentStrings();
    field_ = new PresetField(develop_, selectedPhoto_, this);
    reset_ = barButton(QStringLiteral("restart_alt"), QStringLiteral("presetReset"), s.pick("Reset", "Herstellen"), this);
    save_ = barButton(QStringLiteral("bookmark_add"), QStringLiteral("presetSave"),
                      s.pick("Save preset", "Voorinstelling opslaan"), this);
    more_ = barButton(QStringLiteral("more_vert"), QStringLiteral("presetMore"),
                      s.pick("More preset options", "Meer opties voor voorinstellingen"), this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(field_, 1);
    row->addWidget(reset_);
    row->addWidget(save_);
    row->addWidget(more_);
    connect(reset_, &QToolButton::clicked, this, [this] { develop_.reset(); });
    connect(save_, &QToolButton::clicked, this, [this] {
        if (onSaveAs_) onSaveAs_();
    });
    connect(more_, &QToolButton::clicked, this, [this] { openMenu(); });
    connect(&develop_, &DevelopController::changed, this, &PresetBar::refresh);
    refresh();
}

void PresetBar::refresh() { reset_->setEnabled(!(develop_.settings() == DevelopSettings::neutral())); }

PresetMenu* PresetBar::openMenu() {
    if (menu_) menu_->close();
    const auto& s = currentStrings();
    auto* menu = new PresetMenu(this);
    // The actions run after this function has returned and the menu has closed, when the bar may
    // be gone too.
    QPointer<PresetBar> self = this;
    menu->addEntry(QStringLiteral("checklist"), s.pick("Manage presets", "Voorinstellingen beheren"), [self] {
        if (self) async::fireAndForget(showPresetBrowser(self, self->develop_, self->selectedPhoto_, true),
                                       "preset browser");
    });
    menu->addEntry(QStringLiteral("file_open"), s.pick("Import presets…", "Voorinstellingen importeren…"), [self] {
        if (self) async::fireAndForget(importPresets(self, self->develop_), "preset import");
    });
    menu->addEntry(QStringLiteral("save_alt"), s.pick("Export presets…", "Voorinstellingen exporteren…"), [self] {
        if (!self) return;
        std::vector<DevelopPreset> presets = self->develop_.userPresets();
        async::fireAndForget(exportPresets(self, std::move(presets)), "preset export");
    });
    const std::optional<DevelopPreset> active = develop_.activePreset();
    // Standard presets get no Delete entry, and the divider is added only along with it.
    if (active && !active->isStandard()) {
        menu->addDivider();
        // A copy, so what is deleted is the preset whose name the entry shows, even if the active
        // one has changed since.
        const DevelopPreset preset = *active;
        menu->addEntry(
            QStringLiteral("delete"), s.pick("Delete preset", "Voorinstelling verwijderen"),
            [self, preset] {
                if (self && self->onDelete_) self->onDelete_(preset);
            },
            preset.name());
    }
    menu_ = menu;
    menu->popUnder(more_);
    return menu;
}
