/*
 * Lays a child widget over a window and disables the window's other direct children while the
 * layer is held. A layer is placed, shown and raised, then calls hold(), and only after that takes
 * the focus. On dismissal it calls letGo() while still visible, so that the focus is settled
 * before it hides. Resizes of the window, seen through an event filter, lead to the virtual
 * place(), which lays out the layer and its panel again.
 */
#include "kit/overlays.h"

#include "kit/layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

// returnFocus_ is set up before the loop below, because disabling the widget that has the focus
// makes Qt take the focus away from it.
ModalCover::ModalCover(QWidget* overlay)
    : overlay_(overlay), returnFocus_(overlay->parentWidget() ? overlay->parentWidget()->window() : nullptr),
      held_(true) {
    QWidget* window = overlay->parentWidget();
    if (!window) return;
    for (QWidget* w : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Covers already disabled (by an earlier overlay) are that one's to enable.
        if (w == overlay || w->isWindow() || w->testAttribute(Qt::WA_Disabled)) continue;
        w->setEnabled(false);
        // With a second layer over a first, the first is listed here but the page beneath, already
        // disabled, is not; releasing the second leaves that page disabled.
        covered_.emplace_back(w);
    }
}

ModalCover::~ModalCover() { release(); }

void ModalCover::release() {
    // Both letGo() and the destructor come here; the second call must not enable or focus anything
    // again.
    if (!held_) return;
    held_ = false;
    QWidget* topmost = nullptr;
    for (const auto& w : covered_) {
        if (!w) continue;
        w->setEnabled(true);
        // Qt keeps child widgets in stacking order, so the last match is the topmost one.
        if (w->isVisible() && w->focusPolicy() != Qt::NoFocus) topmost = w;
    }
    covered_.clear();
    const bool hadKeyboard = overlay_ && overlay_->isActiveWindow();
    if (returnFocus_.restore(overlay_, hadKeyboard)) return;
    // The focus goes back only from the overlay (or from nowhere): a window
    // opened on top since keeps it.
    QWidget* focused = QApplication::focusWidget();
    if (focused && !(overlay_ && (focused == overlay_ || overlay_->isAncestorOf(focused)))) return;
    if (topmost) topmost->setFocus(Qt::OtherFocusReason);
}

bool pressFocusedButton(QWidget* scope, QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    // Enter on the number pad carries KeypadModifier, so it has to pass; with Ctrl, Alt or Meta
    // the key is left to others.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return false;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (!button || !scope->isAncestorOf(button) || !button->isEnabled()) return false;
    button->click();
    return true;
}

WindowOverlay::WindowOverlay(QWidget* window) : QWidget(window), host_(window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // Drawn over the whole window: a repaint of the layer is one of all of it.
    paintNoFocusChange(this);
    host_->installEventFilter(this);
}

WindowOverlay::~WindowOverlay() = default;

void WindowOverlay::place() { setGeometry(0, 0, host_->width(), host_->height()); }

void WindowOverlay::hold() { cover_ = std::make_unique<ModalCover>(this); }

void WindowOverlay::letGo() {
    if (cover_) cover_->release();
}

void WindowOverlay::mousePressEvent(QMouseEvent* event) {
    if (!inside_) return QWidget::mousePressEvent(event);
    // The panel is a direct child, so its geometry and the click share this layer's coordinates. A
    // click that the panel's widgets ignore arrives here too, and is swallowed.
    if (!inside_->geometry().contains(event->position().toPoint())) dismiss();
}

void WindowOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    if (pressFocusedButton(this, event)) return;
    QWidget::keyPressEvent(event);
}

bool WindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

BottomSheet::BottomSheet(QWidget* host, QWidget* content, Options options)
    : WindowOverlay(host), panel_(new QFrame(this)), content_(content), options_(options) {
    setObjectName(QStringLiteral("bottomSheetBarrier"));
    setPanel(panel_);
    panel_->setObjectName(QStringLiteral("bottomSheet"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(16, 8, 16, 16);
    auto* handle = new QFrame(panel_);
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setFixedSize(32, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    content_->setParent(panel_);
    column->addWidget(content_);
    // The panel needs its content before this, since place() takes the height from its size hint.
    place();
    show();
    raise();
    hold();
    setFocus();
}

BottomSheet* BottomSheet::open(QWidget* host, QWidget* content, Options options) {
    return new BottomSheet(host->window(), content, options);
}

BottomSheet* BottomSheet::current(QWidget* host) {
    for (BottomSheet* s : host->window()->findChildren<BottomSheet*>(QString(), Qt::FindDirectChildrenOnly))
        if (s->isVisible()) return s;
    return nullptr;
}

void BottomSheet::dismiss() {
    if (!isVisible()) return;
    letGo();
    // Hidden before closed() is emitted, the sheet is no longer current() for a handler, and a
    // dismiss() from there returns at once. close() then deletes it through WA_DeleteOnClose.
    hide();
    emit closed();
    close();
}

void BottomSheet::place() {
    WindowOverlay::place();
    const QWidget* window = host();
    int width = std::min(options_.maxWidth, window->width());
    // With the default options, a 1000 by 800 window gives a width of 640 at x = 180 and a height
    // of at most 720; a panel that asks for 300 starts at y = 500.
    int maxHeight = int(window->height() * options_.maxHeightFraction);
    int height = std::min(panel_->sizeHint().height(), maxHeight);
    panel_->setGeometry((window->width() - width) / 2, window->height() - height, width, height);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * options_.barrierOpacity)));
}
