#include "state/preferences.h"

#include "base/work_control.h"
#include "l10n/app_localizations.h"
#include "state/preference_keys.h"
#include "state/preferences_ini.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <utility>

// ---- the typed reads --------------------------------------------------------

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
    // The file holds booleans as the texts "true" and "false".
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
    // An empty list is written as no value at all.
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

void PreferenceStore::noteUnknown(const QString& key) {
    if (!unknown_.contains(key) && !setAside_.contains(key)) unknown_.append(key);
}

std::function<StoredText()> PreferenceStore::textReader(const QString& key) const {
    StoredText stored;
    if (const std::optional<QVariant> v = value(key); v && v->isValid()) {
        // A text, or the UTF-8 bytes of one.
        if (v->typeId() == QMetaType::QString || v->typeId() == QMetaType::QByteArray) {
            stored.text = v->toString();
        } else {
            const char* kind = v->metaType().name();
            stored.unreadable = QStringLiteral("%1 holds %2 where a text belongs").arg(key, QLatin1String(kind));
        }
    }
    return [stored] { return stored; };
}

void PreferenceStore::setAsideUnreadable(QObject* context, std::function<void(const UnreadSettings&)> done) {
    if (unreadable_.isEmpty() && unknown_.isEmpty()) {
        done(UnreadSettings{});
        return;
    }
    UnreadSettings unread{std::exchange(unreadable_, {}), std::exchange(unknown_, {}), {}, {}};
    const QStringList keys = unread.keys + unread.unknown;
    // What each held as it was copied: a value changed meanwhile stays.
    QMap<QString, std::optional<QVariant>> copied;
    for (const QString& key : keys) {
        setAside_.insert(key);
        copied.insert(key, value(key));
    }
    keepCopies(keys, QStringLiteral("unread"), context,
               [this, unread, copied, done = std::move(done)](const CopyAside& copy) mutable {
                   if (copy.ok()) {
                       unread.keptIn = copy.path;
                       for (auto it = copied.begin(); it != copied.end(); ++it)
                           if (value(it.key()) == it.value()) remove(it.key());
                   } else {
                       unread.failure = copy.failure;
                   }
                   done(unread);
               });
}

// ---- reasons ------------------------------------------------------------------

QString storedFileReason(const safe_file::Outcome& outcome) {
    const AppLocalizations& s = currentStrings();
    switch (outcome.failure) {
    case safe_file::Failure::none: return {};
    case safe_file::Failure::missing: return s.pick("the file is not there", "het bestand is er niet");
    case safe_file::Failure::danglingLink:
        return s.pick("it is a link to a file that is not there", "het is een koppeling naar een bestand dat er niet is");
    case safe_file::Failure::notAFile: return s.pick("it is not a regular file", "het is geen gewoon bestand");
    case safe_file::Failure::tooLarge:
        return s.pick(QStringLiteral("it is larger than %1 MB"), QStringLiteral("het is groter dan %1 MB"))
            .arg(kStoredFileBytes >> 20);
    case safe_file::Failure::stopped: return outcome.reason();
    case safe_file::Failure::notWhole:
        return s.pick("what was written did not read back whole", "wat er werd geschreven, las niet helemaal terug");
    case safe_file::Failure::readOnly: return s.pick("the file is read-only", "het bestand is alleen-lezen");
    case safe_file::Failure::system: break;
    }
    switch (outcome.error) {
    case EROFS: return s.pick("the folder is read-only", "de map is alleen-lezen");
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return s.pick("the disk is full", "de schijf is vol");
    case EACCES:
    case EPERM: return s.pick("there is no permission to write there", "er is geen toestemming om daar te schrijven");
    default: return outcome.reason();
    }
}

namespace {

// The key whose value lives in a file of its own.
const QString presetsKey = QStringLiteral("developPresets");

// The path of a copy set aside, or the reason as an exception.
QString keptPath(const safe_file::Outcome& kept) {
    if (!kept.ok())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(kept.path, storedFileReason(kept)).toStdString());
    return kept.path;
}

// "<file> could not be read (<why>)".
QString unreadableText(const QString& file, const safe_file::Outcome& read) {
    return currentStrings()
        .pick(QStringLiteral("%1 could not be read (%2)"), QStringLiteral("%1 kon niet worden gelezen (%2)"))
        .arg(file, storedFileReason(read));
}

