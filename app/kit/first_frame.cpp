#include "kit/first_frame.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The first frame start-up is waiting for, if any.
FirstFrame* _awaited = nullptr;

long long _epochNanoseconds() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

void _printTime(const char* what) {
    std::fprintf(stdout, "%s %lld\n", what, _epochNanoseconds());
    std::fflush(stdout);
}

long long _cpuMicroseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

// The CPU time spent so far: by the whole process (every thread) and by the
// calling thread alone, in microseconds.
void _printCpu(const char* what) {
    std::fprintf(stdout, "%s %lld %lld\n", what, _cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID),
                 _cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID));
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
        markStartup("paint");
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
    QObject::connect(&first, &FirstFrame::frameShown, &first, [] {
        _printTime("first-frame");
        _printCpu("first-frame-cpu");
    });
    QObject::connect(&first, &FirstFrame::frameCompleted, &first, [] {
        _printTime("full-frame");
        // The watch of the UI thread after the first frame ends the run.
        if (!qEnvironmentVariableIsSet("KIRAVO_UI_BLOCKS")) QApplication::exit(0);
    });
}

void markStartup(const char* what) {
    static const bool asked = qEnvironmentVariableIsSet("KIRAVO_STARTUP_MARKS");
    if (!asked) return;
    std::fprintf(stdout, "mark %s %lld %lld %lld\n", what, _epochNanoseconds(), _cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID), _cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID));
    std::fflush(stdout);
}

void prepareBackingStore(QWidget& window) {
#ifdef MADV_POPULATE_WRITE
    window.winId();
    QBackingStore* store = window.backingStore();
    if (!store) return;
    store->resize(window.size());
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return;
    const auto* image = static_cast<const QImage*>(device);
    // Whole pages inside the image only: the pages at its ends may be
    // shared with other memory.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(image->constBits()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(image->constBits()) + image->sizeInBytes()) & ~(page - 1);
    if (end <= begin) return;
    try {
        // Nothing waits for it. Should the store go meanwhile, the call
        // fails on the range unmapped, or maps what is there now: either
        // way no byte changes.
        std::thread([begin, end] { (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE); })
            .detach();
    } catch (const std::system_error&) {
        // No thread: the paint maps the pages itself.
    }
#else
    Q_UNUSED(window);
#endif
}
