#include "state/preferences.h"

#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <utility>
#include <unistd.h>

std::optional<QString> PreferenceStore::string(const QString& key) const {
    auto v = value(key);
    if (!v || !v->canConvert<QString>()) return std::nullopt;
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
        return std::nullopt;
    }
    if (v->typeId() != QMetaType::Bool) return std::nullopt;
    return v->toBool();
}

std::optional<qint64> PreferenceStore::integer(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    qint64 n = v->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<double> PreferenceStore::real(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    // QVariant converts strings with the C locale, so a Dutch desktop never
    // turns the decimal point into a comma here.
    double d = v->toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<QStringList> PreferenceStore::stringList(const QString& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->typeId() == QMetaType::QStringList) return v->toStringList();
    if (v->typeId() == QMetaType::QVariantList) return v->toStringList();
    if (v->typeId() == QMetaType::QString) return QStringList{v->toString()};
    return std::nullopt;
}

namespace {

using Changes = QMap<QString, std::optional<QVariant>>;

// Applies the changes to the file and writes it; true when it was written.
// Runs on the writer thread, or on the UI thread once the writer is idle:
// never two at once. A QSettings object keeps the first error it met for
// good, so each write has an object of its own, whose status is that of
// this write alone. QSettings keeps one cache per file for the process, so
// the file is read again only when another process changed it.
bool writeChanges(const QString& file, QSettings::Format format, const Changes& changes) {
    QSettings settings(file, format);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value())
            settings.setValue(it.key(), *it.value());
        else
            settings.remove(it.key());
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace

// A write handed to the writer thread. `done` and `ok` are set there, under
// the lock; the rest belongs to the UI thread.
struct SettingsPreferenceStore::Write {
    Changes changes;
    QMutex lock;
    QWaitCondition ended;
    bool done = false;
    bool ok = false;
    // Its end has been dealt with.
    bool collected = false;
};

SettingsPreferenceStore::SettingsPreferenceStore(QObject* parent)
    : QObject(parent), writer_(std::make_unique<QThreadPool>()) {
    writer_->setObjectName(QStringLiteral("kiravo-preferences"));
    writer_->setMaxThreadCount(1);
    const QSettings settings;
    fileName_ = settings.fileName();
    format_ = settings.format();
    // A write killed just as it began leaves QSettings' lock file without
    // the writer's details, and QSettings waits 30 s for such a lock at the
    // first write of the next run. A lock that no process holds and that is
    // older than any writer needs to fill in its details is a leftover;
    // QLockFile removes it here.
    QLockFile leftOver(fileName_ + QStringLiteral(".lock"));
    leftOver.setStaleLockTime(std::chrono::seconds(1));
    if (leftOver.tryLock(std::chrono::milliseconds(0))) leftOver.unlock();
    for (const QString& key : settings.allKeys()) values_.insert(key, settings.value(key));
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &SettingsPreferenceStore::startWrite);
}

SettingsPreferenceStore::~SettingsPreferenceStore() {
    if (!unsaved_.isEmpty() || failing_ || writing_) {
        // The last try: at quit nobody is left to show a message to.
        if (!flush())
            qWarning().noquote() << QStringLiteral("Settings could not be saved to %1 (%2): %3")
                                        .arg(fileName(), failureReason(), unsaved_.join(QStringLiteral(", ")));
    }
    // The writer's last task may still be posting its end to this object.
    writer_->waitForDone();
}

std::optional<QVariant> SettingsPreferenceStore::value(const QString& key) const {
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

void SettingsPreferenceStore::setValue(const QString& key, const QVariant& value) {
    values_.insert(key, value);
    changed(key, value);
}

void SettingsPreferenceStore::remove(const QString& key) {
    values_.remove(key);
    changed(key, std::nullopt);
}

void SettingsPreferenceStore::changed(const QString& key, std::optional<QVariant> value) {
    pending_.insert(key, std::move(value));
    if (!unsaved_.contains(key)) unsaved_.append(key);
    // A slider drag changes a value many times a turn: one write for all.
    flushTimer_.start();
}

void SettingsPreferenceStore::startWrite() {
    flushTimer_.stop();
    // A write under way starts the next one as it ends.
    if (writing_ || pending_.isEmpty()) return;
    auto write = std::make_shared<Write>();
    write->changes = std::exchange(pending_, {});
    writing_ = write;
    writer_->start([this, write, file = fileName_, format = format_] {
        const bool ok = writeChanges(file, format, write->changes);
        {
            const QMutexLocker locked(&write->lock);
            write->ok = ok;
            write->done = true;
        }
        write->ended.wakeAll();
        // The store waits for this task before it goes.
        QMetaObject::invokeMethod(this, [this, write] { collect(write); }, Qt::QueuedConnection);
    });
}

void SettingsPreferenceStore::collect(const std::shared_ptr<Write>& write) {
    if (write->collected) return;
    write->collected = true;
    if (writing_ == write) writing_.reset();
    writeEnded(write->changes, write->ok);
}

bool SettingsPreferenceStore::flush() {
    if (const std::shared_ptr<Write> write = writing_) {
        {
            const QMutexLocker locked(&write->lock);
            while (!write->done) write->ended.wait(&write->lock);
        }
        collect(write);
    }
    flushTimer_.stop();
    if (pending_.isEmpty()) return !failing_;
    const Changes changes = std::exchange(pending_, {});
    const bool ok = writeChanges(fileName_, format_, changes);
    writeEnded(changes, ok);
    return ok;
}

void SettingsPreferenceStore::writeEnded(const Changes& written, bool ok) {
    if (ok) {
        // What changed since this write was handed over is yet to be written.
        QStringList still;
        for (const QString& key : unsaved_)
            if (pending_.contains(key)) still.append(key);
        unsaved_ = still;
        told_.clear();
        if (failing_) {
            failing_ = false;
            emit writeRecovered();
        }
        if (!pending_.isEmpty()) flushTimer_.start();
        return;
    }
    // Written again with the next change; a value changed since wins.
    for (auto it = written.begin(); it != written.end(); ++it)
        if (!pending_.contains(it.key())) pending_.insert(it.key(), it.value());
    // Told once an episode for each key: a slider drag fails one key many
    // times, but a preset saved after a failed look is not kept either, and
    // the person is told that too.
    QStringList fresh;
    for (const QString& key : unsaved_)
        if (!told_.contains(key)) fresh.append(key);
    failing_ = true;
    if (!fresh.isEmpty()) {
        told_ += fresh;
        emit writeFailed(fresh, failureReason());
    }
}

QString SettingsPreferenceStore::failureReason() const {
    const AppLocalizations& s = currentStrings();
    const QFileInfo file(fileName());
    QString folder = file.absolutePath();
    // The folder may not exist yet: its volume is that of the nearest parent.
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    const QStorageInfo volume(folder);
    // QSettings writes the whole file again, beside the old one.
    const qint64 needed = std::max<qint64>(64 * 1024, 2 * file.size());
    if (volume.isValid() && volume.isReadOnly()) return s.pick("the folder is read-only", "de map is alleen-lezen");
    if (volume.isValid() && volume.bytesAvailable() < needed) return s.pick("the disk is full", "de schijf is vol");
    if (!QFileInfo(folder).isWritable() || (file.exists() && !file.isWritable()))
        return s.pick("there is no permission to write there", "er is geen toestemming om daar te schrijven");
    return s.pick("the file could not be written", "het bestand kon niet worden geschreven");
}

QString SettingsPreferenceStore::keepCopy(const QString& key) {
    const std::optional<QVariant> stored = value(key);
    if (!stored) throw std::runtime_error(QStringLiteral("nothing is stored under %1").arg(key).toStdString());
    const QFileInfo file(fileName());
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = file.absoluteDir().filePath(QStringLiteral("%1.%2.%3").arg(file.fileName(), key, stamp));
    // The name is taken by creating the file, so two copies in one second
    // never share one; the later one gets "-2", "-3".
    QString path;
    for (int n = 1;; ++n) {
        path = n == 1 ? base + QStringLiteral(".bak") : QStringLiteral("%1-%2.bak").arg(base).arg(n);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST || n == 100)
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2")
                                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
    }
    {
        QSettings copy(path, QSettings::IniFormat);
        copy.setValue(key, *stored);
        copy.sync();
        if (copy.status() == QSettings::NoError) return path;
    }
    QFile::remove(path);
    throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, failureReason()).toStdString());
}

std::optional<QVariant> MemoryPreferenceStore::value(const QString& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

QString MemoryPreferenceStore::keepCopy(const QString& key) {
    auto it = values_.find(key);
    if (it == values_.end())
        throw std::runtime_error(QStringLiteral("nothing is stored under %1").arg(key).toStdString());
    copies_.insert(key, *it);
    return QStringLiteral("memory:") + key;
}