// Settings as a file of their own (a copy aside), as the file holds them.
// A value that lost its closing quote would run on over every line after
// it when the copy is read: such values come last.
QByteArray settingsText(const QMap<QString, QByteArray>& written, const QStringList& keys,
                        const QSet<QString>& cut = {}) {
    QMap<QString, QByteArray> whole, open;
    for (const QString& key : keys)
        if (auto it = written.constFind(key); it != written.constEnd()) (cut.contains(key) ? open : whole).insert(key, *it);
    QByteArray text = whole.isEmpty() ? QByteArray() : preferences_ini::file(whole);
    if (!open.isEmpty()) text += (text.isEmpty() ? "" : "\n") + preferences_ini::file(open);
    return text;
}

safe_file::Outcome removed(const QString& path) {
    safe_file::Outcome out;
    out.path = path;
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        out.failure = safe_file::Failure::system;
        out.error = errno;
    }
    return out;
}

}  // namespace

QString preferencesFilePath() {
    // QSettings names the file of any organisation and application without
    // opening it only when nothing is there: it is asked for a name beside
    // ours that is never a file.
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty()) organization = QStringLiteral("Unknown Organization");
    const QString application = QCoreApplication::applicationName();
    if (application.isEmpty()) {
        const QString probe =
            QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral(".kiravo-path-probe")).fileName();
        return QFileInfo(probe).absoluteDir().filePath(organization + QStringLiteral(".conf"));
    }
    const QString probe =
        QSettings(QSettings::NativeFormat, QSettings::UserScope, organization, QStringLiteral(".kiravo-path-probe"))
            .fileName();
    return QFileInfo(probe).absoluteDir().filePath(application + QStringLiteral(".conf"));
}

// ---- the preferences file ---------------------------------------------------------

// A write handed to the writer thread: what it is to write is set on the UI
// thread before, its outcome on the thread that runs it.
struct SettingsPreferenceStore::Write {
    // The preferences file is written whole from `all`.
    bool settings = false;
    QMap<QString, QByteArray> all;
    // It is copied aside as it is first (it held lines that are no settings).
    bool afresh = false;
    // It could not be read at the start: it is never replaced.
    std::optional<safe_file::Outcome> refused;
    // The presets' file: written (or removed, for none) when changed.
    bool presetsChanged = false;
    std::optional<QByteArray> presets;
    // `all` holds the earlier version's store: it goes once the presets'
    // file is written. `dropping`: it is already out of `all`.
    bool oldPresets = false;
    bool dropping = false;
    bool sweep = false;
    // What the changes up to this write were counted to.
    quint64 upTo = 0;

    bool ok = true;
    safe_file::Outcome failure;
    bool presetsWritten = false;
    bool settingsWritten = false;
    bool droppedOldPresets = false;
    QString keptIn;
    bool collected = false;

    void fail(const safe_file::Outcome& out) {
        if (ok) failure = out;
        ok = false;
    }

    // On the writer thread, or on the UI thread once the writer is idle:
    // never two at once.
    void run(const QString& file, const QString& presetsFile) {
        // The first write of a new profile makes its folder.
        if (const QString folder = QFileInfo(file).absolutePath(); !QFileInfo::exists(folder)) QDir().mkpath(folder);
        if (sweep) {
            safe_file::removeLeftovers(file);
            safe_file::removeLeftovers(presetsFile);
        }
        if (presetsChanged) {
            const safe_file::Outcome out = presets ? safe_file::write(presetsFile, *presets) : removed(presetsFile);
            presetsWritten = out.ok();
            if (!presetsWritten) fail(out);
        }
        // Only once their own file holds them.
        if (oldPresets && presetsWritten && !dropping) {
            all.remove(QStringLiteral("developPresets"));
            dropping = settings = true;
        }
        // The settings are written whatever became of the presets: a few
        // bytes may fit where megabytes did not. The write fails all the
        // same, and the presets are tried again.
        if (settings) writeSettings(file);
        droppedOldPresets = dropping && settingsWritten;
    }

