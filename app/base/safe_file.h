// Reading and writing files so that nothing on the disk can hold, fool or
// cut them: the program's own files (settings, presets, copies aside, the
// LUT store, exports, caches) and the files a user picks.
//
// Reads take regular files only, never past a bound: a FIFO opens at once
// and is refused instead of waiting for a writer, a device such as /dev/zero
// is refused instead of read without end, and a file that grows while it is
// read stops at the bound.
//
// Writes never change the file in place: the bytes go into a new hidden file
// beside it (created, never opened if something is already there, never
// through a link), which is synced, read back and checked, and then renamed
// over the old one; the folder is synced last. The file is always either
// the old one or the new one whole. A link at the path is written through:
// it is resolved once, and the file it names is the one replaced, while the
// link stays. A link that names nothing, and anything at the path that is
// no regular file, is refused, never replaced.
//
// Every function runs on the calling thread and blocks on the disk: call
// them off the UI thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace safe_file {

namespace detail {
struct Pending;
}

enum class Failure {
    none,
    missing,       // nothing at the path
    danglingLink,  // a link at the path that names nothing (or only links)
    notAFile,      // a folder, FIFO, socket or device, at the path or where its link leads
    tooLarge,      // larger than the bound (also when it grew while read)
    stopped,       // the watcher of the blocks stopped the read
    system,        // the system refused: `error` is its errno
    readOnly,      // a file there that cannot be written (`error`: EACCES, EROFS …), so it is not replaced
    notWhole,      // the file written reads back other than the bytes written
};

// How a read or a write ended.
struct Outcome {
    Failure failure = Failure::none;
    int error = 0;  // the errno, for Failure::system
    // The file read or written: for a link, the file it names.
    QString path;

    bool ok() const { return failure == Failure::none; }
    // Why it failed, in English, for debug lines and logs: the system's
    // text for its errors.
    QString reason() const;
};

struct Read : Outcome {
    QByteArray bytes;
};

// Whether a link at the path is read through (the file it names, resolved
// once) or refused as Failure::notAFile.
enum class Links { follow, refuse };

// The whole content of the regular file at `path` when it holds at most
// `maxBytes` bytes. Opened O_NOFOLLOW|O_NONBLOCK after a link is resolved,
// checked to be a regular file no larger than the bound on the opened
// descriptor, and read to its end but never past the bound plus one byte.
Read read(const QString& path, int64_t maxBytes, Links links = Links::follow);

// The same, showing each block to `watch` as it arrives, with the file's
// size as opened (a hint: the file may shrink or grow). A false answer
// stops the read at once: Failure::stopped, the bytes dropped.
using Watch = std::function<bool(QByteArrayView block, int64_t fileSize)>;
Read read(const QString& path, int64_t maxBytes, const Watch& watch, Links links = Links::follow);

// The same, keeping nothing: each block goes to `watch` alone and `bytes`
// stays empty. For a file taken in as it is read, never held whole.
Read stream(const QString& path, int64_t maxBytes, const Watch& watch, Links links = Links::follow);

// Where a write to `path` goes: `path` itself when nothing or a regular
// file is there, the file a link there names (resolved once), else the
// failure (danglingLink, notAFile, system).
Outcome target(const QString& path);

// Writes `bytes` as the whole of the file at `path` (see above), in a
// folder that is there. The path of the outcome is the file written. A file that
// is there keeps its permissions, a new one gets `newMode` (the umask
// applies); one that cannot be written to (read-only, or on a read-only
// mount) is refused with that error, never replaced.
Outcome write(const QString& path, QByteArrayView bytes, unsigned newMode = 0666);

// A write whose bytes come a block at a time, never held whole. Nothing is
// in place before commit(); destroyed without it, the hidden file goes.
class Writer {
public:
    // `newMode`: the permissions of a file that is not there yet.
    explicit Writer(const QString& path, unsigned newMode = 0666);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // False once a block failed (the outcome of commit says why); the
    // blocks after a failure are dropped.
    bool add(QByteArrayView block);
    // How it stands: the failure of the blocks so far, if any.
    const Outcome& failure() const;
    // Checks and renames the bytes into place. `name` puts them under
    // another name in the same folder instead (for a file whose name is
    // known only from its bytes); a link there is refused, not followed.
    Outcome commit(const QString& name = {});

private:
    std::unique_ptr<detail::Pending> d_;
};

// Keeps `bytes` under a fresh name beside the file `of`:
// "<name>.<label>.<yyyyMMdd-HHmmss>.bak" ("-2", "-3" … when a copy of that
// second exists), written as above and named only once it reads back whole,
// never over another file. A copy beside it of the same label that already
// holds exactly these bytes is the copy, and nothing is written: one damage
// is kept once, however often it is met. The path of the outcome is the copy.
Outcome keepAside(const QString& of, const QString& label, QByteArrayView bytes);

// Removes the hidden files of writes to `of` that a kill cut short. A write
// holds a lock on its hidden file, which the system drops with the process,
// so a file whose lock can be taken is left over. Returns how many went.
int removeLeftovers(const QString& of);
// The same for every regular file in `folder` whose name `isLeftover`
// takes for the hidden file of a write (a folder of many files, such as a
// store named by content).
int removeLeftovers(const QString& folder, const std::function<bool(const QString& name)>& isLeftover);

// Where writes fail in the tests, in the order a write takes its steps.
namespace testing {
enum class Step { create, write, sync, close, check, rename, syncFolder };
// While it lives, every write fails at `step` with `error` (for `write`,
// after half the bytes went, as on a disk that filled up; for `check`, the
// hidden file loses its second half before it is read back).
class FailAt {
public:
    FailAt(Step step, int error);
    ~FailAt();
    FailAt(const FailAt&) = delete;
    FailAt& operator=(const FailAt&) = delete;
};
// While it is held, every write (and copy aside) waits just before `at`, as
// on a disk that does not answer; by default before its first step.
class Hold {
public:
    explicit Hold(Step at = Step::create);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // True once `count` writes wait there at once, false when they did not
    // within `within`.
    bool waitForWrites(int count, std::chrono::milliseconds within);
    void release();

private:
    bool held_ = true;
};
}  // namespace testing

}  // namespace safe_file
