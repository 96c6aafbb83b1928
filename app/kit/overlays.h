// Layers laid over a window and modal while they are open: the cover that
// keeps what lies beneath from keys, clicks and focus, the overlay built
// on it, and the bottom sheet.
#pragma once

#include "kit/focus_return.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QKeyEvent;

// Makes an overlay laid over its window (a sheet, a pushed page) modal the
// way Qt's modality would a window: while the cover is held, every other
// child of the window is disabled, so no key, click or focus reaches what
// lies beneath; release() enables them again and gives the keyboard back as
// a closing dialog does (FocusSpot), or, where the window had no focus, to
// the topmost widget uncovered. Release before the overlay hides, so that Qt
// does not move the focus on by itself.
class ModalCover {
public:
    explicit ModalCover(QWidget* overlay);
    ~ModalCover();
    ModalCover(const ModalCover&) = delete;
    ModalCover& operator=(const ModalCover&) = delete;
    void release();

private:
    QPointer<QWidget> overlay_;
    FocusSpot returnFocus_;
    std::vector<QPointer<QWidget>> covered_;
    bool held_ = false;
};

// A Return or Enter pressed on a focused button presses it. Outside dialogs
// Qt leaves Return to the button's parents, and Space is the page's capture
// key, so without this no button could be pressed from the keyboard.
// Gives whether the key was used.
bool pressFocusedButton(QWidget* scope, QKeyEvent* event);

// A layer laid over the whole of its window and modal while it is open: it
// follows the window's size, Esc dismisses it and so does a click outside
// its panel (when it has one), Return presses its focused button, and from
// hold() to letGo() what lies beneath takes no keys, clicks or focus
// (ModalCover). Bottom sheets, popovers and pushed pages are such layers.
class WindowOverlay : public QWidget {
    Q_OBJECT
public slots:
    virtual void dismiss() = 0;

signals:
    void closed();

protected:
    explicit WindowOverlay(QWidget* window);
    ~WindowOverlay() override;
    QWidget* host() const { return host_; }
    // A click outside `panel` (one of this layer's children) dismisses the
    // layer; without a panel, clicks are left alone.
    void setPanel(QWidget* panel) { inside_ = panel; }
    // Lays the layer over its window; layers with a panel place it too.
    virtual void place();
    // Starts holding the keyboard: call once shown, before the focus moves in.
    void hold();
    // Gives the keyboard back: call before the layer hides, so that Qt does
    // not move the focus on by itself.
    void letGo();

    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* host_;
    QWidget* inside_ = nullptr;
    std::unique_ptr<ModalCover> cover_;
};

// A modal panel rising from the bottom edge over a dimmed barrier. It owns
// its content; closing (the barrier, Esc or close()) deletes it.
class BottomSheet : public WindowOverlay {
    Q_OBJECT
public:
    struct Options {
        int maxWidth = 640;
        double maxHeightFraction = 0.9;
        double barrierOpacity = 0.26;
    };
    static BottomSheet* open(QWidget* host, QWidget* content, Options options);
    static BottomSheet* open(QWidget* host, QWidget* content) { return open(host, content, Options{}); }
    // The sheet shown over this window, if any.
    static BottomSheet* current(QWidget* host);
    QWidget* content() const { return content_; }

public slots:
    void dismiss() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void place() override;

private:
    BottomSheet(QWidget* host, QWidget* content, Options options);
    QFrame* panel_;
    QWidget* content_;
    Options options_;
};
