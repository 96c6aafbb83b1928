// What the window manager is told and asked about the keyboard, under X11,
// where Qt's own requests fall short: Qt calls a window active from its
// last request, not from where the X server sends the keys. Elsewhere (no
// X11, or a platform other than xcb) these do nothing.
#pragma once

class QWidget;

namespace x11 {

// Whether a window manager may offer `window` the keyboard
// (WM_TAKE_FOCUS among its WM_PROTOCOLS). Qt offers it on every window,
// also on one that takes no focus (input false in its WM_HINTS), and a
// window manager looking for a window to give the keyboard to after a
// window closed (openbox) takes such a window as found: it sends it the
// offer, which Qt declines, and leaves the keyboard on a window of its own.
// Without the offer that window is passed over and the next one in line
// gets the keyboard. `window` is a top-level widget; its native window is
// made now when it has none yet, so that the offer holds from its first
// showing.
void offerKeyboard(QWidget* window, bool offer);

// Whether the X server sends the keys to `window` (or to a window inside
// it). True where that cannot be known (not X11).
bool hasKeyboard(const QWidget* window);

// Whether the keyboard lies with no client of the window manager on any
// screen: on the root, nowhere, or on a window the window manager made for
// itself. False where that cannot be known.
bool keyboardUnclaimed();

// Asks the window manager to activate `window` (_NET_ACTIVE_WINDOW) with
// the X server's time of now. Qt's own request carries the time of the last
// event Qt read (the key that closed a dialog, say), and the X server
// ignores a focus change older than the last one made: after the window
// manager of another screen moved the keyboard to a window of its own with
// a newer time, that request changes nothing, though Qt already calls the
// window active.
void askForKeyboard(const QWidget* window);

}  // namespace x11
