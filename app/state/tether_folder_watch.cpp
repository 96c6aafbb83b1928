#include "state/tether_folder_watch.h"

#include <stdexcept>

namespace {

class _SystemFolderWatch final : public FolderWatch {
public:
    explicit _SystemFolderWatch(const QString& dir) {
        if (!watcher_.addPath(dir)) throw std::runtime_error("the folder cannot be watched");
        QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::folderChanged);
    }

private:
    QFileSystemWatcher watcher_;
};

}  // namespace

std::unique_ptr<FolderWatch> SystemFolderWatcher::watch(const QString& dir) {
    return std::make_unique<_SystemFolderWatch>(dir);
}