    void writeSettings(const QString& file) {
        if (refused) {
            fail(*refused);
            return;
        }
        if (afresh) {
            // The copy is made (or found, when an earlier try made it) from
            // the file as it is now, which nothing has written since.
            const safe_file::Read now = safe_file::read(file, kStoredFileBytes);
            if (now.ok()) {
                const safe_file::Outcome kept = safe_file::keepAside(file, QStringLiteral("unreadable"), now.bytes);
                if (!kept.ok()) {
                    fail(kept);
                    return;
                }
                keptIn = kept.path;
            } else if (now.failure != safe_file::Failure::missing) {
                fail(now);
                return;
            }
        }
        const safe_file::Outcome out = safe_file::write(file, preferences_ini::file(all));
        settingsWritten = out.ok();
        if (!settingsWritten) fail(out);
    }
};

SettingsPreferenceStore::SettingsPreferenceStore(QObject* parent)
    : QObject(parent), writer_(std::make_unique<QThreadPool>()) {
    writer_->setObjectName(QStringLiteral("kiravo-preferences"));
    writer_->setMaxThreadCount(1);
    // Its thread is made now and kept: made at the first write, or again
    // after an idle spell, it would be made by the UI thread in the middle
    // of whatever change is written.
    startEveryThread(*writer_);
    fileName_ = preferencesFilePath();
    presetsFile_ = QFileInfo(fileName_).absoluteDir().filePath(QStringLiteral("presets.json"));

    // Read here, before any controller asks: within the bound, never
    // waiting on a FIFO. The settings take microseconds to read; an earlier
    // version's presets among them are only cut out as they are written,
    // and read on the worker that reads the presets' file.
    const safe_file::Read read = safe_file::read(fileName_, kStoredFileBytes);
    if (!read.ok() && read.failure != safe_file::Failure::missing) {
        unreadableFile_ = read;
        qWarning().noquote() << QStringLiteral("Settings file %1 is not read: %2").arg(fileName_, read.reason());
    }
    preferences_ini::File file = preferences_ini::read(read.bytes);
    written_ = std::move(file.values);
    cut_ = std::move(file.cut);
    afresh_ = file.junk > 0;
    for (auto it = written_.cbegin(); it != written_.cend(); ++it) {
        if (!isPreferenceKey(it.key())) noteUnknown(it.key());
        // A value that lost its closing quote may be cut short anywhere:
        // its default is used, and what it held is set aside. The stored
        // presets are read entry by entry instead.
        else if (cut_.contains(it.key()) && it.key() != presetsKey) noteUnreadable(it.key());
    }
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &SettingsPreferenceStore::startWrite);
}

SettingsPreferenceStore::~SettingsPreferenceStore() {
    if (!unsaved_.isEmpty() || failing_ || writesPending()) {
        // The last try: at quit nobody is left to show a message to.
        if (!flush())
            qWarning().noquote() << QStringLiteral("Settings could not be saved to %1 (%2): %3")
                                        .arg(lastFailure_.path.isEmpty() ? fileName() : lastFailure_.path,
                                             storedFileReason(lastFailure_),
                                             unsaved_.join(QStringLiteral(", ")));
    }
    // The writer's last task may still be posting its end to this object.
    writer_->waitForDone();
}

std::optional<QVariant> SettingsPreferenceStore::value(const QString& key) const {
    if (key == presetsKey) {
        if (presets_) return QVariant(QString::fromUtf8(*presets_));
        if (presetsPending_) return std::nullopt;  // removed
        // The develop controller reads them through textReader, on its
        // worker; this read is for whoever asks the store directly.
        const safe_file::Read file = safe_file::read(presetsFile_, kStoredFileBytes);
        if (file.ok()) return QVariant(QString::fromUtf8(file.bytes));
        if (file.failure != safe_file::Failure::missing) return std::nullopt;
    }
    const auto it = written_.constFind(key);
    if (it == written_.constEnd() || cut_.contains(key)) return std::nullopt;
    if (key == presetsKey) return QVariant(preferences_ini::text(*it));
    return preferences_ini::decoded(*it);
}

