// Loading a picked `.cube` file on the load's worker: what the read refuses
// before the file is in memory, what reaches the store's folder and cache,
// and what a cancel leaves.
#include "develop/luts_load.h"

#include "base/async.h"

#include "../support/bounded_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

// Whatever the read cannot take whole is a LutFileError with its reason,
// before anything is parsed or written.
TEST_F(LutLoad, FilesThatCannotBeReadWholeFailWithTheirReason) {
    const QString fifo = dir.filePath(QStringLiteral("pipe.cube"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::pair<QString, UserFile::Failure> cases[] = {
        {dir.filePath(QStringLiteral("gone.cube")), UserFile::Failure::cannotOpen},
        {fifo, UserFile::Failure::notAFile},
        {QStringLiteral("/dev/zero"), UserFile::Failure::notAFile},
        {file("big.cube", QByteArray(2048, '\n')), UserFile::Failure::tooLarge},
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
    EXPECT_TRUE(QDir(*LutStore::folder()).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace kiravo::testing
