// Reading a file the user picked (a preset, a bundle, a LUT). The user can
// pick anything the file system shows: a FIFO, whose open would wait for a
// writer that never comes, a device such as /dev/zero, which never ends, or
// a file that grows while it is read. Only regular files are read, and never
// more than a cap, so none of them can hold the caller or fill the memory.
#pragma once

#include <QByteArray>
#include <QString>

#include <QByteArrayView>

#include <cstdint>
#include <functional>

struct UserFile {
    enum class Failure {
        none,
        cannotOpen,  // missing, no access; `error` says why
        notAFile,    // a folder, FIFO, socket or device
        tooLarge,    // larger than the cap (also when it grew while read)
        readError,   // the read failed part way; `error` says why
        stopped,     // the watcher of the blocks stopped the read
    };

    QByteArray bytes;
    Failure failure = Failure::none;
    QString error;  // the system's reason, for cannotOpen and readError

    bool ok() const { return failure == Failure::none; }
};

// The whole content of the regular file at `path`, read on the calling
// thread, when it holds at most `maxBytes` bytes. The file is opened without
// blocking (a FIFO never waits for a writer), checked to be a regular file
// and no larger than the cap on the opened descriptor, and read to its end
// but never past the cap plus one byte.
UserFile readUserFile(const QString& path, int64_t maxBytes);

// The same, showing each block to `watch` as it arrives, with the file's
// size as opened (the size is a hint: the file may shrink or grow). A false
// answer stops the read at once: Failure::stopped, the bytes dropped. For a
// read that must be cancelled part way, or refused by what the bytes hold
// before the whole file is in memory.
using UserFileWatch = std::function<bool(QByteArrayView block, int64_t fileSize)>;
UserFile readUserFile(const QString& path, int64_t maxBytes, const UserFileWatch& watch);

// The same, keeping nothing: each block goes to `watch` alone, and `bytes`
// stays empty. For a file taken in as it is read (a LUT parsed block by
// block), which is never held whole.
UserFile streamUserFile(const QString& path, int64_t maxBytes, const UserFileWatch& watch);

// The same for a small file the program keeps for itself: a symbolic link
// at `path` is not followed (cannotOpen, "Too many levels of symbolic
// links"), so that a link planted there cannot make it read elsewhere.
UserFile readOwnFile(const QString& path, int64_t maxBytes);
