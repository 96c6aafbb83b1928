// A quit asked for by a signal (SIGTERM at logout or shutdown, SIGINT from a
// terminal, SIGHUP when the terminal goes) is a quit like any other: the
// event loop ends and what follows it in start-up runs (captures held for
// an upload are kept, preferences are written). The handlers only write a
// byte into a pipe (async-signal-safe); the UI thread reads it and says so.
// Ending the loop is the owner's step: during start-up, ending event loops
// would cut short the steps that wait on one, so start-up looks at
// requested() before it enters the main loop.
#pragma once

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for SIGTERM, SIGINT and SIGHUP; without a pipe
    // (out of descriptors) the signals keep their default action.
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts the default actions back.
    ~QuitSignals() override;

    // A quit signal came (read on the UI thread).
    bool requested() const { return requested_; }

signals:
    void quitRequested(int signalNumber);

private:
    void _read();

    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
};
