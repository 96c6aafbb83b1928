// Loading a picked `.cube` file on the load's worker: what the read refuses
// before the file is in memory, what reaches the store's folder and cache,
// and what a cancel leaves.
#include "develop/luts_load.h"

#include "base/async.h"

#include "../support/bounded_wait.h"
#include "../support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace kiravo::testing {
namespace {

const QByteArray kIdentityCube = "TITLE \"Two\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
constexpr int64_t kCap = int64_t{256} << 20;

class LutLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        LutStore::resetForTesting();
    }
    void TearDown() override {
        setLutFileReader({});
        LutStore::resetForTesting();
    }
    QString file(const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QStringList stored() const {
        return QDir(dir.filePath(QStringLiteral("luts"))).entryList(QDir::Files | QDir::Hidden);
    }
    LutFileRequest request(const QString& path) const {
        return {path, QStringLiteral("Fallback"), kCap, dir.filePath(QStringLiteral("luts"))};
    }
    // Waits, on the event loop, for the load to end.
    static bool ended(LutFileLoad& load) {
        return load.isEnded() || spinUntil([&] { return load.isEnded(); }, std::chrono::seconds(10));
    }

    QTemporaryDir dir;
};

// A file of one 200 MB line (sparse: no disk is used) is refused as soon as
// its first line passes the bound: the read stops within the first block
// after 64 KiB, so the file is never in memory.
TEST_F(LutLoad, AOneLineFileIsRefusedAfterItsFirstLineNotReadWhole) {
    const QString path = dir.filePath(QStringLiteral("line.cube"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(200ll << 20));
    }
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("luts"))));
    LutLoadControl control;
    try {
        readLutFile(request(path), control);
        ADD_FAILURE() << "a one-line file was read";
    } catch (const LutFormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Line too long"));
        EXPECT_LT(std::strlen(e.what()), 64u);
    }
    // The progress counts the bytes read: a few blocks of 64 KiB in 200 MB.
    EXPECT_LT(control.progress(), 0.01);
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(LutLoad, ReadsParsesAndStoresAPickedFile) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("luts"))));
    LutLoadControl control;
    const auto [id, table] = readLutFile(request(file("two.cube", kIdentityCube)), control);
    EXPECT_EQ(id, LutStore::idOf(QByteArrayView(kIdentityCube)));
    EXPECT_EQ(table.title(), QStringLiteral("Two"));
    EXPECT_EQ(control.progress(), 1);
    EXPECT_EQ(stored(), QStringList{id + QStringLiteral(".cube")});
}

// A cube of a few hundred kilobytes with return and line-feed line ends, a
// comment that is not UTF-8 and lines longer than the first: read, parsed
// and stored a block at a time, the stored file is the picked one byte for
// byte, under the id of its whole text.
QByteArray cubeOverManyBlocks() {
    QByteArray text = "TITLE \"Blocks\"\r\n# r\xe9glage\r\nLUT_3D_SIZE 33\r\n";
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r)
                text += QByteArray::number(r / 32.0, 'f', 6) + ' ' + QByteArray::number(g / 32.0, 'f', 6) + ' ' +
                        QByteArray::number(b / 32.0, 'f', 6) + "\r\n";
    return text;
}

TEST_F(LutLoad, StoresThePickedFileAsItIsReadBlockByBlock) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("luts"))));
    const QByteArray text = cubeOverManyBlocks();
    ASSERT_GT(text.size(), 8 * 64 * 1024);
    LutLoadControl control;
    const auto [id, table] = readLutFile(request(file("blocks.cube", text)), control);
    EXPECT_EQ(id, LutStore::idOf(QByteArrayView(text)));
    EXPECT_EQ(table.size(), 33);
    EXPECT_EQ(table.title(), QStringLiteral("Blocks"));
    ASSERT_EQ(stored(), QStringList{id + QStringLiteral(".cube")});
    QFile kept(dir.filePath(QStringLiteral("luts/") + id + QStringLiteral(".cube")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == text);
}

// What a load leaves in the store's folder when the file is no LUT, when
// the disk fills part way, and when a sound file of the id is there already
// (the first text stored keeps its place).
struct LeftCase {
    const char* name;
    QByteArray text;
    QByteArray before;    // the file of the text's id there before; empty for none
    rlim_t fileLimit;     // the most a file may hold, 0 for no limit
    const char* failure;  // the start of what the load throws, or null
    QByteArray after;     // the file of the id after the load; empty for none
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class LutLoadLeaves : public LutLoad, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LutLoadLeaves, OnlyAWholeSoundFile) {
    const LeftCase& c = GetParam();
    const QString folder = dir.filePath(QStringLiteral("luts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString id = LutStore::idOf(QByteArrayView(c.text));
    const QString own = folder + QLatin1Char('/') + id + QStringLiteral(".cube");
    if (!c.before.isEmpty()) {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.before);
    }
    const QString path = file("picked.cube", c.text);
    LutLoadControl control;
    std::string failed;
    {
        std::optional<FileSizeLimit> full;
        if (c.fileLimit) full.emplace(c.fileLimit);
        try {
            readLutFile(request(path), control);
        } catch (const std::exception& e) {
            failed = e.what();
        }
    }
    const std::string failure = c.failure ? c.failure : "";
    EXPECT_EQ(failed.substr(0, failure.size()), failure) << failed;
    if (!c.failure) EXPECT_EQ(failed, "");
    const QStringList expected = c.after.isEmpty() ? QStringList{} : QStringList{id + QStringLiteral(".cube")};
    EXPECT_EQ(stored(), expected) << "no temporary file is left";
    if (!c.after.isEmpty()) {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == c.after);
    }
}

