#include "state/tether_folder_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace {

// The folder a path names now, if it is one: the same folder keeps its
// identity when renamed, and one made again at that path gets another.
std::optional<std::pair<dev_t, ino_t>> _identity(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// The nearest folder above `path` that exists ("/" at the least).
QString _nearestAbove(const QString& path) {
    QString up = QFileInfo(path).absolutePath();
    while (!QFileInfo(up).isDir()) {
        const QString next = QFileInfo(up).absolutePath();
        if (next == up) break;
        up = next;
    }
    return up;
}

// Watches the folder at its path, and the nearest folder above it that
// exists. The watch of a folder follows the folder itself: renamed away it
// would go on reporting the old one, deleted it ends. The watch above tells
// when the name changes hands, so the folder made at that path next (the
// capture folder is made again at the next capture) is the one watched.
class _SystemFolderWatch final : public FolderWatch {
public:
    explicit _SystemFolderWatch(const QString& dir) : dir_(QDir::cleanPath(QDir(dir).absolutePath())) {
        identity_ = _identity(dir_);
        if (!identity_ || !folder_.addPath(dir_)) throw std::runtime_error("the folder cannot be watched");
        QObject::connect(&folder_, &QFileSystemWatcher::directoryChanged, this, [this] {
            emit folderChanged();
            if (!folder_.directories().contains(dir_)) _check();
        });
        QObject::connect(&above_, &QFileSystemWatcher::directoryChanged, this, [this] { _check(); });
        // Without it, a folder renamed away goes unnoticed; what it holds is
        // still told.
        (void)above_.addPath(_nearestAbove(dir_));
    }

private:
    bool _watchingFolder() const { return folder_.directories().contains(dir_); }

    void _check() {
        // A new watch above may miss what happened just before it began:
        // each one is followed by another look (a few at most, as each
        // watch is closer to the folder or the same).
        for (int look = 0; look < 8; ++look) {
            if (!_followFolder()) return;
            if (!_moveAbove()) return;
        }
    }

    // Watches the folder now at the path; false once the watch has failed.
    bool _followFolder() {
        const auto now = _identity(dir_);
        if (_watchingFolder() ? now == identity_ : !now && !identity_) return true;
        if (_watchingFolder()) folder_.removePath(dir_);
        identity_.reset();
        if (now) {
            if (!folder_.addPath(dir_)) {
                _stop(QStringLiteral("the folder cannot be watched again"));
                return false;
            }
            identity_ = now;
        }
        // Another folder, or none, at the path: what it holds differs.
        emit folderChanged();
        return true;
    }

    // Moves the watch above to the nearest folder that exists; true when it
    // moved.
    bool _moveAbove() {
        const QString up = _nearestAbove(dir_);
        const QStringList watched = above_.directories();
        if (watched == QStringList{up}) return false;
        if (!watched.isEmpty()) above_.removePaths(watched);
        if (!above_.addPath(up) && !_watchingFolder()) {
            _stop(QStringLiteral("the folder is gone and %1 cannot be watched").arg(up));
            return false;
        }
        return true;
    }

    void _stop(const QString& error) {
        if (const QStringList watched = above_.directories(); !watched.isEmpty()) above_.removePaths(watched);
        emit failed(error);
    }

    const QString dir_;
    std::optional<std::pair<dev_t, ino_t>> identity_;
    QFileSystemWatcher folder_;
    QFileSystemWatcher above_;
};

}  // namespace

std::unique_ptr<FolderWatch> SystemFolderWatcher::watch(const QString& dir) {
    return std::make_unique<_SystemFolderWatch>(dir);
}
