#include "state/preferences.h"

#include "l10n/app_localizations.h"
#include "state/preferences_ini.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <unistd.h>

std::optional<QString> PreferenceStore::string(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    // QSettings reads an unquoted comma as a list of texts.
    if (!v->canConvert<QString>() || v->typeId() == QMetaType::QStringList ||
        v->typeId() == QMetaType::QVariantList) {
        noteUnreadable(key);
        return std::nullopt;
    }
    return v->toString();
}

std::optional<bool> PreferenceStore::boolean(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    // QSettings hands back "true"/"false" strings from its INI files.
    if (v->typeId() == QMetaType::QString) {
        QString s = v->toString();
        if (s == QLatin1String("true")) return true;
        if (s == QLatin1String("false")) return false;
    } else if (v->typeId() == QMetaType::Bool) {
        return v->toBool();
    }
    noteUnreadable(key);
    return std::nullopt;
}

std::optional<qint64> PreferenceStore::integer(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    qint64 n = v->toLongLong(&ok);
    if (!ok) noteUnreadable(key);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<double> PreferenceStore::real(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    // QVariant converts strings with the C locale, so a Dutch desktop never
    // turns the decimal point into a comma here.
    double d = v->toDouble(&ok);
    if (!ok || !std::isfinite(d)) {
        noteUnreadable(key);
        return std::nullopt;
    }
    return d;
}

std::optional<QStringList> PreferenceStore::stringList(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->typeId() == QMetaType::QStringList) return v->toStringList();
    if (v->typeId() == QMetaType::QVariantList) return v->toStringList();
    if (v->typeId() == QMetaType::QString) return QStringList{v->toString()};
    // QSettings reads an empty list back as no value at all.
    if (!v->isValid()) return QStringList{};
    noteUnreadable(key);
    return std::nullopt;
}

std::optional<QString> PreferenceStore::jsonObjectText(const QString& key) const {
    std::optional<QString> text = string(key);
    if (!text) return std::nullopt;
    if (!QJsonDocument::fromJson(text->toUtf8()).isObject()) {
        noteUnreadable(key);
        return std::nullopt;
    }
    return text;
}

void PreferenceStore::noteUnreadable(const QString& key) const {
    if (!unreadable_.contains(key) && !setAside_.contains(key)) unreadable_.append(key);
}

UnreadSettings PreferenceStore::setAsideUnreadable() {
    if (unreadable_.isEmpty()) return {};
    UnreadSettings unread{unreadable_, keepCopies(unreadable_, QStringLiteral("unread"))};
    for (const QString& key : unread.keys) {
        setAside_.insert(key);
        remove(key);
    }
    unreadable_.clear();
    return unread;
}

namespace {

using Changes = QMap<QString, std::optional<QVariant>>;

// The key whose value lives in a file of its own.
const QString presetsKey = QStringLiteral("developPresets");

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Writes `bytes` as the whole of `path`: beside it under a hidden name,
// synced, then moved into place, so the file is always either the old one
// or the new one whole. Returns 0, or the system's error.
int writeWhole(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    // The first write of a new profile makes its folder, as QSettings does.
    if (!QDir().mkpath(info.absolutePath()) && !info.absoluteDir().exists()) return errno ? errno : EIO;
    const QByteArray part = QFile::encodeName(info.absoluteDir().filePath(QLatin1Char('.') + info.fileName() +
                                                                          QStringLiteral(".part")));
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = 0;
    for (qsizetype done = 0; done < bytes.size() && !error;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR) error = errno;
        else if (n > 0) done += n;
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(part.constData(), QFile::encodeName(path).constData()) != 0) error = errno;
    if (error) {
        ::unlink(part.constData());
        return error;
    }
    // The move itself is kept once the folder is synced.
    if (const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

int removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) return errno;
    return 0;
}

// QSettings tells that a write failed, not why: the same write by hand, of
// as many bytes, beside the file, does. 0 when that write succeeds.
int whyNotWritten(const QString& file) {
    const QFileInfo info(file);
    if (info.exists() && ::access(QFile::encodeName(file).constData(), W_OK) != 0) return errno;
    const QByteArray probe(std::max<qint64>(4096, info.size()), '\n');
    const QString path = info.absoluteDir().filePath(QStringLiteral(".%1.probe").arg(info.fileName()));
    const int error = writeWhole(path, probe);
    if (!error) removeFile(path);
    return error;
}

