// File operations of the tether controller: this run's private temporary
// folder and moving a file under a free name without ever replacing one.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tether_files {

// "kiravo-unsaved-": the prefix of every run's temporary folder.
inline constexpr const char* kTempPrefix = "kiravo-unsaved-";

// What became of the captures of other runs' folders (or of this run's, at
// quit) that were still held for an upload: moved into `folder`, or left
// where they were with the first failure's text.
struct KeptCaptures {
    struct Left {
        QString folder;
        int count = 0;
        QString error;
        bool operator==(const Left&) const = default;
    };
    QString folder;
    int kept = 0;
    std::vector<Left> left;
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
    KeptCaptures rescued;
    RunLock lock;
};

// Makes this run's folder in base: "kiravo-unsaved-<pid>-" and six random
// characters, created new and private to the user (mode 0700) in one step,
// so that no other user of a shared folder can predict it, take it first or
// plant something there, and locks it (RunLock). Before, it removes this
// user's folders of other runs (named "kiravo-unsaved-...") whose run has
// ended (their lock is free), those without a lock last modified before
// `olderThan`, and those of an earlier process with this id. A folder whose
// run still holds its lock is never touched. A capture in such a folder that
// no marker (markNotHeld) lets go was held for an upload that never ended:
// it is moved into `keptFolder` (made when needed) under a free name, and a
// folder whose captures could not all be moved stays as it is, for a later
// start to try again. Folders of other users are left alone; removal works
// relative to open folders and never follows a symbolic link, so a link or
// a folder swapped in meanwhile cannot send it elsewhere. Throws
// std::runtime_error when this run's folder cannot be made.
RunTempDir createRunTempDir(const QString& base, qint64 pid, const QDateTime& olderThan, const QString& keptFolder);

// A capture in a run's temporary folder that no upload holds (never wanted,
// or already uploaded) is marked, by an empty file of its name in the
// folder's hidden ".not-held" folder, so that a later clean-up may delete
// it. Every capture without a mark is kept: a mark that was never written
// (a crash a moment after the save, a full disk) keeps a photo rather than
// losing one. Failures are ignored for that reason.
void markNotHeld(const QString& path);
// Takes the mark away again: the capture is held (again) or is gone.
void unmarkNotHeld(const QString& path);

// Removes a run's folder when nothing in it is held: every capture in it
// carries the mark of markNotHeld and nothing is being written there (no
// other hidden file than the marks and the lock). Gives whether it went.
bool removeRunTempDirIfUnheld(const QString& path);

// The n-th candidate for name (n >= 2): "IMG_0001 (2).CR3"; a name without
// an extension gets " (2)" appended.
QString numberedName(const QString& name, int n);

// Moves `from` into `folder` under its own file name, or the first numbered
// name that is free. Each candidate is claimed atomically (a rename that
// refuses to replace), so an existing file is never overwritten. Across file
// systems the bytes go into a hidden file in `folder` first, synced, which
// then takes the free name; the source goes only after that. Gives the new
// path, or the failure's text in `error`; on failure the source is where it
// was.
std::optional<QString> moveToFreeName(const QString& from, const QString& folder, QString& error);

// The longest file name, in bytes, that the file system of `dir` (or of its
// nearest folder that exists) takes, at most 255: the camera library fits
// the names of the captures in 255 bytes.
int nameLimit(const QString& dir);

// Deletes one file (never a folder); gives the failure's text on failure.
std::optional<QString> deleteFile(const QString& path);

}  // namespace tether_files
