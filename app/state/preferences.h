// The key-value preference store behind every controller: QSettings in the
// app, a map in tests. Values are booleans, integers, reals, strings and
// lists of strings.
#pragma once

#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Copies the value stored under `key`, exactly as it is stored, into a
    // file of its own beside the preferences, so that a value that cannot
    // be read is not lost when it is replaced. Returns the copy's path;
    // throws std::runtime_error with the reason when no copy could be made.
    virtual QString keepCopy(const QString& key) = 0;

    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;
};

// The preferences file (QSettings, INI). Reads come from the values held
// here; the file is written on the store's own writer thread, on the next
// turn of the event loop after a change: QSettings writes the whole file
// again and syncs it to disk twice (its lock, then the file), which with a
// large preset library or a busy disk takes from tens to hundreds of
// milliseconds, too long for the UI thread. A failure is told once, with the
// keys that are not kept, until a write succeeds again; every later change
// tries again, and so does the store's end.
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
    // The copy is "<file name>.<key>.<date>-<time>.bak" beside the file, an
    // INI file of that one key that reads back as the value did.
    QString keepCopy(const QString& key) override;

    // The preferences file.
    QString fileName() const { return fileName_; }
    // Writes what is pending now, on the calling thread, once a write under
    // way on the writer thread has ended; true when everything changed so
    // far is in the file.
    bool flush();
    // A write failed and none has succeeded since.
    bool failing() const { return failing_; }
    // A change is still to be written, or being written.
    bool writesPending() const { return writing_ || !pending_.isEmpty(); }
    // Starts the pending write; tests drive it instead of the event loop.
    const QTimer& flushTimer() const { return flushTimer_; }

signals:
    // The first failed write after good ones: the keys changed since the
    // last good write, and why, as a sentence part in the current language
    // ("the disk is full"). A later failed write before a good one tells
    // only the keys not told yet, and nothing when there are none.
    void writeFailed(const QStringList& keys, const QString& reason);
    // A write succeeded after writeFailed; everything is kept again.
    void writeRecovered();

private:
    // Per key, the value to write, or none for a removal.
    using Changes = QMap<QString, std::optional<QVariant>>;
    struct Write;

    void changed(const QString& key, std::optional<QVariant> value);
    // Hands what is pending to the writer thread, unless a write is under way
    // (its end starts the next).
    void startWrite();
    // The end of a write on the writer thread, once.
    void collect(const std::shared_ptr<Write>& write);
    // On the UI thread, with the outcome of the write of `written`.
    void writeEnded(const Changes& written, bool ok);
    QString failureReason() const;

    QString fileName_;
    QSettings::Format format_;
    // What reads see: the file as read at the start, with every change since.
    QMap<QString, QVariant> values_;
    // Changed and not yet handed to a write, or handed to one that failed.
    Changes pending_;
    QTimer flushTimer_;
    // Changed since the last good write, in the order first changed.
    QStringList unsaved_;
    // Told through writeFailed since the last good write.
    QStringList told_;
    bool failing_ = false;
    // The write under way on the writer thread, if any.
    std::shared_ptr<Write> writing_;
    std::unique_ptr<QThreadPool> writer_;
};

class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
    void remove(const QString& key) override { values_.remove(key); }
    // Keeps the copy in memory under "memory:<key>".
    QString keepCopy(const QString& key) override;
    const QMap<QString, QVariant>& values() const { return values_; }
    // The copies made, by key (the last one of each key).
    const QMap<QString, QVariant>& copies() const { return copies_; }

private:
    QMap<QString, QVariant> values_;
    QMap<QString, QVariant> copies_;
};
