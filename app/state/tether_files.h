// File operations of the tether controller: this run's private temporary
// folder and moving a file under a free name without ever replacing one.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tether_files {

// "kiravo-unsaved-": the prefix of every run's temporary folder.
inline constexpr const char* kTempPrefix = "kiravo-unsaved-";

// Makes this run's folder in base: "kiravo-unsaved-<pid>-" and six random
// characters, created new and private to the user (mode 0700) in one step,
// so that no other user of a shared folder can predict it, take it first or
// plant something there. Before, it removes this user's folders of other
// runs (named "kiravo-unsaved-...") last modified before `olderThan`, and
// those of an earlier process with this id. Folders of other users are left
// alone; removal works relative to open folders and never follows a
// symbolic link, so a link or a folder swapped in meanwhile cannot send it
// elsewhere. Throws std::runtime_error when the folder cannot be made.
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
