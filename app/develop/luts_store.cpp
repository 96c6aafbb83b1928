// The LUT store: the folder, its files and the run's cache of parsed tables.
#include "develop/luts.h"

#include "base/heap_bytes.h"
#include "base/safe_file.h"
#include "base/work_control.h"
#include "develop/luts_text.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QCache>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <exception>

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

// The largest file a LUT is stored from: a picked file's bound. A stored
// file past it is no LUT the store wrote.
constexpr int64_t kLutFileBytes = int64_t(256) << 20;

// A stored file that could not be read, as one debug line; a missing one
// is none without a word. Links are the store's own files neither.
void _noteUnreadable(const QString& path, const safe_file::Outcome& read) {
    if (read.failure != safe_file::Failure::missing)
        qDebug().noquote() << QStringLiteral("Cannot read LUT file %1: %2").arg(path, read.reason());
}

// The text of a stored LUT when it is sound: it must hash to its own name,
// which a file cut short by a crash or edited by hand does not.
std::optional<QByteArray> _readSound(const QString& folder, const QString& id) {
    const QString path = _pathOf(folder, id);
    safe_file::Read file = safe_file::read(path, kLutFileBytes, safe_file::Links::refuse);
    if (!file.ok()) {
        _noteUnreadable(path, file);
        return std::nullopt;
    }
    if (LutStore::idOf(file.bytes) != id) {
        qDebug().noquote() << QStringLiteral("Ignoring broken LUT file %1: its text does not match its name").arg(path);
        return std::nullopt;
    }
    return std::move(file.bytes);
}

// Runs on the worker. Parsed as it is read, a block at a time: a 256-point
// table's text (240 MiB) is never held beside the table.
std::optional<LookTable> _readTable(const QString& folder, const QString& id) {
    const QString path = _pathOf(folder, id);
    std::optional<CubeReader> reader;
    std::exception_ptr broken;
    const safe_file::Read file = safe_file::stream(
        path, kLutFileBytes,
        [&](QByteArrayView block, int64_t size) {
            try {
                if (!reader) reader.emplace(QString(), std::size_t(std::max<int64_t>(size, 0)));
                reader->add(block);
                return true;
            } catch (...) {
                broken = std::current_exception();
                return false;
            }
        },
        safe_file::Links::refuse);
    try {
        if (broken) std::rethrow_exception(broken);
        if (!file.ok()) {
            _noteUnreadable(path, file);
            return std::nullopt;
        }
        if (!reader) reader.emplace(QString(), 0);
        LookTable table = reader->finish();
        if (reader->id() != id) {
            qDebug().noquote() << QStringLiteral("Ignoring broken LUT file %1: its text does not match its name").arg(path);
            return std::nullopt;
        }
        return table;
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Ignoring broken LUT file %1: %2").arg(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The hidden files of writes, ".<id>.cube.<6 letters or digits>.part"
// (".<id>.<6>.part" from an earlier version), and of a LUT still coming in,
// whose id is not known yet, ".incoming.<6 letters or digits>.part".
// Nothing else in the folder is ever taken for one.
bool _isTemporaryName(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.([0-9a-f]{16}(\\.cube)?|incoming)\\.[A-Za-z0-9]{6}\\.part$"));
    return pattern.match(name).hasMatch();
}

// Removes the hidden files that writes cut short left behind.
void _sweepTemporaries(const QString& folder) {
    if (const int swept = safe_file::removeLeftovers(folder, _isTemporaryName); swept > 0)
        qDebug().noquote() << QStringLiteral("Removed %1 temporary LUT file(s) left by an interrupted write in %2")
                                  .arg(swept)
                                  .arg(folder);
}

// The error of a write to `target`, as the store tells it.
std::runtime_error _cannotWrite(const safe_file::Outcome& written) {
    return std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(written.path, written.reason()).toStdString());
}

// Whether the stored file of an id is sound, read a block at a time: it
// must hash to its own name, which a file cut short by a crash or edited
// by hand does not.
bool _isSound(const QString& folder, const QString& id) {
    luts_text::LineCutter lines;
    luts_text::NormalisedHash hash;
    const auto take = [&hash](std::string_view raw) {
        QByteArray repaired;
        const std::string_view line = luts_text::decodedLine(raw, repaired);
        if (luts_text::counts(line)) hash.addLine(line);
    };
    const safe_file::Read file = safe_file::stream(
        _pathOf(folder, id), kLutFileBytes,
        [&](QByteArrayView block, int64_t) {
            return lines.add(std::string_view(block.data(), std::size_t(block.size())), take);
        },
        safe_file::Links::refuse);
    if (!file.ok()) return false;
    lines.finish(take);
    return QStringLiteral("%1").arg(qulonglong(hash.value()), 16, 16, QLatin1Char('0')) == id;
}

// Whether a LUT of this id needs its file written: none is there, or the
// one there is broken. The first sound text stored wins.
bool _needsFile(const QString& folder, const QString& id) {
    const QString path = _pathOf(folder, id);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return true;
    if (_isSound(folder, id)) return false;
    qDebug().noquote() << QStringLiteral("Replacing broken LUT file %1").arg(path);
    return true;
}

void _keepFile(const QString& folder, const QString& id, QByteArrayView text) {
    if (!_needsFile(folder, id)) return;
    if (const safe_file::Outcome written = safe_file::write(_pathOf(folder, id), text); !written.ok())
        throw _cannotWrite(written);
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
    // Written as it comes in, under a name of its own until its id is known.
    std::optional<safe_file::Writer> file;

    State(const QString& fallbackTitle, std::optional<QString> folder, std::size_t sizeHint)
        : reader(fallbackTitle, sizeHint), folder(std::move(folder)) {}
};

IncomingLut::IncomingLut(const QString& fallbackTitle, std::optional<QString> folder, std::size_t sizeHint)
    : d_(std::make_unique<State>(fallbackTitle, std::move(folder), sizeHint)) {
    if (d_->folder) d_->file.emplace(QDir(*d_->folder).filePath(QStringLiteral("incoming")));
}

IncomingLut::~IncomingLut() = default;

void IncomingLut::add(QByteArrayView block) {
    d_->reader.add(block);
    if (d_->file) d_->file->add(block);
}

std::pair<QString, LookTable> IncomingLut::finish(const std::atomic<bool>* cancelled) {
    State& d = *d_;
    LookTable table = d.reader.finish();
    const QString id = d.reader.id();
    if (cancelled && cancelled->load()) throw LutCancelled();
    if (!d.folder) return {id, table};
    if (_needsFile(*d.folder, id)) {
        // A failed block is told here, with the file's name.
        if (const safe_file::Outcome written = d.file->commit(QFileInfo(_pathOf(*d.folder, id)).fileName());
            !written.ok())
            throw LutStorageError(_cannotWrite(written).what(), id, table.title());
    }
    d.file.reset();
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
