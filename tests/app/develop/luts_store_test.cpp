// The LUT store on a temporary application-data folder: ids, adding,
// reading back, the budget of parsed tables, broken files and write
// failures.
#include "base/async.h"
#include "develop/luts.h"

#include "../support/file_size_limit.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Collects the debug lines of a test, from any thread.
class DebugLines {
public:
    DebugLines() {
        std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&DebugLines::handle);
    }
    ~DebugLines() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex());
        current() = nullptr;
    }
    bool contains(const QString& part) const {
        std::lock_guard lock(mutex());
        return std::any_of(lines_.begin(), lines_.end(), [&](const QString& l) { return l.contains(part); });
    }
    QString all() const {
        std::lock_guard lock(mutex());
        return lines_.join(QLatin1Char('\n'));
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static DebugLines*& current() {
        static DebugLines* c = nullptr;
        return c;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        if (current()) current()->lines_ << message;
    }
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

const QByteArray kIdentity =
    "# An identity, commented\n"
    "TITLE \"Identity\"\n"
    "LUT_3D_SIZE 2\n"
    "\n"
    "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// The same LUT written by another tool: other comments, spacing, line ends.
const QByteArray kIdentityElsewhere =
    "\xEF\xBB\xBF# Saved again\r\n"
    "TITLE \"Identity\"   \r\n"
    "   LUT_3D_SIZE 2\r\n"
    "0 0 0\r\n1 0 0\r\n# half way\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1";

// A size-9 inversion, big enough to be cut short part way.
QByteArray inversion() {
    QByteArray text = "TITLE \"Invert\"\nLUT_3D_SIZE 9\n";
    for (int b = 0; b < 9; ++b) {
        for (int g = 0; g < 9; ++g) {
            for (int r = 0; r < 9; ++r) {
                text += QByteArray::number(1 - r / 8.0, 'f', 6) + ' ' + QByteArray::number(1 - g / 8.0, 'f', 6) + ' ' +
                        QByteArray::number(1 - b / 8.0, 'f', 6) + '\n';
            }
        }
    }
    return text;
}

std::vector<float> valuesOf(const LookTable& t) { return {t.values().begin(), t.values().end()}; }

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class LutStoreTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        LutStore::resetForTesting();
    }
    void TearDown() override { LutStore::resetForTesting(); }

    void init() { async::waitFor(LutStore::init(dir_.path())); }
    // Starts again as a new run would: same folder, nothing cached.
    void restart() {
        LutStore::resetForTesting();
        init();
    }
    QString lutFolder() const { return dir_.filePath(QStringLiteral("luts")); }
    QString fileOf(const QString& id) const { return lutFolder() + QLatin1Char('/') + id + QStringLiteral(".cube"); }
    QStringList folderEntries() const {
        return QDir(lutFolder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir_;
};

TEST(LutId, IsTheHashOfTheLinesThatCount) {
    // FNV-1a 64 test vectors: the empty text and "a".
    EXPECT_EQ(LutStore::idOf(QByteArrayView("")), QStringLiteral("cbf29ce484222325"));
    EXPECT_EQ(LutStore::idOf(QByteArrayView("a")), QStringLiteral("af63dc4c8601ec8c"));
    struct Case {
        const char* name;
        const char* text;
        const char* sameAs;
    };
    const Case same[] = {
        {"CommentsAndBlankLinesAreDropped", "# note\n\n   \na\n# end\n", "a"},
        {"LineEndsAndSurroundingSpaceAreDropped", "\xEF\xBB\xBF  a\t\r\nb \rc\xC2\xA0\n", "a\nb\nc"},
        {"NoLineFeedAtTheEnd", "a\nb\n\n", "a\nb"},
    };
    for (const Case& c : same) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LutStore::idOf(QByteArrayView(c.text)), LutStore::idOf(QByteArrayView(c.sameAs)));
    }
    // Space inside a line and the order of lines are part of the text.
    EXPECT_NE(LutStore::idOf(QByteArrayView("a b")), LutStore::idOf(QByteArrayView("a  b")));
    EXPECT_NE(LutStore::idOf(QByteArrayView("a\nb")), LutStore::idOf(QByteArrayView("b\na")));
    // A text held as UTF-16 hashes as its UTF-8 bytes; bytes that are not
    // UTF-8 hash as the U+FFFD a text reader makes of them.
    EXPECT_EQ(LutStore::idOf(QStringLiteral("TITLE \"Grün\"")), LutStore::idOf(QByteArrayView("TITLE \"Gr\xC3\xBCn\"")));
    EXPECT_EQ(LutStore::idOf(QByteArrayView("TITLE \"Gr\xFCn\"")), LutStore::idOf(QStringLiteral("TITLE \"Gr\uFFFDn\"")));
    const QString id = LutStore::idOf(QByteArrayView(kIdentity));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(id).hasMatch()) << id.toStdString();
}

