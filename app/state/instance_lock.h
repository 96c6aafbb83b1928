// One main application per user: two would write the same settings (the
// presets among them) key by key over each other. The first start holds a
// lock on a file beside the settings; a second finds it held.
#pragma once

#include <QString>

class InstanceLock {
public:
    enum class Outcome {
        acquired,       // this process is the one main application
        heldByAnother,  // another one runs
        unavailable,    // the lock file cannot be made or locked; see problem()
    };

    // Locks the file at `path`, creating it and its folder when missing. The
    // lock is the kernel's (flock) and goes with the process however it
    // ends, so a crashed or killed instance never blocks the next start. It
    // is not handed to child processes.
    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome outcome() const { return outcome_; }
    // Why the lock is unavailable, with the path and the system's message.
    const QString& problem() const { return problem_; }

    // Beside the settings file of this user (the application and
    // organisation names must be set).
    static QString defaultPath();

private:
    int fd_ = -1;
    Outcome outcome_ = Outcome::unavailable;
    QString problem_;
};
