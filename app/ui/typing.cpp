/*
 * Wraps one child widget and gives it first claim on a few keys. Qt sends ShortcutOverride before
 * it triggers a shortcut; the filter accepts it for the keys in claims() and leaves other events
 * to the child.
 */
#include "ui/typing.h"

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

// G is claimed but Shift+G is not, R is claimed both ways, and Ctrl+R is left to the shortcuts.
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

bool TypingShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (watched == child_ && event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (claims(key->key(), key->modifiers())) {
            // Accepting the override delivers the key to the field as a key
            // press instead of to any shortcut.
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
