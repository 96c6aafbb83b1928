// The key-value preference store behind every controller: the preferences
// file in the app, a map in tests. Values are booleans, integers, reals,
// strings and lists of strings.
#pragma once

#include "base/safe_file.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The largest stored file that is read: a few times the largest library
// seen (12,000 presets are 13 MB of JSON, a little more as an earlier
// version's store in the preferences file). A larger one is no file the
// program wrote; it is told of and left as it is.
inline constexpr int64_t kStoredFileBytes = int64_t(64) << 20;

// The preferences file, where QSettings would keep it (QSettings::setPath
// included), found without opening it: QSettings reads its file as it is
// made, and a FIFO there would hold it for ever.
QString preferencesFilePath();

// Why a stored file could not be read or written, as a sentence part in the
// current language ("the disk is full", "it is not a regular file").
QString storedFileReason(const safe_file::Outcome& outcome);

// Settings that could not be read were set aside: their keys (and the
// stored keys the program does not keep), and the file that keeps what
// they held, or why none could be made (they then stay as they are).
struct UnreadSettings {
    QStringList keys;
    QStringList unknown;
    QString keptIn;
    QString failure;
};

// A copy of stored values set aside: its path, or why none was made. No
// path and no failure: nothing was stored, so there is nothing to keep.
struct CopyAside {
    QString path;
    QString failure;
    bool ok() const { return failure.isEmpty(); }
};
using CopyDone = std::function<void(const CopyAside&)>;

// A stored text as read on a worker (the presets: megabytes).
struct StoredText {
    // None when nothing is stored.
    std::optional<QString> text;
    // Why what is stored could not be read at all (not a file, too large);
    // it is left as it is.
    QString unreadable;
    // The same value as an earlier version kept it beside the text, which
    // may hold entries the text lacks.
    std::optional<QString> earlier;
    // Keep a copy of exactly what was read (of `text`, of `earlier`) beside
    // the preferences, on the calling thread: the copy's path. Throw
    // std::runtime_error with the reason. Empty when no copy can be made.
    std::function<QString()> keepText;
    std::function<QString()> keepEarlier;
};

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // A function that reads what value() gives for `key` as a text, on any
    // thread, any time later: for a text too big to read on the UI thread.
    // This one takes value() now; a value of another kind is unreadable.
    virtual std::function<StoredText()> textReader(const QString& key) const;
    // Copies the values stored under `keys`, exactly as stored, into one
    // file beside the preferences named after `label`, so that a value that
    // cannot be read is not lost when it is replaced. `done` is called on
    // the calling thread while `context` lives, once the copy is made or
    // has failed (at once, or later: the copy may be written off the
    // thread).
    virtual void keepCopies(const QStringList& keys, const QString& label, QObject* context, CopyDone done) = 0;
    // Why the store's own file could not be read at the start, as a
    // sentence in the current language; empty when it could.
    virtual QString fileProblem() const { return {}; }

    // The typed reads. A value that is there but is not of the kind asked
    // for (a word where a number belongs, a list where a text does) reads
    // as missing, so its default is used, and is noted as unreadable.
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;
    // A text that holds a JSON object; any other text is unreadable.
    std::optional<QString> jsonObjectText(const QString& key) const;
    // A text that names one of a choice's values, as `parse` makes it out
    // (an optional value); any other stored text is unreadable.
    template <class Parse>
    auto choice(const QString& key, Parse&& parse) const -> decltype(parse(QString())) {
        const std::optional<QString> text = string(key);
        if (!text) return std::nullopt;
        auto parsed = parse(*text);
        if (!parsed) noteUnreadable(key);
        return parsed;
    }

    // Notes a stored value that its reader could not use. Each key once.
    void noteUnreadable(const QString& key) const;
    // Noted and not yet set aside, in the order noted.
    const QStringList& unreadable() const { return unreadable_; }
    // Stored keys the program does not keep, noted as the file was read.
    const QStringList& unknown() const { return unknown_; }
    // Copies the unreadable values and the unknown keys, as stored, into
    // one file beside the preferences and then removes them, so that what
    // is now in use is what the next start reads too. `done` as for
    // keepCopies: nothing set aside when nothing was noted; without a copy
    // the values stay.
    void setAsideUnreadable(QObject* context, std::function<void(const UnreadSettings&)> done);

protected:
    void noteUnknown(const QString& key);

private:
    mutable QStringList unreadable_;
    QStringList unknown_;
    QSet<QString> setAside_;
};

