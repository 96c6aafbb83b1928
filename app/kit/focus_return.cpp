#include "kit/focus_return.h"

#include "kit/x11_keyboard.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {

// Gives `window` the keyboard when Qt calls it active while the X server
// sends the keys to no client, or, with `fromOthers`, also when none of our
// windows has it (then maybe from another program). A modal dialog of ours,
// when one is open, is where the keyboard goes instead.
void checkKeyboard(QWidget* window, bool fromOthers) {
    if (!window || !window->isVisible() || window->isMinimized()) return;
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* target = modal && modal->isVisible() ? modal : window;
    const bool none = !QGuiApplication::focusWindow();
    if (!none && (QApplication::activeWindow() != target || x11::hasKeyboard(target))) return;
    // Lying with no client (on a window manager's own window), the keyboard
    // is asked for with the time of now: Qt's request may be older than the
    // window manager's move, and then changes nothing.
    if (x11::keyboardUnclaimed()) {
        target->raise();
        x11::askForKeyboard(target);
    } else if (none && fromOthers) {
        target->raise();
        target->activateWindow();
    }
}

// Checks the keyboard over the next seconds. A window manager may still be
// tidying up after the window that went (the other screen's one, when it
// was there, sets the focus to its own screen after ours was given), so it
// is checked again for a while. Qt tells a lost focus some 400 ms late; the
// X server is asked directly, so the first checks come sooner.
void checkKeyboardLater(QWidget* window, bool fromOthers) {
    for (const int ms : {100, 250, 500, 750, 1000, 1500, 2500, 4000})
        QTimer::singleShot(ms, window, [window = QPointer<QWidget>(window), fromOthers] {
            checkKeyboard(window, fromOthers);
        });
}

}  // namespace

FocusSpot::FocusSpot(QWidget* window) : window_(window ? window->window() : nullptr) {
    if (!window_) return;
    QWidget* focused = window_->focusWidget();
    if (focused == window_) chain_.emplace_back(window_);
    for (QWidget* w = focused; w && w != window_; w = w->parentWidget()) chain_.emplace_back(w);
}

bool FocusSpot::restore(const QWidget* closing, bool activate) const {
    if (!window_ || !window_->isVisible()) return false;
    const auto inClosing = [closing](const QWidget* w) {
        return closing && w && (w == closing || closing->isAncestorOf(w));
    };
    // A window opened on top since (or a modal one that blocks this one)
    // keeps the keyboard.
    QWidget* active = QApplication::activeWindow();
    if (active && active != window_ && active->isVisible() && !inClosing(active)) return false;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != window_ && modal->isVisible() && !inClosing(modal)) return false;
    QWidget* focused = QApplication::focusWidget();
    if (activate) {
        if (!window_->isActiveWindow()) window_->activateWindow();
        // Qt calls the window active before the X server sends it the keys,
        // whatever the window manager made of the request.
        checkKeyboardLater(window_, false);
    }
    // Activated again already, by the window manager: Qt has given the focus
    // back itself.
    if (focused && !inClosing(focused)) return false;
    // The widget that had the focus takes it whatever its policy (it had
    // it); an ancestor only when it takes the focus at all.
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        QWidget* w = chain_[i];
        if (!w || !w->isVisible() || !w->isEnabled() || inClosing(w)) continue;
        if (i > 0 && w->focusPolicy() == Qt::NoFocus) continue;
        w->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

namespace {

// The child of `parent` of type T. Not findChild: without Q_OBJECT of
// their own, these helpers would match any child at all.
template <class T>
T* helperOf(const QObject* parent) {
    for (QObject* child : parent->children())
        if (auto* helper = dynamic_cast<T*>(child)) return helper;
    return nullptr;
}

// A popup still open when a dialog that had the keyboard hides is that
// dialog's (a popup takes the keyboard while it is open), though not always
// its child: the completer of a file dialog's name field, left open after
// a typed path and Enter, has no parent. It keeps the application in popup
// mode, in which Qt takes no window activation at all, not even the window
// manager's: it goes with the dialog.
void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup) return;
    }
}

// Kept by a dialog while it is shown: where the keyboard was in the window
// it was opened over, given back once the dialog has hidden or gone away.
class DialogReturn : public QObject {
public:
    DialogReturn(QWidget* dialog, QWidget* opener) : QObject(dialog), dialog_(dialog), spot_(opener) {
        dialog->installEventFilter(this);
    }
    ~DialogReturn() override {
        if (!given_) giveBack();
    }

    // Shown again: from where the keyboard is now.
    void reopened(QWidget* opener) {
        spot_ = FocusSpot(opener);
        given_ = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_.data() && event->type() == QEvent::Hide && !event->spontaneous() && !given_)
            giveBack();
        return QObject::eventFilter(watched, event);
    }

private:
    // The dialog counts as having had the keyboard when it still has it or
    // nothing has: the window system may have taken the activation away
    // before the hide reaches here.
    void giveBack() {
        given_ = true;
        QWidget* active = QApplication::activeWindow();
        const bool hadKeyboard = !active || active == dialog_.data();
        if (hadKeyboard) closePopups();
        if (!spot_.window()) return;
        // After the hide has settled: a dialog that closes together with the
        // one it was opened over (a picker closed by the dialog it opened)
        // leaves the keyboard to the window beneath both.
        QTimer::singleShot(0, spot_.window(), [spot = spot_, closing = dialog_, hadKeyboard] {
            spot.restore(closing, hadKeyboard);
        });
    }

    // Taken while the dialog lives: it may be going away when this one is.
    QPointer<QWidget> dialog_;
    FocusSpot spot_;
    bool given_ = false;
};

class DialogWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && qobject_cast<QDialog*>(w)) shown(w);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void shown(QWidget* dialog) {
        QWidget* parent = dialog->parentWidget();
        QWidget* opener = parent ? parent->window() : QApplication::activeWindow();
        if (opener == dialog) opener = nullptr;
        if (auto* known = helperOf<DialogReturn>(dialog))
            known->reopened(opener);
        else
            new DialogReturn(dialog, opener);
    }
};

}  // namespace

void returnFocusFromDialogs(QApplication& app) {
    if (helperOf<DialogWatch>(&app)) return;
    app.installEventFilter(new DialogWatch(&app));
}

void bringToFront(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    // Asked of the window manager (_NET_ACTIVE_WINDOW under X11); before the
    // window is mapped again, Qt asks once it is.
    window->activateWindow();
}

void takeKeyboardBack(QWidget* window) {
    if (!window) return;
    checkKeyboard(window, true);
    checkKeyboardLater(window, true);
}