std::function<StoredText()> SettingsPreferenceStore::textReader(const QString& key) const {
    if (key != presetsKey) return PreferenceStore::textReader(key);
    const auto old = written_.constFind(presetsKey);
    std::optional<QByteArray> earlier;
    if (old != written_.constEnd() && !dropOldPresets_) earlier = *old;
    // The presets' file is only ever replaced whole, so a read while a
    // write of it is under way finds the old or the new text.
    return [path = presetsFile_, settingsFile = fileName_, pending = presets_, earlier] {
        StoredText stored;
        if (pending) {
            stored.text = QString::fromUtf8(*pending);
        } else {
            const safe_file::Read file = safe_file::read(path, kStoredFileBytes);
            if (file.ok()) {
                stored.text = QString::fromUtf8(file.bytes);
                stored.keepText = [path, bytes = file.bytes] {
                    return keptPath(safe_file::keepAside(path, QStringLiteral("unread"), bytes));
                };
            } else if (file.failure != safe_file::Failure::missing) {
                stored.unreadable = unreadableText(path, file);
            }
        }
        if (earlier) {
            stored.earlier = preferences_ini::text(*earlier);
            stored.keepEarlier = [settingsFile, line = *earlier] {
                const QByteArray copy = settingsText({{presetsKey, line}}, {presetsKey});
                return keptPath(safe_file::keepAside(settingsFile, presetsKey, copy));
            };
        }
        return stored;
    };
}

void SettingsPreferenceStore::keepCopies(const QStringList& keys, const QString& label, QObject* context,
                                         CopyDone done) {
    // The presets as their file holds them; without one, as the settings
    // file holds them.
    const bool presets = keys.contains(presetsKey);
    const QByteArray settings = settingsText(written_, keys, cut_);
    writer_->start([this, presets, settings, label, keys, file = fileName_, presetsFile = presetsFile_,
                    context = QPointer<QObject>(context), done = std::move(done)] {
        CopyAside copy;
        try {
            safe_file::Read stored;
            if (presets) stored = safe_file::read(presetsFile, kStoredFileBytes);
            if (presets && stored.ok()) {
                copy.path = keptPath(safe_file::keepAside(presetsFile, label, stored.bytes));
            } else if (presets && stored.failure != safe_file::Failure::missing) {
                copy.failure = unreadableText(presetsFile, stored);
            } else if (!settings.isEmpty()) {
                copy.path = keptPath(safe_file::keepAside(file, label, settings));
            }
        } catch (const std::exception& e) {
            copy.failure = QString::fromUtf8(e.what());
        }
        // The store waits for this task before it goes; the context may go
        // first.
        QMetaObject::invokeMethod(
            this, [context, done, copy] {
                if (context) done(copy);
            },
            Qt::QueuedConnection);
    });
}

QString SettingsPreferenceStore::fileProblem() const {
    if (!unreadableFile_) return {};
    return currentStrings()
        .pick(QStringLiteral("%1, so the settings start from their defaults. It is left as it is, and settings are "
                             "not saved while Kiravo runs."),
              QStringLiteral("%1, dus de instellingen beginnen bij hun standaardwaarden. Het blijft zoals het is, en "
                             "instellingen worden niet bewaard zolang Kiravo draait."))
        .arg(unreadableText(fileName_, *unreadableFile_));
}

void SettingsPreferenceStore::setValue(const QString& key, const QVariant& value) {
    if (key == presetsKey) {
        // The develop controller hands over the bytes of the list.
        presets_ = value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
        presetsPending_ = true;
    } else {
        written_.insert(key, preferences_ini::encoded(value));
        cut_.remove(key);
        settingsPending_ = true;
    }
    changed(key);
}

void SettingsPreferenceStore::remove(const QString& key) {
    if (key == presetsKey) {
        presets_.reset();
        presetsPending_ = true;
    } else {
        // Controllers clear what they may have left at every start: the
        // file is written only when that was there.
        if (!written_.contains(key)) return;
        written_.remove(key);
        cut_.remove(key);
        settingsPending_ = true;
    }
    changed(key);
}

void SettingsPreferenceStore::changed(const QString& key) {
    changedAt_.insert(key, ++changes_);
    if (!unsaved_.contains(key)) unsaved_.append(key);
    // A slider drag changes a value many times a turn: one write for all.
    flushTimer_.start();
}

std::shared_ptr<SettingsPreferenceStore::Write> SettingsPreferenceStore::takePending() {
    auto write = std::make_shared<Write>();
    write->settings = std::exchange(settingsPending_, false) || dropOldPresets_;
    write->all = written_;
    write->afresh = afresh_;
    write->refused = unreadableFile_;
    write->presetsChanged = std::exchange(presetsPending_, false);
    if (write->presetsChanged) write->presets = presets_;
    write->oldPresets = written_.contains(presetsKey);
    if (dropOldPresets_) {
        write->all.remove(presetsKey);
        write->dropping = true;
    }
    write->sweep = !std::exchange(swept_, true);
    write->upTo = changes_;
    return write;
}

