// One main application per user: two would write the same settings (the
// presets among them) key by key over each other. The first start holds a
// lock on a file beside the settings; a second finds it held, and asks the
// first through its door to show its window.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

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

// The running main application's door for later starts: a local socket
// beside the lock that only this user can reach (the socket file is the
// user's alone, and every caller's user id is checked). A second start that
// finds the lock held asks through it for the window, so that a start from
// a desktop menu shows the running one instead of doing nothing visible.
class InstanceDoor : public QObject {
    Q_OBJECT
public:
    // Listens at `path`. Only the lock's holder opens the door: a socket
    // left there by a run that crashed is removed first.
    explicit InstanceDoor(const QString& path, QObject* parent = nullptr);
    ~InstanceDoor() override;
    bool isOpen() const;
    // Why the door could not be opened, with the path.
    const QString& problem() const { return problem_; }

    // Beside the lock file.
    static QString defaultPath();

    // A caller says one short line; one that says nothing (or too much)
    // within the time-out is dropped, and at most this many wait at once.
    static constexpr qsizetype kLineCap = 512;
    static constexpr std::chrono::milliseconds kLineTimeout{2000};
    static constexpr int kWaitingCap = 4;

signals:
    // A later start of this user asked for the window. `startupId` is the
    // start-up notification id its launcher gave it (DESKTOP_STARTUP_ID),
    // or empty.
    void showRequested(const QByteArray& startupId);

private:
    void _accept();
    void _read(QLocalSocket* socket);

    QLocalServer* server_;
    QString problem_;
};

// From a start that found the lock held: asks the running one, at `path`,
// to show its window, passing the launcher's start-up id (printable ASCII
// only, at most 200 bytes; anything else is left out). Gives whether the
// request was delivered within `timeout`; never throws.
QCoro::Task<bool> askRunningInstanceToShow(QString path, QByteArray startupId, std::chrono::milliseconds timeout);
