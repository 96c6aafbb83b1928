// Moving a photo into another folder without ever losing or replacing one:
// the program's one way to move the user's captures (held, kept, or chosen
// in the gallery). The photo takes its own name in the folder, or the first
// numbered one that is free, claimed by a rename that refuses to replace.
// Across file systems the bytes go into a new hidden file of the folder
// (created exclusively, no link followed), which is synced, given the
// photo's time, and read back and compared before it takes the name; the
// source goes only after that, and each folder is synced once its entry is.
// A failure leaves the source where it was and no partial copy behind.
//
// Blocking file-system work: call it off the UI thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <sys/types.h>

namespace safe_move {

// The n-th candidate for name (n >= 2): "IMG_0001 (2).CR3"; a name without
// an extension gets " (2)" appended.
QString numberedName(const QString& name, int n);

struct Options {
    // The permission bits the moved photo gets; none keeps its own.
    std::optional<mode_t> mode;
};

// The permission bits the photos of `folder` get: the folder's own without
// the execute bits (0755 gives 0644, a private 0700 gives 0600); 0644 when
// the folder cannot be read.
mode_t photoModeOf(const QString& folder);

// Moves the regular file `from` into `folder` (which must exist) under its
// own file name or the first free numbered one. Gives the new path, or the
// failure's text in `error`. A link, a folder or a special file is not
// moved.
std::optional<QString> moveToFreeName(const QString& from, const QString& folder, QString& error,
                                      const Options& options = {});

// The same for the entry `name` of the open folder `fromDir`.
std::optional<QString> moveAtToFreeName(int fromDir, const std::string& name, const QString& folder, QString& error,
                                        const Options& options = {});

// Writes a copy of the open regular file `in` into `folder` under `name` or
// the first free numbered one, as a move across file systems does, and
// leaves `in` as it is: for bytes that have no name of their own on a disk
// (a capture held in memory). Gives the new path, or the failure's text.
std::optional<QString> copyToFreeName(int in, const QString& name, const QString& folder, QString& error,
                                      const Options& options = {});

// Syncs a folder, so that a name just given or taken in it survives a power
// cut. A file system that cannot sync folders changes nothing.
void syncFolder(const QByteArray& folder);

}  // namespace safe_move
