// Where the keyboard goes when a dialog, a file dialog or a sheet closes:
// back to the window that opened it, which is activated again, and there to
// the widget that had the focus. Qt activates no window when a dialog hides,
// and not every window manager does either. And a file dialog closed with
// Enter after a typed path leaves its name field's completer open, which
// keeps Qt from taking any activation afterwards: no key reached the
// program, not even after a click on a widget that takes no focus.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class QApplication;

// What had the keyboard in one window: its focused widget and the widgets
// that one lay in, for when it goes away before the keyboard comes back (a
// panel made anew while the dialog was open).
class FocusSpot {
public:
    // Taken from `window`'s focus widget now. A window without one, or a
    // null window, gives a spot that places no focus.
    explicit FocusSpot(QWidget* window);

    QWidget* window() const { return window_; }

    // Gives the keyboard back to the spot, unless another window of the
    // application holds it (opened on top since) or the focus has moved,
    // since, to a widget outside `closing` (the layer that closes; may be
    // null). With `activate` (the closing layer had the keyboard), the window
    // is activated when it is not, and asked for again over the next seconds
    // should the keyboard meanwhile land with no client of the window
    // manager (under X11). The focus goes to the widget, or to the
    // nearest of its ancestors still shown that takes the focus. Gives
    // whether the focus was placed.
    bool restore(const QWidget* closing, bool activate) const;

private:
    QPointer<QWidget> window_;
    // The focused widget first, then its ancestors below the window.
    std::vector<QPointer<QWidget>> chain_;
};

// From now on every dialog window the application shows (QDialog and what
// derives from it: the file dialogs, message boxes) gives the keyboard back
// to the window it was opened over once it has hidden or gone away. Called
// once, on the application. Sheets and pages laid over a window do the same
// through ModalCover.
void returnFocusFromDialogs(QApplication& app);

// Brings a main window to the front with the keyboard, unminimised, as a
// program with one instance does when it is started again.
void bringToFront(QWidget* window);

// Gives the keyboard back to `window` after a window of another process
// that had it (a preview window closed with Esc) has gone: when no window
// of this application has the keyboard and `window` is shown, it is
// activated, and asked again over the next seconds while none of ours has
// it, or while Qt calls it active but the X server sends the keys to no
// client of the window manager. A window manager focuses nothing itself when the window that went was
// on another X screen, whose window manager is another one.
void takeKeyboardBack(QWidget* window);