TEST_F(LutStoreTest, AddKeepsTheFirstTextUnderItsId) {
    init();
    const auto [id, table] = LutStore::add(QByteArrayView(kIdentity));
    EXPECT_EQ(table.title(), QStringLiteral("Identity"));
    EXPECT_EQ(readFile(fileOf(id)), kIdentity);
    // The same LUT saved by another tool is the same LUT: one id, one file,
    // and the file keeps the first text.
    const auto [again, tableAgain] = LutStore::add(QByteArrayView(kIdentityElsewhere));
    EXPECT_EQ(again, id);
    EXPECT_EQ(valuesOf(tableAgain), valuesOf(table));
    EXPECT_EQ(readFile(fileOf(id)), kIdentity);
    // Nothing else is left in the folder, no temporary file either.
    EXPECT_EQ(folderEntries(), QStringList{id + QStringLiteral(".cube")});
}

TEST_F(LutStoreTest, AddOfTextThatDoesNotParseStoresNothing) {
    init();
    QSignalSpy added(&LutStore::events(), &LutStoreEvents::added);
    const QByteArray broken = "LUT_3D_SIZE 2\n0 0 0\n";
    EXPECT_THROW(LutStore::add(QByteArrayView(broken)), LutFormatError);
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_EQ(added.count(), 0);
    EXPECT_FALSE(async::waitFor(LutStore::load(LutStore::idOf(QByteArrayView(broken)))).has_value());
}

TEST_F(LutStoreTest, LoadReadsAStoredLutOnceARun) {
    init();
    const QByteArray text = inversion();
    const auto [id, added] = LutStore::add(QByteArrayView(text), QStringLiteral("fallback"));
    restart();
    // Two requests at once share one read.
    QCoro::Task<std::optional<LookTable>> first = LutStore::load(id);
    QCoro::Task<std::optional<LookTable>> second = LutStore::load(id);
    const std::optional<LookTable> loaded = async::waitFor(std::move(first));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->title(), QStringLiteral("Invert"));
    EXPECT_EQ(valuesOf(*loaded), valuesOf(added));
    ASSERT_TRUE(async::waitFor(std::move(second)).has_value());
    // The run keeps the table: the file is not read again.
    ASSERT_TRUE(QFile::remove(fileOf(id)));
    EXPECT_TRUE(async::waitFor(LutStore::load(id)).has_value());
}

