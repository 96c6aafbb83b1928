// File operations of the tether controller: this run's private temporary
// folder and moving a file under a free name without ever replacing one.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tether_files {

// "kiravo-unsaved-": the prefix of every run's temporary folder.
inline constexpr const char* kTempPrefix = "kiravo-unsaved-";

// Removes other runs' temporary folders in base last modified before
// `olderThan` (symbolic links are never followed), then makes base's
// "kiravo-unsaved-<pid>" afresh, private to the user (mode 0700). Whatever
// stands at that name (an old folder, a file, a planted symbolic link) is
// removed first, the link itself and not what it points to. Throws
// std::runtime_error when the folder cannot be made.
QString createRunTempDir(const QString& base, qint64 pid, const QDateTime& olderThan);

// The n-th candidate for name (n >= 2): "IMG_0001 (2).CR3"; a name without
// an extension gets " (2)" appended.
QString numberedName(const QString& name, int n);

// Moves `from` into `folder` under its own file name, or the first numbered
// name that is free. Each candidate is claimed atomically (a rename that
// refuses to replace, or an exclusive create for the copy across file
// systems), so an existing file is never overwritten. Gives the new path,
// or the failure's text in `error`.
std::optional<QString> moveToFreeName(const QString& from, const QString& folder, QString& error);

// Deletes one file (never a folder); gives the failure's text on failure.
std::optional<QString> deleteFile(const QString& path);

}  // namespace tether_files
