// Wraps a text field on the home page so that typing into it never triggers
// the page's single-key shortcuts: Space, Left, Right, G, L, R and Shift+R
// are claimed for the field (which still receives them as text or caret
// movement); every other key, Esc and Ctrl+R included, travels on. Enter and
// Esc also leave the field once the field and the page have had them, so the
// single keys are shortcuts again.
#pragma once

#include <QWidget>

class TypingShortcuts : public QWidget {
    Q_OBJECT
public:
    explicit TypingShortcuts(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

    // Whether the guard claims this key press.
    static bool claims(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _leave();
    QWidget* child_;
};