// Applies the changes to the file and writes it. A QSettings object keeps
// the first error it met for good, so each write has an object of its own,
// whose status is that of this write alone. QSettings keeps one cache per
// file for the process, so the file is read again only when it changed.
QSettings::Status writeChanges(const QString& file, QSettings::Format format, const Changes& changes) {
    QSettings settings(file, format);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value())
            settings.setValue(it.key(), *it.value());
        else
            settings.remove(it.key());
    }
    settings.sync();
    return settings.status();
}

// A file name beside `file`, "<name>.<label>.<date>-<time>.bak", taken by
// creating it, so two copies in one second never share one; the later one
// gets "-2", "-3". Throws std::runtime_error when none can be made.
QString freshCopyName(const QString& file, const QString& label) {
    const QFileInfo info(file);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.absoluteDir().filePath(QStringLiteral("%1.%2.%3").arg(info.fileName(), label, stamp));
    for (int n = 1;; ++n) {
        const QString path = n == 1 ? base + QStringLiteral(".bak") : QStringLiteral("%1-%2.bak").arg(base).arg(n);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST || n == 100)
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, systemText(errno)).toStdString());
    }
}

// The file as it is, copied aside before it is written afresh. Returns the
// copy, or throws std::runtime_error with the reason.
QString copyAside(const QString& file) {
    QFile original(file);
    if (!original.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(file, original.errorString()).toStdString());
    const QString path = freshCopyName(file, QStringLiteral("unreadable"));
    if (const int error = writeWhole(path, original.readAll())) {
        removeFile(path);
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, systemText(error)).toStdString());
    }
    return path;
}

// Writes every setting into a new file that then takes the place of
// `file`: what QSettings cannot take back is not in it. Returns 0, or the
// system's error.
int writeAfresh(const QString& file, QSettings::Format format, const QMap<QString, QVariant>& all) {
    const QString fresh = file + QStringLiteral(".new");
    removeFile(fresh);
    {
        QSettings settings(fresh, format);
        settings.clear();
        for (auto it = all.begin(); it != all.end(); ++it) settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            const int error = whyNotWritten(fresh);
            removeFile(fresh);
            return error ? error : EIO;
        }
    }
    // With no setting at all QSettings writes no file.
    if (!QFileInfo::exists(fresh)) return writeWhole(file, QByteArray());
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(file).constData()) != 0) {
        const int error = errno;
        removeFile(fresh);
        return error;
    }
    return 0;
}

}  // namespace

// A write handed to the writer thread. What it is to write is set on the UI
// thread before; its outcome is set there, under the lock, with `done`.
struct SettingsPreferenceStore::Write {
    Changes changes;
    // The presets' file: written (or removed, for none) when changed.
    bool presetsChanged = false;
    std::optional<QByteArray> presets;
    // The presets are taken out of the preferences file, once their own
    // file is there.
    bool dropOldPresets = false;
    // The preferences file is written afresh from `all`.
    bool afresh = false;
    QMap<QString, QVariant> all;

    // The standard library's, whose waits ThreadSanitizer sees (the
    // toolkit's wait condition waits inside the toolkit's own library).
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool ok = false;
    int error = 0;
    bool presetsWritten = false;
    bool settingsWritten = false;
    // The earlier version's store was among what was written.
    bool droppedOldPresets = false;
    // QSettings would not write over the file: the next try writes it afresh.
    bool refused = false;
    // Where the file was copied before it was written afresh.
    QString keptIn;
    QString copyError;
    // Its end has been dealt with.
    bool collected = false;

    // Runs on the writer thread, or on the UI thread once the writer is
    // idle: never two at once.
    void run(const QString& file, const QString& presetsFile, QSettings::Format format) {
        int presetsError = 0;
        if (presetsChanged) {
            presetsError = presets ? writeWhole(presetsFile, *presets) : removeFile(presetsFile);
            presetsWritten = presetsError == 0;
        }
        // The settings are written whatever became of the presets: a few
        // bytes may fit where megabytes did not. The write fails all the
        // same, and the presets are tried again.
        writeSettings(file, format);
        if (presetsError) {
            ok = false;
            error = presetsError;
        }
    }

