// The key-value preference store behind every controller: QSettings in the
// app, a map in tests. Values are booleans, integers, reals, strings and
// lists of strings.
#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// Settings that could not be read and were set aside: their keys, and the
// file that keeps what they held.
struct UnreadSettings {
    QStringList keys;
    QString keptIn;
};

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // For a text too big to read on the UI thread (the presets' own file):
    // a function that reads what value() would give, on any thread, any
    // time later; none when the value is nothing, or is read as value()
    // reads it. A text that cannot be read reads as empty.
    virtual std::function<std::optional<QString>()> textReader(const QString& key) const {
        Q_UNUSED(key);
        return {};
    }
    // Copies the value stored under `key`, exactly as it is stored, into a
    // file of its own beside the preferences, so that a value that cannot
    // be read is not lost when it is replaced. Returns the copy's path;
    // throws std::runtime_error with the reason when no copy could be made.
    QString keepCopy(const QString& key) { return keepCopies({key}, key); }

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

    // Notes a stored value that its reader could not use. Each key once.
    void noteUnreadable(const QString& key) const;
    // Noted and not yet set aside, in the order noted.
    const QStringList& unreadable() const { return unreadable_; }
    // Copies the unreadable values, as stored, into one file beside the
    // preferences and removes them, so that the default now in use is what
    // the next start reads too. Nothing when none was noted; throws
    // std::runtime_error when no copy could be made (the values then stay).
    UnreadSettings setAsideUnreadable();

protected:
    // Copies the values of `keys` into one file named after `label`.
    virtual QString keepCopies(const QStringList& keys, const QString& label) = 0;

private:
    mutable QStringList unreadable_;
    QSet<QString> setAside_;
};

// The preferences file (QSettings, INI), with the user's presets in a file
// of their own beside it ("presets.json", the stored list's JSON text):
// the presets run to megabytes, and QSettings writes its whole file again at
// every change, so a capture or one setting's change would write them all.
// A library kept in the preferences file by an earlier version is moved to
// its own file at the first start, and taken out of the preferences file
// only once its own file has been written.
//
// Reads come from the values held here; the files are written on the
// store's own writer thread, on the next turn of the event loop after a
// change: QSettings syncs to disk twice (its lock, then the file), which on
// a busy disk takes from tens to hundreds of milliseconds, too long for the
// UI thread. A failure is told once, with the keys that are not kept and
// the system's reason, until a write succeeds again; every later change
// tries again, and so does the store's end.
//
// A damaged preferences file is read as far as it goes: QSettings first,
// then, line by line, the values it could not make out (one lost backslash
// before a quote makes it take the rest of the file as one value). Where
// QSettings cannot take the file back (a line that is no setting), the file
// as it was is copied aside and written afresh with every setting read.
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
    // The presets' file, while it holds what they are.
    std::function<std::optional<QString>()> textReader(const QString& key) const override;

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
    bool writesPending() const { return writing_ || !pending_.isEmpty() || presetsPending_; }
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
    // The preferences file could not be read whole (text that is no
    // setting, a value that took the lines after it in) and was written
    // afresh; `keptIn` holds it as it was.
    void fileRepaired(const QString& keptIn);

protected:
    // The copy is "<file name>.<label>.<date>-<time>.bak" beside the file,
    // an INI file of those keys that reads back as the values did.
    QString keepCopies(const QStringList& keys, const QString& label) override;

private:
    // Per key, the value to write, or none for a removal.
    using Changes = QMap<QString, std::optional<QVariant>>;
    struct Write;

    void changed(const QString& key, std::optional<QVariant> value);
    // Hands what is pending to the writer thread, unless a write is under way
    // (its end starts the next).
    void startWrite();
    std::shared_ptr<Write> takePending();
    // The end of a write on the writer thread, once.
    void collect(const std::shared_ptr<Write>& write);
    // On the UI thread, with the outcome of `write`.
    void writeEnded(const Write& write);
    QString failureReason(int error) const;

    QString fileName_;
    QString presetsFile_;
    QSettings::Format format_;
    // What reads see: the file as read at the start, with every change
    // since; the presets apart, as UTF-8.
    QMap<QString, QVariant> values_;
    // The presets' text while it is still to be written; else their file
    // holds it and is read when asked for.
    std::optional<QByteArray> presets_;
    // Why the presets' file, which is there, could not be read.
    mutable QString presetsError_;
    // Changed and not yet handed to a write, or handed to one that failed.
    Changes pending_;
    bool presetsPending_ = false;
    // The presets are still in the preferences file too: taken out once
    // their own file is written.
    bool oldPresetsKey_ = false;
    // The preferences file could not be read whole: the next write writes
    // it afresh.
    bool afresh_ = false;
    QTimer flushTimer_;
    // Changed since the last good write, in the order first changed.
    QStringList unsaved_;
    // Told through writeFailed since the last good write.
    QStringList told_;
    bool failing_ = false;
    int lastError_ = 0;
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
    const QMap<QString, QVariant>& values() const { return values_; }
    // The copies made, by key (the last one of each key).
    const QMap<QString, QVariant>& copies() const { return copies_; }

protected:
    // Keeps the copies in memory, as "memory:<label>".
    QString keepCopies(const QStringList& keys, const QString& label) override;

private:
    QMap<QString, QVariant> values_;
    QMap<QString, QVariant> copies_;
};