// The parsed tables are held within a byte budget: one that went is read
// again from its file (which shows in its title: the fallback title given to
// `add` is not in the file), and one larger than the whole budget is read
// each time it is asked for.
TEST_F(LutStoreTest, ATableOutsideTheBudgetIsReadAgainFromItsFile) {
    init();
    QByteArray text = inversion();
    text.replace("TITLE \"Invert\"\n", "");
    const auto [id, added] = LutStore::add(QByteArrayView(text), QStringLiteral("From the panel"));
    ASSERT_EQ(added.title(), QStringLiteral("From the panel"));
    const qint64 one = qint64(added.values().size() * sizeof(float));
    LutStore::setCacheBudget(one + one / 2);
    ASSERT_GT(LutStore::cachedBytes(), one);
    // Another table as large pushes the first one out.
    const QByteArray titled = inversion();
    const QString other = LutStore::add(QByteArrayView(titled)).first;
    ASSERT_NE(other, id);
    ASSERT_TRUE(async::waitFor(LutStore::load(other)).has_value());
    ASSERT_LE(LutStore::cachedBytes(), one + one / 2);
    const std::optional<LookTable> again = async::waitFor(LutStore::load(id));
    ASSERT_TRUE(again.has_value()) << "an evicted table is lost";
    EXPECT_EQ(again->title(), QString()) << "not read again from its file";
    EXPECT_EQ(valuesOf(*again), valuesOf(added));
    EXPECT_LE(LutStore::cachedBytes(), one + one / 2);

    // Below one table: nothing is held, every load reads the file.
    LutStore::setCacheBudget(one / 2);
    EXPECT_EQ(LutStore::cachedBytes(), 0);
    ASSERT_TRUE(async::waitFor(LutStore::load(id)).has_value());
    EXPECT_EQ(LutStore::cachedBytes(), 0);
    ASSERT_TRUE(QFile::remove(fileOf(id)));
    EXPECT_FALSE(async::waitFor(LutStore::load(id)).has_value()) << "held beyond its budget";
}

// A LUT added while there is no folder, or whose file could not be written,
// has nowhere to be read again from: it stays for the run whatever the budget.
TEST_F(LutStoreTest, ATableInNoFileOutlastsTheBudget) {
    const QByteArray text = inversion();
    const auto [id, added] = LutStore::add(QByteArrayView(text));
    LutStore::setCacheBudget(1);
    LutStore::add(QByteArrayView(kIdentity));
    const std::optional<LookTable> kept = async::waitFor(LutStore::load(id));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(valuesOf(*kept), valuesOf(added));
}

TEST_F(LutStoreTest, ALutRememberedAsMissingIsFoundOnceAdded) {
    init();
    const QString id = LutStore::idOf(QByteArrayView(kIdentity));
    EXPECT_FALSE(async::waitFor(LutStore::load(id)).has_value());
    QSignalSpy added(&LutStore::events(), &LutStoreEvents::added);
    LutStore::add(QByteArrayView(kIdentity));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toString(), id);
    const std::optional<LookTable> found = async::waitFor(LutStore::load(id));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->title(), QStringLiteral("Identity"));
}

// A preview window's process shares the folder: a LUT that the main process
// stored after this one found it missing is read once the missing mark is
// forgotten, and the views are told as for an add.
TEST_F(LutStoreTest, AMissingLutStoredByAnotherProcessIsReadOnceForgotten) {
    init();
    const QString id = LutStore::idOf(QByteArrayView(kIdentity));
    EXPECT_FALSE(async::waitFor(LutStore::load(id)).has_value());
    writeFile(fileOf(id), QByteArray(kIdentity));  // the other process's add
    EXPECT_FALSE(async::waitFor(LutStore::load(id)).has_value()) << "remembered as missing";

    QSignalSpy added(&LutStore::events(), &LutStoreEvents::added);
    EXPECT_TRUE(LutStore::forgetMissing(id));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toString(), id);
    const std::optional<LookTable> found = async::waitFor(LutStore::load(id));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->title(), QStringLiteral("Identity"));
    EXPECT_FALSE(LutStore::forgetMissing(id)) << "a loaded LUT is not missing";
    EXPECT_FALSE(LutStore::forgetMissing(QStringLiteral("0011223344556677"))) << "never asked for";
    EXPECT_EQ(added.count(), 1);
}

