// File operations of the tether controller: this run's private temporary
// folder, and what becomes of the folders of runs that ended without a quit.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tether_files {

// "kiravo-unsaved-": the prefix of every run's temporary folder.
inline constexpr const char* kTempPrefix = "kiravo-unsaved-";

// What became of captures a run held: moved into `folder` (their new
// paths), or left where they were with the first failure's text.
struct KeptCaptures {
    struct Left {
        QString folder;
        int count = 0;
        QString error;
        bool operator==(const Left&) const = default;
    };
    QString folder;
    int kept = 0;
    QStringList paths;
    std::vector<Left> left;
};

// What finishing the folders of runs that ended without a quit kept: the
// captures held for viewing only (with saving locally off), and those held
// for an upload that never ended.
struct EndedRuns {
    KeptCaptures viewed;
    KeptCaptures notUploaded;
    // Each capture that moved: where it was, where it is.
    std::vector<std::pair<QString, QString>> moved;
};

// The kernel's lock (flock) on the hidden file ".running" of a run's
// folder, held for as long as the run lives. Like the instance lock it goes
// with the process however that ends, so a later start can tell a folder of
// a run that still runs from one whose run has ended, crashed or was killed.
class RunLock {
public:
    explicit RunLock(int fd = -1) : fd_(fd) {}
    RunLock(RunLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

struct RunTempDir {
    QString path;
    RunLock lock;
    // Other runs' folders to finish (finishEndedRuns).
    QStringList ended;
};

// Makes this run's folder in base: "kiravo-unsaved-<pid>-" and six random
// characters, created new and private to the user (mode 0700) in one step,
// so that no other user of a shared folder can predict it, take it first or
// plant something there, and locks it (RunLock). It moves nothing: it lists
// this user's folders of other runs (named "kiravo-unsaved-...") to finish,
// those whose run has ended (their lock is free), those without a lock last
// modified before `olderThan`, and those of an earlier process with this
// id. A folder whose run still holds its lock is never listed. Throws
// std::runtime_error when this run's folder cannot be made.
RunTempDir createRunTempDir(const QString& base, qint64 pid, const QDateTime& olderThan);

// Finishes the folders of runs that ended, as their quit would have: a
// capture held for viewing only (markNotHeld), and a capture part the camera
// library left there, moves into `viewFolder`; every other one was held for
// an upload that never ended and moves into `notUploadedFolder`. Both are
// made when needed; moved photos get the folder's photo mode, and never
// replace a file (a free numbered name is taken). A folder whose captures
// all moved is removed; one that keeps any stays for a later start.
// Removal works relative to open folders and never follows a symbolic link.
// Blocking file work: runs off the UI thread.
void finishEndedRuns(const QStringList& folders, const QString& viewFolder, const QString& notUploadedFolder,
                     EndedRuns& result);

// A capture in a run's temporary folder that no upload holds (never wanted,
// or already uploaded) is marked, by an empty file of its name in the
// folder's hidden ".not-held" folder. A run that ends without its quit
// (a crash, kill -9) has its marked captures kept as the quit keeps them,
// in the shoot folder; a capture without a mark goes with those held for an
// upload. Failures are ignored: a mark that was never written keeps the
// photo either way.
void markNotHeld(const QString& path);
// Takes the mark away again: the capture is held (again) or is gone.
void unmarkNotHeld(const QString& path);

// Removes a run's folder when it holds no capture any more and nothing is
// being written there (no other hidden file than the marks and the lock).
// Gives whether it went.
bool removeRunTempDirIfEmpty(const QString& path);

// The longest file name, in bytes, that the file system of `dir` (or of its
// nearest folder that exists) takes, at most 255: the camera library fits
// the names of the captures in 255 bytes.
int nameLimit(const QString& dir);

// Deletes one file (never a folder); gives the failure's text on failure.
std::optional<QString> deleteFile(const QString& path);

}  // namespace tether_files
