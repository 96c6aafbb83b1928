/*
 * Carries a quit signal out of the handler and into the Qt event loop. The handler writes the
 * signal's number as one byte into a non-blocking pipe; a socket notifier on the read end calls
 * _read, which records the request and emits it.
 */
#include "state/quit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One set of handlers per process: the pipe's ends, -1 when not installed.
int _pipe[2] = {-1, -1};
constexpr int _signals[] = {SIGTERM, SIGINT, SIGHUP};

void _onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a quit; nothing more is needed.
    [[maybe_unused]] const ssize_t n = ::write(_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (_pipe[0] >= 0 || ::pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        _pipe[0] = _pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::_read);
    struct sigaction action {};
    action.sa_handler = _onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : _signals) ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    // The default actions return before the pipe closes, so no handler writes to a closed
    // descriptor.
    for (int number : _signals) std::signal(number, SIG_DFL);
    delete notifier_;
    ::close(_pipe[0]);
    ::close(_pipe[1]);
    _pipe[0] = _pipe[1] = -1;
}

void QuitSignals::_read() {
    unsigned char byte = 0;
    // Empties the pipe, so signals that came together give one emission with the last number:
    // SIGINT then SIGTERM emits 15.
    int last = 0;
    while (::read(_pipe[0], &byte, 1) == 1) last = byte;
    if (last == 0) return;
    requested_ = true;
    emit quitRequested(last);
}