void SettingsPreferenceStore::startWrite() {
    flushTimer_.stop();
    // A write under way starts the next one as it ends.
    if (writing_ || (!settingsPending_ && !presetsPending_)) return;
    auto write = takePending();
    writing_ = write;
    writer_->start([this, write, file = fileName_, presetsFile = presetsFile_] {
        write->run(file, presetsFile);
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
    // The write under way, and the copies queued before this.
    writer_->waitForDone();
    if (const std::shared_ptr<Write> write = writing_) collect(write);
    flushTimer_.stop();
    if (!settingsPending_ && !presetsPending_) return !failing_;
    const std::shared_ptr<Write> write = takePending();
    write->run(fileName_, presetsFile_);
    write->collected = true;
    writeEnded(*write);
    return write->ok;
}

void SettingsPreferenceStore::writeEnded(const Write& write) {
    if (write.presetsWritten) {
        ++presetsWrites_;
        // The file holds it now; a later change holds its own text.
        if (!presetsPending_) presets_.reset();
        if (write.oldPresets && !write.droppedOldPresets) dropOldPresets_ = true;
    }
    if (write.settingsWritten) {
        ++settingsWrites_;
        if (write.afresh) afresh_ = false;
        if (write.droppedOldPresets) {
            written_.remove(presetsKey);
            dropOldPresets_ = false;
        }
        if (!write.keptIn.isEmpty()) emit fileRepaired(write.keptIn);
    }
    // Written again with the next change; a value changed since wins.
    if (write.presetsChanged && !write.presetsWritten) presetsPending_ = true;
    if (write.settings && !write.settingsWritten) settingsPending_ = true;
    // What this write kept is kept, whatever else failed; what changed since
    // it was handed over is yet to be written.
    QStringList still;
    for (const QString& key : unsaved_) {
        const bool kept = key == presetsKey ? write.presetsWritten : write.settingsWritten;
        if (!kept || changedAt_.value(key) > write.upTo) still.append(key);
    }
    unsaved_ = still;
    if (write.ok) {
        told_.clear();
        if (failing_) {
            failing_ = false;
            emit writeRecovered();
        }
        if (settingsPending_ || presetsPending_) flushTimer_.start();
        return;
    }
    lastFailure_ = write.failure;
    // Told once an episode for each key: a slider drag fails one key many
    // times, but a preset saved after a failed look is not kept either, and
    // the person is told that too.
    QStringList fresh;
    for (const QString& key : unsaved_)
        if (!told_.contains(key)) fresh.append(key);
    failing_ = true;
    if (!fresh.isEmpty()) {
        told_ += fresh;
        emit writeFailed(fresh, storedFileReason(write.failure));
    }
}

// ---- in memory ----------------------------------------------------------------------

std::optional<QVariant> MemoryPreferenceStore::value(const QString& key) const {
    {
        const std::lock_guard<std::mutex> lock(copiesLock_);
        asked_.insert(key);
    }
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::function<StoredText()> MemoryPreferenceStore::textReader(const QString& key) const {
    std::function<StoredText()> read = PreferenceStore::textReader(key);
    const std::optional<QVariant> stored = value(key);
    return [this, read, key, stored] {
        StoredText text = read();
        if (text.text)
            text.keepText = [this, key, stored] {
                const std::lock_guard<std::mutex> locked(copiesLock_);
                copies_.insert(key, *stored);
                return QStringLiteral("memory:") + key;
            };
        return text;
    };
}

void MemoryPreferenceStore::keepCopies(const QStringList& keys, const QString& label, QObject*, CopyDone done) {
    bool any = false;
    {
        const std::lock_guard<std::mutex> locked(copiesLock_);
        for (const QString& key : keys) {
            auto it = values_.find(key);
            if (it == values_.end()) continue;
            copies_.insert(key, *it);
            any = true;
        }
    }
    done(CopyAside{any ? QStringLiteral("memory:") + label : QString(), {}});
}

QSet<QString> MemoryPreferenceStore::asked() const {
    const std::lock_guard<std::mutex> lock(copiesLock_);
    return asked_;
}

QMap<QString, QVariant> MemoryPreferenceStore::copies() const {
    const std::lock_guard<std::mutex> locked(copiesLock_);
    return copies_;
}