    void writeSettings(const QString& file, QSettings::Format format) {
        Changes toWrite = changes;
        // Only once their own file holds them.
        droppedOldPresets = dropOldPresets && (!presetsChanged || presetsWritten);
        if (droppedOldPresets) toWrite.insert(presetsKey, std::nullopt);
        if (toWrite.isEmpty() && !afresh) {
            ok = true;
            return;
        }
        if (!afresh) {
            const QSettings::Status status = writeChanges(file, format, toWrite);
            if (status == QSettings::NoError) {
                ok = settingsWritten = true;
                return;
            }
            if (status != QSettings::FormatError) {
                error = whyNotWritten(file);
                return;
            }
            // QSettings would not write over a file it cannot read.
        }
        if (QFileInfo::exists(file)) {
            try {
                keptIn = copyAside(file);
            } catch (const std::exception& e) {
                // Without a copy the file is all there is of what it held.
                refused = true;
                copyError = QString::fromUtf8(e.what());
                error = whyNotWritten(file);
                return;
            }
        }
        error = writeAfresh(file, format, all);
        ok = settingsWritten = error == 0;
    }
};

namespace {

// The presets' own file as text; none when it is not there. One that cannot
// be read reads as an empty text, with why in `error`.
std::optional<QString> readPresetsFile(const QString& path, QString& error) {
    if (!QFileInfo::exists(path)) return std::nullopt;
    QFile own(path);
    QByteArray text;
    if (own.open(QIODevice::ReadOnly)) text = own.readAll();
    if (own.error() != QFileDevice::NoError) {
        error = QStringLiteral("Cannot read %1: %2").arg(path, own.errorString());
        return QString();
    }
    error.clear();
    return QString::fromUtf8(text);
}

}  // namespace

SettingsPreferenceStore::SettingsPreferenceStore(QObject* parent)
    : QObject(parent), writer_(std::make_unique<QThreadPool>()) {
    writer_->setObjectName(QStringLiteral("kiravo-preferences"));
    writer_->setMaxThreadCount(1);
    const QSettings settings;
    fileName_ = settings.fileName();
    format_ = settings.format();
    presetsFile_ = QFileInfo(fileName_).absoluteDir().filePath(QStringLiteral("presets.json"));
    // A write killed just as it began leaves QSettings' lock file without
    // the writer's details, and QSettings waits 30 s for such a lock at the
    // first write of the next run. A lock that no process holds and that is
    // older than any writer needs to fill in its details is a leftover;
    // QLockFile removes it here. Only a lock that is there is tried: taking
    // one writes and syncs it, which on a busy disk held up the UI thread at
    // every start.
    const QString lockName = fileName_ + QStringLiteral(".lock");
    if (QFileInfo::exists(lockName)) {
        QLockFile leftOver(lockName);
        leftOver.setStaleLockTime(std::chrono::seconds(1));
        if (leftOver.tryLock(std::chrono::milliseconds(0))) leftOver.unlock();
    }
    for (const QString& key : settings.allKeys())
        if (key != presetsKey) values_.insert(key, settings.value(key));
    if (settings.status() == QSettings::FormatError) afresh_ = true;

    // The file's own lines, for what QSettings could not read. A value that
    // QSettings took the following lines into leaves their keys out.
    QFile file(fileName_);
    ini_lines::Lines lines;
    if (file.open(QIODevice::ReadOnly)) lines = ini_lines::read(file.readAll());
    file.close();
    if (lines.junk) afresh_ = true;
    for (auto it = lines.values.constBegin(); it != lines.values.constEnd(); ++it) {
        if (it.key() == presetsKey || values_.contains(it.key()) || it.value().startsWith('@')) continue;
        values_.insert(it.key(), ini_lines::text(it.value()));
        afresh_ = true;
    }

    // The presets: their own file, else the preferences file of an earlier
    // version, read from its line: the stored list is one long line of
    // escaped quotes, where a lost backslash is most likely to hit.
    const auto old = lines.values.constFind(presetsKey);
    oldPresetsKey_ = old != lines.values.constEnd();
    if (QFileInfo::exists(presetsFile_)) {
        // Read when asked for: the list is read once at the start, and
        // holding its text would double what the presets take. Beside an
        // earlier version's store, which the first write lets go once their
        // own file holds them, it is read now: a file that cannot be read
        // keeps that store, however soon the write comes.
        if (oldPresetsKey_) (void)readPresetsFile(presetsFile_, presetsError_);
    } else if (oldPresetsKey_) {
        presets_ = ini_lines::text(*old).toUtf8();
        presetsPending_ = true;
        unsaved_.append(presetsKey);
    }
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &SettingsPreferenceStore::startWrite);
    // The move to their own file is written at once.
    if (presetsPending_ || oldPresetsKey_) flushTimer_.start();
}

