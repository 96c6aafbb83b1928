// 3D colour look-up tables: the `.cube` parser with trilinear sampling and
// the 198 x 198 atlas the develop program samples, and the store of
// imported LUTs, one file per LUT named by the hash of its text.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringView>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

// A `.cube` text that cannot be read. `message()` is one of "Invalid double",
// "Invalid integer", "Unexpected line: " with the line, "Bad domain",
// "Wrong number of entries", "Not a .cube file" or "Line too long" (a line
// longer than 64 KiB, which no LUT has); `token()` holds the number that did
// not read, when there was one.
// For "Wrong number of entries": the entries (lines of three values) a
// `.cube` text holds, and those its size asks for (0 for a size out of
// range). A text cut short holds fewer.
struct LutEntryCount {
    qint64 held = 0;
    qint64 expected = 0;
};

class LutFormatError : public std::runtime_error {
public:
    explicit LutFormatError(const QString& message, const QString& token = {}, int line = 0,
                            LutEntryCount entries = {});
    const QString& message() const { return message_; }
    const QString& token() const { return token_; }
    // The line it stopped at, counted from 1; 0 for a fault of the whole
    // text (its domain, its size, its number of entries).
    int line() const { return line_; }
    const LutEntryCount& entries() const { return entries_; }
    // The same error, told at a line.
    LutFormatError atLine(int line) const;

private:
    QString message_;
    QString token_;
    int line_;
    LutEntryCount entries_;
};

// A sound LUT that could not be kept in the store's folder (disk full,
// folder gone): the table works for the run, but is missing after a
// restart. `what()` is "Cannot write <path>: <reason>".
class LutStorageError : public std::runtime_error {
public:
    LutStorageError(const std::string& what, QString id, QString title)
        : std::runtime_error(what), id_(std::move(id)), title_(std::move(title)) {}
    // The id the LUT has, and its title (empty when the text has none).
    const QString& id() const { return id_; }
    const QString& title() const { return title_; }

private:
    QString id_;
    QString title_;
};

// A parse or a load of a LUT stopped by its cancel flag.
class LutCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The LUT load was cancelled"; }
};

// What a parse on a worker is asked and tells: a flag that stops it (it
// throws LutCancelled) and the share of the text read so far, 0 to 1, told
// on the parsing thread after each megabyte or so. Either may be left out.
struct CubeParseWatch {
    const std::atomic<bool>* cancelled = nullptr;
    std::function<void(double share)> progress;
};

// A parsed 3D LUT, immutable; copies share one table of values.
class LookTable {
public:
    // The atlas: the table at 33 points an axis, blue slices as 33 x 33
    // tiles, six tiles a row (red across, green down within a tile).
    static constexpr int kAtlasGrid = 33;
    static constexpr int kAtlasTilesPerRow = 6;
    static constexpr int textureExtent = kAtlasGrid * kAtlasTilesPerRow;  // 198

    // size: 2..256 points an axis. values: size^3 output triples, red
    // varying fastest and blue slowest. Throws std::invalid_argument when
    // they do not fit together or a value is not finite.
    LookTable(QString title, int size, std::vector<float> values);

    // Parses `.cube` text (Iridas and Resolve dialects: 3D, 1D, and a 1D
    // shaper followed by a 3D cube, which becomes cube(shaper(x)) at 33
    // points). The title is the TITLE line's, else fallbackTitle. Values keep
    // what the file says, also outside 0..1; only finite numbers are
    // accepted. Throws LutFormatError.
    static LookTable parseCube(QByteArrayView utf8, const QString& fallbackTitle = {});
    static LookTable parseCube(QStringView text, const QString& fallbackTitle = {});
    // The same, watched: also throws LutCancelled.
    static LookTable parseCube(QByteArrayView utf8, const QString& fallbackTitle, const CubeParseWatch& watch);

    const QString& title() const { return title_; }
    int size() const { return size_; }
    std::span<const float> values() const { return *values_; }
    // What the table holds on the heap: its values and its title.
    qint64 heapBytes() const;

    // Trilinear interpolation; the input is clamped to 0..1, the output is
    // not (a table may reach beyond 0..1).
    std::array<double, 3> sample(double red, double green, double blue) const;

    // The 156816 bytes (198 x 198 RGBA8, rows top to bottom) of the atlas.
    // Outputs are clamped to 0..1 here, the one place they are.
    QByteArray texturePixels() const;

private:
    QString title_;
    int size_;
    std::shared_ptr<const std::vector<float>> values_;
};

// Reads `.cube` text that comes in blocks of any size (a file as it is read)
// as LookTable::parseCube reads it whole, with the text's id
// (LutStore::idOf): only the table is kept, never the text. A text whose
// last line holds fewer than three numbers is taken as cut short there:
// with a size, it fails as "Wrong number of entries" with the entries it
// holds. Any thread; one reader per text.
class CubeReader {
public:
    // `sizeHint`, the text's length in bytes when known (0 when not),
    // bounds the room taken ahead for the values that a size line asks for.
    explicit CubeReader(QString fallbackTitle = {}, std::size_t sizeHint = 0);
    ~CubeReader();
    CubeReader(const CubeReader&) = delete;
    CubeReader& operator=(const CubeReader&) = delete;

