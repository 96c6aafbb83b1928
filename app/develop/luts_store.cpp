// The LUT store: the folder, its files and the run's cache of parsed tables.
#include "develop/luts.h"

#include "base/heap_bytes.h"
#include "base/work_control.h"
#include "develop/luts_text.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCache>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct StoreState {
    std::optional<QString> folder;
    // Parsed tables that can be read again from their files, within the
    // budget, in bytes of what they hold.
    QCache<QString, LookTable> tables{LutStore::kCacheBudget};
    // Tables in no file: they last the run whatever the budget.
    QHash<QString, LookTable> unstored;
    // Ids whose load failed in this run, until `add` gives them a table.
    QSet<QString> missing;
    // Loads still reading or parsing, so that concurrent requests share one.
    QHash<QString, QFuture<std::optional<LookTable>>> loading;

    // A table known to this run, or none (missing, evicted or never asked).
    std::optional<LookTable> known(const QString& id) {
        if (const LookTable* hit = tables.object(id)) return *hit;
        if (const auto it = unstored.constFind(id); it != unstored.cend()) return *it;
        return std::nullopt;
    }
    // A table larger than the whole budget is not kept: it is read again
    // from its file each time.
    void keep(const QString& id, const LookTable& table, bool stored) {
        missing.remove(id);
        if (!stored) {
            tables.remove(id);
            unstored.insert(id, table);
            return;
        }
        unstored.remove(id);
        tables.insert(id, new LookTable(table), table.heapBytes() + heap::bytesOf(id) + heap::kEntryOverhead);
    }
};

StoreState& _state() {
    static StoreState state;
    return state;
}

// The app's one background worker: it reads and parses stored LUTs and
// builds atlases, one job after the other. Its jobs receive values and
// return values; they share no state.
QThreadPool& _worker() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("kiravo-luts"));
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        // When the application object goes, jobs not yet started are
        // dropped and a running one is waited for: no job may still run
        // while the process tears down its statics.
        qAddPostRoutine([] {
            _worker().clear();
            _worker().waitForDone();
        });
        return p;
    }();
    return *pool;
}

template <class T, class Fn>
QFuture<T> _onWorker(Fn job) {
    return runOnWorker<T>(_worker(), std::move(job));
}

bool _isId(const QString& id) {
    if (id.size() != 16) return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

QString _pathOf(const QString& folder, const QString& id) { return QDir(folder).filePath(id + QStringLiteral(".cube")); }

QString _errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The text of a stored LUT when it is sound: it must hash to its own name,
// which a file cut short by a crash or edited by hand does not. A missing
// file is none without a word; anything else wrong is one debug line.
std::optional<QByteArray> _readSound(const QString& folder, const QString& id) {
    const QString path = _pathOf(folder, id);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists()) qDebug().noquote() << QStringLiteral("Cannot read LUT file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qDebug().noquote() << QStringLiteral("Cannot read LUT file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (LutStore::idOf(bytes) != id) {
        qDebug().noquote() << QStringLiteral("Ignoring broken LUT file %1: its text does not match its name").arg(path);
        return std::nullopt;
    }
    return bytes;
}

// Runs on the worker. Parsed as it is read, a block at a time: a 256-point
// table's text (240 MiB) is never held beside the table.
std::optional<LookTable> _readTable(const QString& folder, const QString& id) {
    const QString path = _pathOf(folder, id);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists()) qDebug().noquote() << QStringLiteral("Cannot read LUT file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    try {
        CubeReader reader(QString(), std::size_t(std::max<qint64>(file.size(), 0)));
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 n = file.read(block.data(), block.size());
            if (n < 0) {
                qDebug().noquote() << QStringLiteral("Cannot read LUT file %1: %2").arg(path, file.errorString());
                return std::nullopt;
            }
            if (n == 0) break;
            reader.add(QByteArrayView(block.constData(), n));
        }
        LookTable table = reader.finish();
        if (reader.id() != id) {
            qDebug().noquote() << QStringLiteral("Ignoring broken LUT file %1: its text does not match its name").arg(path);
            return std::nullopt;
        }
        return table;
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Ignoring broken LUT file %1: %2").arg(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The hidden temporary files of _writeAtomically, ".<id>.<6 letters or
// digits>.part", and of a LUT still coming in, whose id is not known yet,
// ".incoming.<6 letters or digits>.part". Nothing else in the folder is
// ever taken for one.
bool _isTemporaryName(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.([0-9a-f]{16}|incoming)\\.[A-Za-z0-9]{6}\\.part$"));
    return pattern.match(name).hasMatch();
}

// Removes the temporary files that writes cut short left behind. A writer
// holds a lock on its temporary file while it writes, and the system drops
// the lock of a killed one, so a file whose lock can be taken is left over.
void _sweepTemporaries(const QString& folder) {
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    int swept = 0;
    for (const QString& name : names) {
        if (!_isTemporaryName(name)) continue;
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0) ++swept;
        ::close(fd);
    }
    if (swept > 0)
        qDebug().noquote() << QStringLiteral("Removed %1 temporary LUT file(s) left by an interrupted write in %2")
                                  .arg(swept)
                                  .arg(folder);
}