SettingsPreferenceStore::~SettingsPreferenceStore() {
    if (!unsaved_.isEmpty() || failing_ || writing_ || oldPresetsKey_) {
        // The last try: at quit nobody is left to show a message to.
        if (!flush())
            qWarning().noquote() << QStringLiteral("Settings could not be saved to %1 (%2): %3")
                                        .arg(fileName(), failureReason(lastError_), unsaved_.join(QStringLiteral(", ")));
    }
    // The writer's last task may still be posting its end to this object.
    writer_->waitForDone();
}

std::optional<QVariant> SettingsPreferenceStore::value(const QString& key) const {
    if (key == presetsKey) {
        if (presets_) return QVariant(QString::fromUtf8(*presets_));
        if (presetsPending_) return std::nullopt;  // removed
        // A file that cannot be read reads as no list, and is kept as it is:
        // no copy of it can be made (keepCopies refuses).
        std::optional<QString> text = readPresetsFile(presetsFile_, presetsError_);
        if (!text) return std::nullopt;
        return QVariant(std::move(*text));
    }
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

std::function<std::optional<QString>()> SettingsPreferenceStore::textReader(const QString& key) const {
    // Held here, or changed and not yet written: value() has it at once.
    // With an earlier version's store still in the preferences file, value()
    // reads the file, so that one it cannot read keeps that store.
    if (key != presetsKey || presets_ || presetsPending_ || oldPresetsKey_ || !QFileInfo::exists(presetsFile_))
        return {};
    // The file is only ever replaced whole, so a read while a write of it
    // is under way finds the old or the new text.
    return [path = presetsFile_] {
        QString error;
        return readPresetsFile(path, error);
    };
}

void SettingsPreferenceStore::setValue(const QString& key, const QVariant& value) {
    if (key == presetsKey) {
        presets_ = value.toString().toUtf8();
        changed(key, std::nullopt);
        return;
    }
    values_.insert(key, value);
    changed(key, value);
}

void SettingsPreferenceStore::remove(const QString& key) {
    if (key == presetsKey) presets_.reset();
    else values_.remove(key);
    changed(key, std::nullopt);
}

void SettingsPreferenceStore::changed(const QString& key, std::optional<QVariant> value) {
    if (key == presetsKey) {
        presetsPending_ = true;
        presetsError_.clear();
    } else {
        pending_.insert(key, std::move(value));
    }
    if (!unsaved_.contains(key)) unsaved_.append(key);
    // A slider drag changes a value many times a turn: one write for all.
    flushTimer_.start();
}

std::shared_ptr<SettingsPreferenceStore::Write> SettingsPreferenceStore::takePending() {
    auto write = std::make_shared<Write>();
    write->changes = std::exchange(pending_, {});
    write->presetsChanged = std::exchange(presetsPending_, false);
    if (write->presetsChanged) write->presets = presets_;
    // Only once the presets' own file holds them.
    write->dropOldPresets = oldPresetsKey_ && presetsError_.isEmpty();
    write->afresh = afresh_;
    write->all = values_;
    return write;
}

void SettingsPreferenceStore::startWrite() {
    flushTimer_.stop();
    // A write under way starts the next one as it ends.
    if (writing_ || (pending_.isEmpty() && !presetsPending_ && !oldPresetsKey_)) return;
    auto write = takePending();
    writing_ = write;
    writer_->start([this, write, file = fileName_, presetsFile = presetsFile_, format = format_] {
        write->run(file, presetsFile, format);
        {
            const std::lock_guard locked(write->lock);
            write->done = true;
        }
        write->ended.notify_all();
        // The store waits for this task before it goes.
        QMetaObject::invokeMethod(this, [this, write] { collect(write); }, Qt::QueuedConnection);
    });
}

void SettingsPreferenceStore::collect(const std::shared_ptr<Write>& write) {
    if (write->collected) return;
    write->collected = true;
    if (writing_ == write) writing_.reset();
    writeEnded(*write);
}

bool SettingsPreferenceStore::flush() {
    if (const std::shared_ptr<Write> write = writing_) {
        {
            std::unique_lock locked(write->lock);
            write->ended.wait(locked, [&] { return write->done; });
        }
        collect(write);
    }
    flushTimer_.stop();
    if (pending_.isEmpty() && !presetsPending_ && !oldPresetsKey_) return !failing_;
    const std::shared_ptr<Write> write = takePending();
    write->run(fileName_, presetsFile_, format_);
    write->collected = true;
    writeEnded(*write);
    return write->ok;
}

void SettingsPreferenceStore::writeEnded(const Write& write) {
    if (write.presetsWritten) {
        ++presetsWrites_;
        // The file holds it now; a later change holds its own text.
        if (!presetsPending_) presets_.reset();
    }
    if (write.settingsWritten) {
        ++settingsWrites_;
        if (write.droppedOldPresets) oldPresetsKey_ = false;
        if (write.afresh || !write.keptIn.isEmpty()) afresh_ = false;
    }
    if (!write.keptIn.isEmpty()) emit fileRepaired(write.keptIn);
    // Written again with the next change; a value changed since wins.
    if (!write.ok && write.presetsChanged && !write.presetsWritten) presetsPending_ = true;
    if (!write.ok && !write.settingsWritten)
        for (auto it = write.changes.begin(); it != write.changes.end(); ++it)
            if (!pending_.contains(it.key())) pending_.insert(it.key(), it.value());
    // What this write kept is kept, whatever else failed; what changed since
    // it was handed over is yet to be written.
    QStringList still;
    for (const QString& key : unsaved_)
        if (key == presetsKey ? presetsPending_ : pending_.contains(key)) still.append(key);
    unsaved_ = still;
    if (write.ok) {
        told_.clear();
        if (failing_) {
            failing_ = false;
            emit writeRecovered();
        }
        if (!pending_.isEmpty() || presetsPending_) flushTimer_.start();
        return;
    }
    if (write.refused) afresh_ = true;
    lastError_ = write.error;
    // Told once an episode for each key: a slider drag fails one key many
    // times, but a preset saved after a failed look is not kept either, and
    // the person is told that too.
    QStringList fresh;
    for (const QString& key : unsaved_)
        if (!told_.contains(key)) fresh.append(key);
    failing_ = true;
    if (!fresh.isEmpty()) {
        told_ += fresh;
        emit writeFailed(fresh, failureReason(write.error));
    }
}

QString SettingsPreferenceStore::failureReason(int error) const {
    const AppLocalizations& s = currentStrings();
    switch (error) {
    case EROFS: return s.pick("the folder is read-only", "de map is alleen-lezen");
    case ENOSPC:
    case EDQUOT: return s.pick("the disk is full", "de schijf is vol");
    case EACCES:
    case EPERM: return s.pick("there is no permission to write there", "er is geen toestemming om daar te schrijven");
    case 0: break;
    default: return systemText(error);
    }
    // The write by hand succeeded where QSettings' failed: what the folder
    // looks like now is all there is to go by.
    const QFileInfo file(fileName());
    QString folder = file.absolutePath();
    // The folder may not exist yet: its volume is that of the nearest parent.
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.isReadOnly()) return s.pick("the folder is read-only", "de map is alleen-lezen");
    if (volume.isValid() && volume.bytesAvailable() < std::max<qint64>(64 * 1024, 2 * file.size()))
        return s.pick("the disk is full", "de schijf is vol");
    return s.pick("the file could not be written", "het bestand kon niet worden geschreven");
}

