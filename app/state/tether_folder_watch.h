// Change events of one folder (not recursive), behind a small interface so
// that tests can raise them by hand.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <memory>

class FolderWatch : public QObject {
    Q_OBJECT
signals:
    // Something in the folder changed: a file was added, removed or renamed.
    void folderChanged();
    // The watch stopped working; no more events will come.
    void failed(const QString& error);
};

class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    // Whether this platform can watch folders at all.
    virtual bool available() const = 0;
    // Starts watching an existing folder; throws std::runtime_error with the
    // reason when it cannot be watched.
    virtual std::unique_ptr<FolderWatch> watch(const QString& dir) = 0;
};

// QFileSystemWatcher (inotify on Linux). A folder that is deleted or renamed
// is watched again once a folder of its name is there again.
class SystemFolderWatcher final : public FolderWatcher {
public:
    bool available() const override { return true; }
    std::unique_ptr<FolderWatch> watch(const QString& dir) override;
};