// A hidden temporary file in the folder, locked while it is written: the
// sweep at another start tells by the lock that it is still being written
// (the lock goes with the descriptor, or with the process).
struct Temporary {
    QByteArray path;
    int fd = -1;
};

// The error of a write to `target`, as the store tells it.
std::runtime_error _cannotWrite(const QString& target, int err) {
    return std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(target, _errnoText(err)).toStdString());
}

// Sets `err` (and no file) when it cannot be made.
Temporary _openTemporary(const QString& folder, const QString& stem, int& err) {
    Temporary t{QFile::encodeName(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX.part").arg(stem))), -1};
    t.fd = ::mkostemps(t.path.data(), 5, O_CLOEXEC);
    if (t.fd < 0) {
        err = errno;
        t.path.clear();
        return t;
    }
    (void)::flock(t.fd, LOCK_EX);
    return t;
}

// Writes all bytes; the error number of a failure, else 0.
int _writeAll(int fd, QByteArrayView bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR) return errno;
        if (n > 0) done += n;
    }
    return 0;
}

// Syncs and closes the temporary file and renames it to `target`, then
// syncs the folder; `err` is a failure of the writes before. On any failure
// the temporary file is removed and std::runtime_error thrown.
void _commit(Temporary& t, const QString& folder, const QString& target, int err) {
    while (!err && ::fsync(t.fd) != 0) {
        if (errno != EINTR) err = errno;
    }
    if (::close(t.fd) != 0 && !err && errno != EINTR) err = errno;
    t.fd = -1;
    if (!err && ::rename(t.path.constData(), QFile::encodeName(target).constData()) != 0) err = errno;
    if (err) {
        ::unlink(t.path.constData());
        t.path.clear();
        throw _cannotWrite(target, err);
    }
    t.path.clear();
    // The new name must survive a power cut as well.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

// Removes a temporary file that was not committed.
void _drop(Temporary& t) {
    if (t.fd >= 0) ::close(t.fd);
    if (!t.path.isEmpty()) ::unlink(t.path.constData());
    t = Temporary{};
}

// Writes path through a hidden temporary file in the same folder that is
// synced before it is renamed into place, so the name only ever holds a
// whole text. Throws std::runtime_error; the temporary file is removed then.
void _writeAtomically(const QString& folder, const QString& id, QByteArrayView bytes) {
    const QString path = _pathOf(folder, id);
    int err = 0;
    Temporary t = _openTemporary(folder, id, err);
    if (err) throw _cannotWrite(path, err);
    _commit(t, folder, path, _writeAll(t.fd, bytes));
}

// Whether the stored file of an id is sound, read a block at a time: it
// must hash to its own name, which a file cut short by a crash or edited
// by hand does not.
bool _isSound(const QString& folder, const QString& id) {
    QFile file(_pathOf(folder, id));
    if (!file.open(QIODevice::ReadOnly)) return false;
    luts_text::LineCutter lines;
    luts_text::NormalisedHash hash;
    const auto take = [&hash](std::string_view raw) {
        QByteArray repaired;
        const std::string_view line = luts_text::decodedLine(raw, repaired);
        if (luts_text::counts(line)) hash.addLine(line);
    };
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (!lines.add(std::string_view(block.constData(), std::size_t(n)), take)) return false;
    }
    lines.finish(take);
    return QStringLiteral("%1").arg(qulonglong(hash.value()), 16, 16, QLatin1Char('0')) == id;
}

// Keeps a sound stored file as it is (the first text added wins); writes
// the text when there is none, or when the one there is broken.
// Whether a LUT of this id needs its file written: none is there, or the
// one there is broken.
bool _needsFile(const QString& folder, const QString& id) {
    const QString path = _pathOf(folder, id);
    if (!QFileInfo::exists(path)) return true;
    if (_isSound(folder, id)) return false;
    qDebug().noquote() << QStringLiteral("Replacing broken LUT file %1").arg(path);
    return true;
}