// The preferences file (INI, as QSettings writes it, and readable by it),
// with the user's presets in a file of their own beside it ("presets.json",
// the stored list's JSON text): the presets run to megabytes, and the
// settings file is written whole at every change, so a capture or one
// setting's change would write them all. A library kept in the preferences
// file by an earlier version is handed to the develop controller beside the
// presets' file, which takes in what the file lacks, and leaves the
// preferences file only once the presets' file has been written since.
//
// Both files go through safe_file: read within kStoredFileBytes, written
// whole through a new file that is checked before it replaces the old one.
// Reads come from the values held here; the files are written on the
// store's own writer thread, on the next turn of the event loop after a
// change (a sync on a busy disk takes from tens to hundreds of
// milliseconds, too long for the UI thread). A failure is told once, with
// the keys that are not kept and the reason, until a write succeeds again;
// every later change tries again, and so does the store's end.
//
// A damaged preferences file is read a line at a time: a value that lost
// its closing quote costs that setting alone, which is noted as unreadable.
// Lines that are no setting are not kept: the file as it was is copied
// aside (once) before it is written again without them. A file that cannot
// be read at all (larger than the bound, no regular file, a link to
// nothing) is left as it is and never replaced: the settings start from
// their defaults and are not saved in that run.
class SettingsPreferenceStore final : public QObject, public PreferenceStore {
    Q_OBJECT
public:
    explicit SettingsPreferenceStore(QObject* parent = nullptr);
    // Writes what is still pending; a failure is a warning line, as nobody
    // is left to tell.
    ~SettingsPreferenceStore() override;

    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    // The presets' file and an earlier version's store beside it.
    std::function<StoredText()> textReader(const QString& key) const override;
    // On the writer thread, in turn with the writes: the copy holds what
    // the file held when it was made. The presets are copied as their file
    // holds them.
    void keepCopies(const QStringList& keys, const QString& label, QObject* context, CopyDone done) override;
    QString fileProblem() const override;

    // The preferences file.
    QString fileName() const { return fileName_; }
    // The presets' file beside it.
    QString presetsFileName() const { return presetsFile_; }
    // Writes what is pending now, on the calling thread, once a write under
    // way on the writer thread has ended; true when everything changed so
    // far is in the files.
    bool flush();
    // A write failed and none has succeeded since.
    bool failing() const { return failing_; }
    // A change is still to be written, or being written.
    bool writesPending() const { return writing_ || settingsPending_ || presetsPending_; }
    // Starts the pending write; tests drive it instead of the event loop.
    const QTimer& flushTimer() const { return flushTimer_; }
    // How many times each file has been written by this store.
    int presetsWrites() const { return presetsWrites_; }
    int settingsWrites() const { return settingsWrites_; }

signals:
    // The first failed write after good ones: the keys changed since the
    // last good write, and why, as a sentence part in the current language
    // ("the disk is full"). A later failed write before a good one tells
    // only the keys not told yet, and nothing when there are none.
    void writeFailed(const QStringList& keys, const QString& reason);
    // A write succeeded after writeFailed; everything is kept again.
    void writeRecovered();
    // The preferences file held lines that are no settings and was written
    // afresh without them; `keptIn` holds it as it was.
    void fileRepaired(const QString& keptIn);

private:
    struct Write;

    void changed(const QString& key);
    // Hands what is pending to the writer thread, unless a write is under way
    // (its end starts the next).
    void startWrite();
    std::shared_ptr<Write> takePending();
    // The end of a write on the writer thread, once.
    void collect(const std::shared_ptr<Write>& write);
    // On the UI thread, with the outcome of `write`.
    void writeEnded(const Write& write);

    QString fileName_;
    QString presetsFile_;
    // Every setting as the file holds it (the earlier version's presets
    // included while they are kept there), with every change since.
    QMap<QString, QByteArray> written_;
    // Settings whose stored line lost its closing quote.
    QSet<QString> cut_;
    // Why the file could not be read at the start: it is never replaced.
    std::optional<safe_file::Outcome> unreadableFile_;
    // The presets' text while it is still to be written; else their file
    // holds it and is read when asked for.
    std::optional<QByteArray> presets_;
    bool settingsPending_ = false;
    bool presetsPending_ = false;
    // The presets' file has been written while the earlier version's store
    // was kept: that store goes with the next write of the settings.
    bool dropOldPresets_ = false;
    // The file held lines that are no settings: it is copied aside before
    // it is written again.
    bool afresh_ = false;
    // Leftovers of writes a kill cut short are removed by the first write.
    bool swept_ = false;
    QTimer flushTimer_;
    // Changed since the last good write, in the order first changed, and
    // the count of changes at each key's last change.
    QStringList unsaved_;
    QHash<QString, quint64> changedAt_;
    quint64 changes_ = 0;
    // Told through writeFailed since the last good write.
    QStringList told_;
    bool failing_ = false;
    safe_file::Outcome lastFailure_;
    int presetsWrites_ = 0;
    int settingsWrites_ = 0;
    // The write under way on the writer thread, if any.
    std::shared_ptr<Write> writing_;
    std::unique_ptr<QThreadPool> writer_;
};

class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
    void remove(const QString& key) override { values_.remove(key); }
    // value() now, with a copy into copies().
    std::function<StoredText()> textReader(const QString& key) const override;
    // Keeps the copies in memory at once, as "memory:<label>".
    void keepCopies(const QStringList& keys, const QString& label, QObject* context, CopyDone done) override;
    const QMap<QString, QVariant>& values() const { return values_; }
    // The copies made, by key (the last one of each key).
    QMap<QString, QVariant> copies() const;
    // Every key value() was asked for.
    QSet<QString> asked() const;

private:
    QMap<QString, QVariant> values_;
    mutable std::mutex copiesLock_;
    mutable QMap<QString, QVariant> copies_;
    mutable QSet<QString> asked_;
};
