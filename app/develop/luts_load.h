// Loading a `.cube` file the user picked, on a worker thread of its own so
// that the window answers while a large file (a 256-point cube is 240 MiB of
// text) is read and parsed, and the load can be cancelled. The worker reads
// the file, parses it and writes it into the LUT store's folder; the store's
// cache learns of the table on the UI thread, once the load has ended
// without a cancel.
#pragma once

#include "base/safe_file.h"
#include "base/work_control.h"
#include "develop/luts.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// Between a load on its worker and the screen that waits for it; its
// progress is the share of the file read (and parsed as it was read).
using LutLoadControl = WorkControl;

// A picked file that could not be read as a whole: missing, no regular
// file, larger than a LUT may be, or a read error. `failure()` says which.
class LutFileError : public std::runtime_error {
public:
    explicit LutFileError(safe_file::Failure failure, const QString& error);
    safe_file::Failure failure() const { return failure_; }

private:
    safe_file::Failure failure_;
};

// What a load reads: the picked file, the title for a text without one, the
// largest file it reads at all, and the store's folder as the UI thread saw
// it (none: nothing is written).
struct LutFileRequest {
    QString path;
    QString fallbackTitle;
    int64_t maxBytes = 0;
    std::optional<QString> folder;
};

// Reads the request's file and keeps it as LutStore::keep does (parses it,
// writes it into the folder when there is one), a block at a time, so that
// the text is never held whole; tells its progress and stops at the
// control's cancel. A line longer than a `.cube` line may be stops the read
// there, so a one-line file is never read whole. Any thread. Throws
// LutFileError, LutFormatError (also "Line too long"), LutStorageError and
// LutCancelled.
std::pair<QString, LookTable> readLutFile(const LutFileRequest& request, LutLoadControl& control);

// What the worker runs; readLutFile unless replaced (tests hold the worker
// with it). An empty one restores readLutFile.
using LutFileReader = std::function<std::pair<QString, LookTable>(const LutFileRequest& request, LutLoadControl& control)>;
void setLutFileReader(LutFileReader reader);

class LutFileLoad : public QObject {
    Q_OBJECT
public:
    // Starts at once: a file of at most maxBytes. Created, used and
    // destroyed on the UI thread.
    LutFileLoad(QString path, QString fallbackTitle, int64_t maxBytes, QObject* parent = nullptr);
    // Cancels a load still running; the worker drops what it read.
    ~LutFileLoad() override;

    // Stops the load: nothing of it reaches the cache, and `ended` comes at
    // once; the worker stops at its next block or megabyte. A file it wrote
    // just before stays in the store's folder, unused.
    void cancel();
    bool isCancelled() const { return control_->cancelled(); }
    bool isEnded() const { return ended_; }
    double progress() const { return control_->progress(); }

    // After `ended` without a cancel: the LUT's id and table, now in the
    // store's cache. Throws what the reader threw.
    std::pair<QString, LookTable> takeResult();

signals:
    // Once: the load finished, failed, or was cancelled.
    void ended();

private:
    using Loaded = std::pair<QString, LookTable>;
    void finish();

    std::shared_ptr<LutLoadControl> control_;
    QFutureWatcher<std::shared_ptr<Loaded>> watcher_;
    std::optional<std::pair<QString, LookTable>> result_;
    std::exception_ptr failure_;
    bool ended_ = false;
};
