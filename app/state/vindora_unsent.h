// The record of the uploads not yet sent, kept in a file of its own beside
// the settings, so that a start after a quit or a crash can name what the
// queue held: the queue itself ends with the run. Written on a worker
// whenever what is unsent changes, replaced whole each time (a crash leaves
// the last record or the one before, never a mix); read once at start, off
// the UI thread and bounded, and then removed.
#pragma once

#include "state/tether_text.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct UnsentUpload {
    QString path;
    QString gallery;  // the gallery's name
    bool operator==(const UnsentUpload&) const = default;
};

// "7 photos were not uploaded to Vindora when Kiravo last closed: a.jpg,
// b.jpg, c.jpg, d.jpg, e.jpg and 2 more in ~/Pictures/Kiravo/Shoot": the
// first five by name, the folder when they share one.
tether_text::Line unsentUploadsLine(const std::vector<UnsentUpload>& uploads);

class UnsentUploads {
public:
    // `path` empty: nothing is recorded, and nothing is left.
    explicit UnsentUploads(QString path);
    // What keep() was given last is written first, on this thread, once the
    // worker is done with the record: the end of the run leaves it whole.
    ~UnsentUploads();
    UnsentUploads(const UnsentUploads&) = delete;
    UnsentUploads& operator=(const UnsentUploads&) = delete;

    // "unsent-uploads.json" in the folder of the settings file.
    static QString besideSettings();
    // The largest record read, in bytes: thousands of queued photos take
    // well under 1 MB.
    static constexpr qint64 kReadCap = qint64(16) << 20;

    struct Left {
        // In queue order, under the path they had last. Captures held for
        // their upload in a run's temporary folder are left out: the tether
        // controller keeps those and names them.
        std::vector<UnsentUpload> uploads;
        // Why the record could not be read, when it could not: "it is
        // damaged".
        std::optional<tether_text::Line> problem;
    };
    // What the last run left, read on the worker before anything this run
    // records; the record is removed then. Once per run.
    QCoro::Task<Left> takeLeft();
    // Records `uploads` (none: removes the record), on the worker; a later
    // call overtakes one not yet written.
    void keep(const std::vector<UnsentUpload>& uploads);
    // Called on `context`'s thread with why the record could not be
    // written; not after this object is gone.
    void setFailureReport(QObject* context, std::function<void(const tether_text::Line& error)> report);

    // The write itself: the bytes go to a file created new beside `path`
    // (no link followed), synced and renamed over it, the folder synced.
    // A link or anything but a plain file at `path` is left alone and told.
    // Empty bytes remove the record. Why it failed, if it did.
    static std::optional<tether_text::Line> write(const QString& path, const QByteArray& bytes);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::optional<QByteArray> kept_;  // what keep() last made, on the UI thread
};
