#include "kit/first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The first frame start-up is waiting for, if any.
FirstFrame* _awaited = nullptr;

void _printTime(const char* what) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::fputs((std::string(what) + ' ' + std::to_string(ns) + '\n').c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

FirstFrame::~FirstFrame() {
    if (_awaited == this) _awaited = nullptr;
}

void FirstFrame::expect() {
    if (!shown_) _awaited = this;
}

void FirstFrame::watch(QWidget& window) {
    window_ = &window;
    window.installEventFilter(this);
}

bool FirstFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        watched->removeEventFilter(this);
        // The backing store is flushed right after the paint event it
        // follows, so the next turn of the event loop sees the frame shown.
        QTimer::singleShot(0, this, [this] {
            shown_ = true;
            if (_awaited == this) _awaited = nullptr;
            emit frameShown();
            _complete();
        });
    }
    return false;
}

void FirstFrame::_complete() {
    auto later = std::move(later_);
    later_.clear();
    for (auto& [context, work] : later)
        if (context) work();
    // What was made is painted now rather than at the next turn, so that
    // "complete" means on the screen.
    if (!later.empty() && window_) window_->repaint();
    completed_ = true;
    emit frameCompleted();
}

void afterFirstFrame(QObject* context, std::function<void()> work) {
    if (_awaited && !_awaited->shown()) {
        _awaited->later_.emplace_back(context, std::move(work));
        return;
    }
    work();
}

void reportFirstFrameIfAsked(FirstFrame& first) {
    if (!qEnvironmentVariableIsSet("KIRAVO_FIRST_FRAME")) return;
    QObject::connect(&first, &FirstFrame::frameShown, &first, [] { _printTime("first-frame"); });
    QObject::connect(&first, &FirstFrame::frameCompleted, &first, [] {
        _printTime("full-frame");
        // The watch of the UI thread after the first frame ends the run.
        if (!qEnvironmentVariableIsSet("KIRAVO_UI_BLOCKS")) QApplication::exit(0);
    });
}