void _keepFile(const QString& folder, const QString& id, QByteArrayView text) {
    if (_needsFile(folder, id)) _writeAtomically(folder, id, text);
}

// The worker's jobs are made outside the coroutines: GCC 12 miscompiles a
// capturing lambda made inside a coroutine body here (its captured strings
// were freed while still in use).
QFuture<std::optional<QString>> _readTextLater(const QString& folder, const QString& id) {
    return _onWorker<std::optional<QString>>([folder, id] { return LutStore::storedText(folder, id); });
}

QFuture<std::optional<LookTable>> _readTableLater(const QString& folder, const QString& id) {
    return _onWorker<std::optional<LookTable>>([folder, id] { return _readTable(folder, id); });
}

}  // namespace

namespace LutStore {

QCoro::Task<> init() {
    co_await init(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QCoro::Task<> init(QString appDataDir) {
    StoreState& s = _state();
    s.folder.reset();
    if (appDataDir.isEmpty()) {
        qDebug().noquote() << QStringLiteral("LUT folder unavailable: ") + QStringLiteral("no application-data directory");
        co_return;
    }
    const QString dir = QDir(appDataDir).filePath(QStringLiteral("luts"));
    if (!QDir().mkpath(dir)) {
        qDebug().noquote() << QStringLiteral("LUT folder unavailable: ") + QStringLiteral("cannot create ") + dir;
        co_return;
    }
    _sweepTemporaries(dir);
    s.folder = dir;
}

const std::optional<QString>& folder() { return _state().folder; }

QString idOf(QByteArrayView utf8) {
    // Ids are of the text: bytes that are not UTF-8 count as the U+FFFD
    // they decode to, as in a text read from a preset file.
    QByteArray repaired;
    if (!utf8.isValidUtf8()) {
        repaired = QString::fromUtf8(utf8).toUtf8();
        utf8 = repaired;
    }
    const std::uint64_t hash = luts_text::normalisedHash(std::string_view(utf8.data(), std::size_t(utf8.size())));
    return QStringLiteral("%1").arg(qulonglong(hash), 16, 16, QLatin1Char('0'));
}

QString idOf(QStringView text) { return idOf(QByteArrayView(text.toUtf8())); }

namespace {

struct Kept {
    QString id;
    LookTable table;
    std::optional<std::string> failure;  // why the file could not be written
};

// Any thread: the parse and the file, nothing of the run's state.
Kept _keep(QByteArrayView utf8, const QString& fallbackTitle, const std::optional<QString>& folder,
           const CubeParseWatch& watch = {}) {
    // The parser and the id take bytes that are not UTF-8 as U+FFFD
    // themselves; the file keeps the text's own bytes.
    Kept kept{QString(), LookTable::parseCube(utf8, fallbackTitle, watch), std::nullopt};
    kept.id = idOf(utf8);
    // A cancel after the parse still writes nothing; one after the write
    // leaves the file, which is only ever found by its id.
    if (watch.cancelled && watch.cancelled->load()) throw LutCancelled();
    if (folder) {
        try {
            _keepFile(*folder, kept.id, utf8);
        } catch (const std::exception& e) {
            kept.failure = e.what();
        }
    }
    return kept;
}

}  // namespace

std::pair<QString, LookTable> add(QByteArrayView utf8, const QString& fallbackTitle) {
    StoreState& s = _state();
    Kept kept = _keep(utf8, fallbackTitle, s.folder);
    // A table in no file is held for the run, or the LUT would be lost.
    s.keep(kept.id, kept.table, s.folder && !kept.failure);
    emit events().added(kept.id);
    if (kept.failure) throw LutStorageError(*kept.failure, kept.id, kept.table.title());
    return {kept.id, kept.table};
}

std::pair<QString, LookTable> keep(QByteArrayView utf8, const QString& fallbackTitle,
                                   const std::optional<QString>& folder) {
    return keep(utf8, fallbackTitle, folder, CubeParseWatch{});
}

std::pair<QString, LookTable> keep(QByteArrayView utf8, const QString& fallbackTitle,
                                   const std::optional<QString>& folder, const CubeParseWatch& watch) {
    Kept kept = _keep(utf8, fallbackTitle, folder, watch);
    if (kept.failure) throw LutStorageError(*kept.failure, kept.id, kept.table.title());
    return {kept.id, kept.table};
}

struct IncomingLut::State {
    CubeReader reader;
    std::optional<QString> folder;
    Temporary file;
    // Why the file could not be made or written, once it failed; told with
    // the file's name once the text's id is known.
    int failure = 0;

    State(const QString& fallbackTitle, std::optional<QString> folder, std::size_t sizeHint)
        : reader(fallbackTitle, sizeHint), folder(std::move(folder)) {}
};

IncomingLut::IncomingLut(const QString& fallbackTitle, std::optional<QString> folder, std::size_t sizeHint)
    : d_(std::make_unique<State>(fallbackTitle, std::move(folder), sizeHint)) {
    if (d_->folder) d_->file = _openTemporary(*d_->folder, QStringLiteral("incoming"), d_->failure);
}

IncomingLut::~IncomingLut() { _drop(d_->file); }

void IncomingLut::add(QByteArrayView block) {
    d_->reader.add(block);
    if (d_->file.fd < 0) return;
    if ((d_->failure = _writeAll(d_->file.fd, block))) _drop(d_->file);
}

std::pair<QString, LookTable> IncomingLut::finish(const std::atomic<bool>* cancelled) {
    State& d = *d_;
    LookTable table = d.reader.finish();
    const QString id = d.reader.id();
    if (cancelled && cancelled->load()) throw LutCancelled();
    if (!d.folder) return {id, table};
    const QString path = _pathOf(*d.folder, id);
    try {
        if (!_needsFile(*d.folder, id)) _drop(d.file);
        else if (d.failure) throw _cannotWrite(path, d.failure);
        else _commit(d.file, *d.folder, path, 0);
    } catch (const std::exception& e) {
        throw LutStorageError(e.what(), id, table.title());
    }
    return {id, table};
}

void remember(const QString& id, const LookTable& table) {
    StoreState& s = _state();
    // `keep` wrote the file whenever there was a folder to write it to.
    s.keep(id, table, s.folder.has_value());
    emit events().added(id);
}

std::pair<QString, LookTable> add(QStringView text, const QString& fallbackTitle) {
    return add(QByteArrayView(text.toUtf8()), fallbackTitle);
}

QCoro::Task<std::optional<QString>> cubeText(QString id) {
    const StoreState& s = _state();
    if (!s.folder || !_isId(id)) co_return std::nullopt;
    co_return co_await _readTextLater(*s.folder, id);
}

std::optional<QString> storedText(const QString& folder, const QString& id) {
    if (!_isId(id)) return std::nullopt;
    const std::optional<QByteArray> bytes = _readSound(folder, id);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

bool forgetMissing(const QString& id) {
    StoreState& s = _state();
    if (!s.missing.remove(id)) return false;
    emit events().added(id);
    return true;
}

QCoro::Task<std::optional<LookTable>> load(QString id) {
    StoreState& s = _state();
    if (std::optional<LookTable> hit = s.known(id)) co_return hit;
    if (s.missing.contains(id)) co_return std::nullopt;
    if (!s.folder || !_isId(id)) {
        s.missing.insert(id);
        co_return std::nullopt;
    }
    auto pending = s.loading.constFind(id);
    QFuture<std::optional<LookTable>> reading;
    if (pending != s.loading.cend()) {
        reading = *pending;
    } else {
        reading = _readTableLater(*s.folder, id);
        s.loading.insert(id, reading);
    }
    std::optional<LookTable> table = co_await reading;
    s.loading.remove(id);
    // An `add` of this id while the file was read has the last word.
    if (std::optional<LookTable> hit = s.known(id)) co_return hit;
    if (s.missing.contains(id)) co_return std::nullopt;
    if (table)
        s.keep(id, *table, true);
    else
        s.missing.insert(id);
    co_return table;
}

QFuture<QByteArray> texturePixels(LookTable table) {
    return _onWorker<QByteArray>([table = std::move(table)] { return table.texturePixels(); });
}

LutStoreEvents& events() {
    static LutStoreEvents events;
    return events;
}

qint64 cachedBytes() { return _state().tables.totalCost(); }

void setCacheBudget(qint64 bytes) { _state().tables.setMaxCost(bytes); }

void resetForTesting() {
    StoreState& s = _state();
    s.folder.reset();
    s.tables.clear();
    s.tables.setMaxCost(kCacheBudget);
    s.unstored.clear();
    s.missing.clear();
    s.loading.clear();
}

}  // namespace LutStore
