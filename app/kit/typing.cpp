#include "kit/typing.h"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

TypingShortcuts::TypingShortcuts(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
    child_->installEventFilter(this);
    setFocusProxy(child_);
}

bool TypingShortcuts::claims(int key, Qt::KeyboardModifiers modifiers) {
    Qt::KeyboardModifiers mods = modifiers & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    bool shift = mods & Qt::ShiftModifier;
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_G:
    case Qt::Key_L: return !shift;
    case Qt::Key_R: return true;  // R and Shift+R
    default: return false;
    }
}

void TypingShortcuts::_leave() {
    if (!child_->hasFocus()) return;
    // The nearest enclosing widget that takes the focus: the home page, or
    // the page or sheet the field lies on.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (w->isWindow()) break;
    }
    child_->clearFocus();
}

bool TypingShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (watched == child_ && event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        if ((k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            // After the key: Enter commits in the field, Esc acts on the page.
            QMetaObject::invokeMethod(this, &TypingShortcuts::_leave, Qt::QueuedConnection);
        }
        if (claims(k, key->modifiers())) {
            // Accepting the override delivers the key to the field as a key
            // press instead of to any shortcut.
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