    // The next block. Throws LutFormatError; a reader that threw, or
    // finished, is spent (using it again throws std::logic_error).
    void add(QByteArrayView block);
    // The table of the whole text. Throws LutFormatError.
    LookTable finish();
    // The id of the text given so far; after finish, the whole text's.
    QString id() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

// Tells listeners of the store's changes, on the UI thread.
class LutStoreEvents : public QObject {
    Q_OBJECT
signals:
    // A LUT of this id was added: a view that remembered it as missing
    // should ask for it again.
    void added(const QString& id);
};

// The store of imported LUTs: the folder "luts" in the application-data
// directory holds "<id>.cube" files with the text as first added. Parsed
// tables are cached within a byte budget, least recently used first out; a
// table that went is read again from its file when next loaded. A table
// that is in no file (added without a folder, or its write failed) cannot be
// read again and is kept for the run outside the budget. Called on the UI
// thread only; reading and parsing stored files and building atlases run on
// the store's one background worker.
namespace LutStore {

// A 33-point table is 0.4 MB of floats, a 65-point one 3.3 MB; a 256-point
// one (200 MB) never fits and is read from its file whenever it is needed.
inline constexpr qint64 kCacheBudget = 64ll << 20;

// Makes the folder "luts" in the application-data directory (or in the
// given directory), and removes the temporary files that a write cut short
// (the program killed part way) left there; a write still going on in
// another process keeps its own. A failure is one debug line and leaves
// the store without a folder: LUTs then work for the run but are not kept.
QCoro::Task<> init();
QCoro::Task<> init(QString appDataDir);
const std::optional<QString>& folder();

// The 16 lower-case hexadecimal digits of the FNV-1a 64 hash of the text's
// lines without comments, blank lines and surrounding white space.
QString idOf(QByteArrayView utf8);
QString idOf(QStringView text);

// Parses the text (throws LutFormatError, storing nothing), caches the
// table under its id and, with a folder, writes the file when there is no
// sound one yet: atomically, so a crash never leaves half a LUT under an id.
// A write error is thrown (LutStorageError) after the table was cached.
std::pair<QString, LookTable> add(QByteArrayView utf8, const QString& fallbackTitle = {});
std::pair<QString, LookTable> add(QStringView text, const QString& fallbackTitle = {});

// `add` in two halves, for work that reads LUTs off the UI thread (an
// import). `keep` runs on any thread: it parses the text and writes its file
// into `folder` (when given; `folder()` as the UI thread saw it) as `add`
// does, and leaves the run's cache alone. It throws LutFormatError, and
// LutStorageError for a write error. `remember`, on the UI thread, takes a
// table `keep` gave into the cache and tells listeners.
std::pair<QString, LookTable> keep(QByteArrayView utf8, const QString& fallbackTitle,
                                   const std::optional<QString>& folder);
// The same with its parse watched; a cancel seen after the parse, before the
// file is written, throws LutCancelled too and writes nothing.
std::pair<QString, LookTable> keep(QByteArrayView utf8, const QString& fallbackTitle,
                                   const std::optional<QString>& folder, const CubeParseWatch& watch);
void remember(const QString& id, const LookTable& table);

// `keep` for a text that comes in blocks (a picked file as it is read),
// never holding the text: it is parsed as it comes, and with a folder
// written as it comes into a hidden temporary file there, which takes the
// LUT's name once the whole text has parsed (or is dropped when a sound
// file of that id is there already). Any thread; one per text. Dropped
// unfinished (a format error, a cancel), it removes what it wrote.
class IncomingLut {
public:
    // `sizeHint` as for CubeReader.
    IncomingLut(const QString& fallbackTitle, std::optional<QString> folder, std::size_t sizeHint);
    ~IncomingLut();
    IncomingLut(const IncomingLut&) = delete;
    IncomingLut& operator=(const IncomingLut&) = delete;

    // Throws LutFormatError. A write that fails is told by finish.
    void add(QByteArrayView block);
    // The id and table, the file in place. Throws LutFormatError; then
    // LutCancelled when `cancelled` is set (nothing is written); then
    // LutStorageError when the file could not be written.
    std::pair<QString, LookTable> finish(const std::atomic<bool>* cancelled = nullptr);

private:
    struct State;
    std::unique_ptr<State> d_;
};

// The stored text of an id, or none: for an id that is not 16 lower-case
// hexadecimal digits, without a folder, for a missing file and for a file
// whose text does not hash to its name (left broken by a crash or edited).
QCoro::Task<std::optional<QString>> cubeText(QString id);
// The same read on the calling thread, from `folder` (folder() as the UI
// thread saw it): for work on a worker (an export). Any thread.
std::optional<QString> storedText(const QString& folder, const QString& id);

// The table of an id, from the cache or else from its file; none when it
// cannot be loaded, and that is remembered until `add` gives the id a table.
QCoro::Task<std::optional<LookTable>> load(QString id);
// Forgets that an id could not be loaded, so the next `load` reads its file
// again (another process, sharing the folder, may have added it since), and
// tells listeners as for an `add`. False, and nothing told, when the id was
// not remembered as missing.
bool forgetMissing(const QString& id);

// The table's atlas bytes, built on the background worker; the future
// finishes on the worker, awaiting it resumes on the caller's thread.
QFuture<QByteArray> texturePixels(LookTable table);

LutStoreEvents& events();

// The bytes of the parsed tables the budget counts, and the budget (tests
// and benchmarks change it; tables beyond a lower one go at once).
qint64 cachedBytes();
void setCacheBudget(qint64 bytes);

// Tests only: forgets the folder, the cache and pending loads, and restores
// the budget.
void resetForTesting();

}  // namespace LutStore
