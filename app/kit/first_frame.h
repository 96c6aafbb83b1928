// Tells when a window's first frame has been painted and handed to the
// display. Start-up defers work that the window does not show until then:
// the update check opens the network once the window is complete, the
// develop program is made when a view first draws with it. The start-up
// measurement reads its times from here.
#pragma once

#include <QObject>

#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

class QWidget;

class FirstFrame : public QObject {
    Q_OBJECT
public:
    ~FirstFrame() override;
    // From now until the first frame is shown, afterFirstFrame() queues its
    // work here. Call before the window is made.
    void expect();
    // Watches `window`, which must outlive this object or be watched before
    // it is shown.
    void watch(QWidget& window);
    bool shown() const { return shown_; }
    // The first frame was shown and the work queued for after it was done
    // and painted.
    bool completed() const { return completed_; }

signals:
    void frameShown();
    void frameCompleted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void afterFirstFrame(QObject*, std::function<void()>);
    void _complete();

    QWidget* window_ = nullptr;
    bool shown_ = false;
    bool painted_ = false;
    bool completed_ = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> later_;
};

// Runs `work` once the first frame of the window being started has been
// shown, or at once when no first frame is awaited (a window rebuilt later,
// tests). Nothing runs when `context` went away meanwhile.
void afterFirstFrame(QObject* context, std::function<void()> work);

// With KIRAVO_FIRST_FRAME set, prints "first-frame <ns since the epoch>" on
// standard output once the first frame is shown, with "first-frame-cpu
// <process us> <thread us>", the CPU time used by then by all threads and by
// the UI thread; then "full-frame <ns>" once the work queued for after it has
// been painted too, and quits (unless KIRAVO_UI_BLOCKS is set: that watch
// ends the run, see ui_blocks.h).
void reportFirstFrameIfAsked(FirstFrame& first);

// With KIRAVO_STARTUP_MARKS set, prints "mark <what> <ns since the epoch>
// <process CPU us> <thread CPU us>" on standard output: a start-up timeline.
void markStartup(const char* what);

// Makes `window`'s backing store for its present size now, and has a thread
// of its own map every page of it. The first paint of a window otherwise
// touches each page of its store for the first time: at 1280 x 800 about a
// thousand page faults, some 5 ms of the UI thread before the first frame.
// Mapping a page changes nothing in it, so the paint may start at any time
// meanwhile. Call once the window has its size, before its contents are
// built; a store made again at another size (a window manager's frame that
// does not fit) just is not prepared.
void prepareBackingStore(QWidget& window);