QString SettingsPreferenceStore::keepCopies(const QStringList& keys, const QString& label) {
    QMap<QString, QVariant> stored;
    for (const QString& key : keys)
        if (const std::optional<QVariant> v = value(key)) stored.insert(key, *v);
    if (keys.contains(presetsKey) && !presetsError_.isEmpty()) throw std::runtime_error(presetsError_.toStdString());
    if (stored.isEmpty())
        throw std::runtime_error(
            QStringLiteral("nothing is stored under %1").arg(keys.join(QStringLiteral(", "))).toStdString());
    const QString path = freshCopyName(fileName(), label);
    {
        QSettings copy(path, QSettings::IniFormat);
        for (auto it = stored.begin(); it != stored.end(); ++it) copy.setValue(it.key(), it.value());
        copy.sync();
        if (copy.status() == QSettings::NoError) return path;
    }
    const int error = whyNotWritten(path);
    QFile::remove(path);
    throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, failureReason(error)).toStdString());
}

std::optional<QVariant> MemoryPreferenceStore::value(const QString& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

QString MemoryPreferenceStore::keepCopies(const QStringList& keys, const QString& label) {
    bool any = false;
    for (const QString& key : keys) {
        auto it = values_.find(key);
        if (it == values_.end()) continue;
        copies_.insert(key, *it);
        any = true;
    }
    if (!any)
        throw std::runtime_error(
            QStringLiteral("nothing is stored under %1").arg(keys.join(QStringLiteral(", "))).toStdString());
    return QStringLiteral("memory:") + label;
}