TEST_F(LutStoreTest, CubeTextReadsOnlyIds) {
    init();
    const auto [id, table] = LutStore::add(QByteArrayView(kIdentity));
    EXPECT_EQ(async::waitFor(LutStore::cubeText(id)), std::optional<QString>(QString::fromUtf8(kIdentity)));
    // Files planted under names that are not ids are never read.
    writeFile(lutFolder() + QStringLiteral("/") + id.toUpper() + QStringLiteral(".cube"), kIdentity);
    writeFile(dir_.filePath(QStringLiteral("outside.cube")), kIdentity);
    for (const QString& bad : {id.toUpper(), id.left(15), id + QLatin1Char('0'), QStringLiteral("../outside"),
                               QStringLiteral("0123456789abcde/"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(async::waitFor(LutStore::cubeText(bad)).has_value());
        EXPECT_FALSE(async::waitFor(LutStore::load(bad)).has_value());
    }
    EXPECT_FALSE(async::waitFor(LutStore::cubeText(QStringLiteral("0123456789abcdef"))).has_value());
}

struct BrokenCase {
    const char* name;
    QByteArray content;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenLutFile : public LutStoreTest, public testing::WithParamInterface<BrokenCase> {};

// A file found broken when the app starts (cut short by a crash of an
// older version, emptied, or edited) is ignored with a debug line, and
// adding the LUT again puts a sound file in its place.
TEST_P(BrokenLutFile, IsIgnoredThenReplaced) {
    const QByteArray text = inversion();
    const QString id = LutStore::idOf(QByteArrayView(text));
    ASSERT_TRUE(QDir().mkpath(lutFolder()));
    writeFile(fileOf(id), GetParam().content);
    init();
    DebugLines debug;
    EXPECT_FALSE(async::waitFor(LutStore::cubeText(id)).has_value());
    EXPECT_FALSE(async::waitFor(LutStore::load(id)).has_value());
    EXPECT_TRUE(debug.contains(QStringLiteral("Ignoring broken LUT file ") + fileOf(id))) << debug.all().toStdString();

    LutStore::add(QByteArrayView(text));
    EXPECT_EQ(readFile(fileOf(id)), text);
    restart();
    EXPECT_TRUE(async::waitFor(LutStore::load(id)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Lut, BrokenLutFile,
                         testing::Values(BrokenCase{"CutShort", inversion().left(2000)}, BrokenCase{"Empty", {}},
                                         BrokenCase{"EditedByHand", inversion().replace("Invert", "Mine")}),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(LutStoreTest, AFileUnderItsOwnIdThatDoesNotParseLoadsAsNone) {
    // Sound as a file (it hashes to its name) but no LUT.
    const QByteArray text = "LUT_3D_SIZE 2\n0 0 0\n";
    const QString id = LutStore::idOf(QByteArrayView(text));
    ASSERT_TRUE(QDir().mkpath(lutFolder()));
    writeFile(fileOf(id), text);
    init();
    DebugLines debug;
    EXPECT_FALSE(async::waitFor(LutStore::load(id)).has_value());
    EXPECT_TRUE(debug.contains(QStringLiteral("Ignoring broken LUT file %1: Wrong number of entries").arg(fileOf(id))))
        << debug.all().toStdString();
}

TEST_F(LutStoreTest, AWriteThatFailsPartWayLeavesNoHalfLut) {
    init();
    const QByteArray text = inversion();
    ASSERT_GT(text.size(), 8192);
    const QString id = LutStore::idOf(QByteArrayView(text));
    {
        kiravo::testing::FileSizeLimit full(4096);
        try {
            LutStore::add(QByteArrayView(text));
            ADD_FAILURE() << "no write error";
        } catch (const LutStorageError& e) {
            EXPECT_EQ(e.id(), id) << "the caller learns which LUT is not kept";
            EXPECT_EQ(e.title(), "Invert");
        }
    }
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(QLatin1Char(' ')).toStdString();
    // The LUT works for the run all the same, and a later add stores it.
    EXPECT_TRUE(async::waitFor(LutStore::load(id)).has_value());
    LutStore::add(QByteArrayView(text));
    EXPECT_EQ(readFile(fileOf(id)), text);
}

TEST_F(LutStoreTest, AWriteIntoAVanishedFolderIsReportedAfterCaching) {
    init();
    ASSERT_TRUE(QDir(lutFolder()).removeRecursively());
    try {
        LutStore::add(QByteArrayView(kIdentity));
        ADD_FAILURE() << "no write error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Cannot write ") + lutFolder())) << e.what();
    }
    EXPECT_TRUE(async::waitFor(LutStore::load(LutStore::idOf(QByteArrayView(kIdentity)))).has_value());
}

TEST_F(LutStoreTest, WithoutAFolderLutsLastTheRun) {
    // A file where the folder should be: init fails, and says so.
    writeFile(lutFolder(), "not a folder");
    {
        DebugLines debug;
        init();
        EXPECT_TRUE(debug.contains(QStringLiteral("LUT folder unavailable: "))) << debug.all().toStdString();
    }
    EXPECT_FALSE(LutStore::folder().has_value());
    const auto [id, table] = LutStore::add(QByteArrayView(kIdentity));
    EXPECT_TRUE(async::waitFor(LutStore::load(id)).has_value());
    EXPECT_FALSE(async::waitFor(LutStore::cubeText(id)).has_value());
    EXPECT_FALSE(async::waitFor(LutStore::load(LutStore::idOf(QByteArrayView(inversion())))).has_value());
    EXPECT_EQ(readFile(lutFolder()), QByteArray("not a folder"));
}

// A write killed part way leaves its hidden temporary file; the next start
// removes it, and nothing else: not a user's file that looks alike, and not
// the file of a write that another process still has going.
TEST_F(LutStoreTest, InitSweepsOnlyTheTemporaryFilesOfWritesCutShort) {
    ASSERT_TRUE(QDir().mkpath(lutFolder()));
    // A load's file whose id was not known yet is one of them too.
    const QStringList left = {".0123456789abcdef.AbC123.part", ".fedcba9876543210.zzzzzz.part", ".incoming.q1W2e3.part"};
    const QStringList kept = {"notes.part",
                              "Film.cube.part",
                              ".0123456789abcdef.AbC123.part.keep",
                              ".0123456789ABCDEF.AbC123.part",
                              ".0123456789abcdef.AbC12.part",
                              "0123456789abcdef.cube",
                              ".incomings.q1W2e3.part"};
    for (const QString& name : left + kept) writeFile(lutFolder() + QLatin1Char('/') + name, "half");
    const QString busy = lutFolder() + QStringLiteral("/.00000000000000aa.Busy01.part");
    writeFile(busy, "being written");
    const int held = ::open(QFile::encodeName(busy).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    init();
    ::close(held);
    QStringList expected = kept + QStringList{".00000000000000aa.Busy01.part"};
    expected.sort();
    EXPECT_EQ(folderEntries(), expected);
    restart();
    EXPECT_FALSE(folderEntries().contains(".00000000000000aa.Busy01.part")) << "swept once its writer is gone";
}

TEST_F(LutStoreTest, InitMakesTheFolderWithItsParents) {
    async::waitFor(LutStore::init(dir_.filePath(QStringLiteral("a/b"))));
    ASSERT_TRUE(LutStore::folder().has_value());
    EXPECT_EQ(*LutStore::folder(), dir_.filePath(QStringLiteral("a/b/luts")));
    EXPECT_TRUE(QDir(*LutStore::folder()).exists());
}

TEST(LutAtlasWorker, AnswersOnTheCallersThreadWithTheTablesPixels) {
    const LookTable table = LookTable::parseCube(QByteArrayView(inversion()));
    QThread* const ui = QThread::currentThread();
    const auto [pixels, resumedOn] = async::waitFor([](LookTable t) -> QCoro::Task<std::pair<QByteArray, QThread*>> {
        const QByteArray bytes = co_await LutStore::texturePixels(t);
        co_return std::pair{bytes, QThread::currentThread()};
    }(table));
    EXPECT_EQ(resumedOn, ui);
    EXPECT_EQ(pixels, table.texturePixels());
}

}  // namespace