const QByteArray kBigCube = cubeOverManyBlocks();
const QByteArray kIdentityOtherComments =
    "# stored first\nTITLE \"Two\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LutLoadLeaves,
    ::testing::Values(
        LeftCase{"cutShort", kBigCube.left(kBigCube.size() / 2), {}, 0, "Wrong number of entries", {}},
        LeftCase{"badLinePartWay", kBigCube.left(200'000) + "0 0 0 0\r\n" + kBigCube.mid(200'000), {}, 0,
                 "Unexpected line: ", {}},
        LeftCase{"diskFullPartWay", kBigCube, {}, 256 * 1024, "Cannot write ", {}},
        // The same LUT with other comments has the same id: the file there
        // stays as it was, the first text stored.
        LeftCase{"soundFileOfTheIdThere", kIdentityCube, kIdentityOtherComments, 0, nullptr, kIdentityOtherComments},
        LeftCase{"brokenFileOfTheIdReplaced", kIdentityCube, "LUT_3D_SIZE 2\n0 0 0\n", 0, nullptr, kIdentityCube}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the read cannot take whole is a LutFileError with its reason,
// before anything is parsed or written.
TEST_F(LutLoad, FilesThatCannotBeReadWholeFailWithTheirReason) {
    const QString fifo = dir.filePath(QStringLiteral("pipe.cube"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::pair<QString, safe_file::Failure> cases[] = {
        {dir.filePath(QStringLiteral("gone.cube")), safe_file::Failure::missing},
        {fifo, safe_file::Failure::notAFile},
        {QStringLiteral("/dev/zero"), safe_file::Failure::notAFile},
        {file("big.cube", QByteArray(2048, '\n')), safe_file::Failure::tooLarge},
    };
    for (const auto& [path, failure] : cases) {
        SCOPED_TRACE(path.toStdString());
        LutLoadControl control;
        LutFileRequest r = request(path);
        r.maxBytes = 1024;
        try {
            readLutFile(r, control);
            ADD_FAILURE() << "read";
        } catch (const LutFileError& e) {
            EXPECT_EQ(e.failure(), failure);
        }
    }
    EXPECT_TRUE(stored().isEmpty());
}

// The job runs the read on a thread of its own and hands the table to the
// store's cache on the UI thread.
TEST_F(LutLoad, RunsOffTheUiThreadAndTheCacheLearnsOfTheTable) {
    async::waitFor(LutStore::init(dir.path()));
    std::atomic<QThread*> readOn{nullptr};
    setLutFileReader([&](const LutFileRequest& r, LutLoadControl& control) {
        readOn = QThread::currentThread();
        return readLutFile(r, control);
    });
    LutFileLoad load(file("two.cube", kIdentityCube), QStringLiteral("two"), kCap);
    ASSERT_TRUE(ended(load));
    EXPECT_NE(readOn.load(), nullptr);
    EXPECT_NE(readOn.load(), QThread::currentThread());
    const auto [id, table] = load.takeResult();
    EXPECT_EQ(table.title(), QStringLiteral("Two"));
    EXPECT_GT(LutStore::cachedBytes(), 0);
    EXPECT_TRUE(QFile::exists(*LutStore::folder() + "/" + id + ".cube"));
}

// A cancel ends the job at once; the worker, held until it sees the cancel,
// then finds its table dropped: nothing reaches the cache or the folder.
TEST_F(LutLoad, ACancelledLoadEndsAtOnceAndLeavesTheStoreAlone) {
    async::waitFor(LutStore::init(dir.path()));
    std::atomic<bool> sawCancel{false}, done{false};
    setLutFileReader([&](const LutFileRequest& r, LutLoadControl& control) {
        control.setProgress(0.25);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!control.cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        sawCancel = control.cancelled();
        // Would read and store the file, were it not cancelled.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } mark{done};
        return readLutFile(r, control);
    });
    LutFileLoad load(file("two.cube", kIdentityCube), QStringLiteral("two"), kCap);
    ASSERT_TRUE(spinUntil([&] { return load.progress() == 0.25; }, std::chrono::seconds(10)));
    int endings = 0;
    QObject::connect(&load, &LutFileLoad::ended, [&endings] { ++endings; });
    load.cancel();
    EXPECT_TRUE(load.isEnded());
    EXPECT_EQ(endings, 1);
    EXPECT_THROW(load.takeResult(), std::logic_error);
    ASSERT_TRUE(spinUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(sawCancel);
    QCoreApplication::processEvents();
    EXPECT_EQ(endings, 1) << "the worker's end after a cancel is dropped";
    EXPECT_EQ(LutStore::cachedBytes(), 0);
    EXPECT_TRUE(QDir(*LutStore::folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace kiravo::testing
