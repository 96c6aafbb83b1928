// Reading and writing files so that nothing on the disk can hold, fool or
// cut them: only regular files are read, never past the bound and never
// waiting on a FIFO; writes go through a new hidden file that is checked
// before it takes the file's place; a link is written through, and
// nothing that is no regular file is ever replaced.
#include "base/safe_file.h"

#include "../support/file_size_limit.h"
#include "../support/qt_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <utility>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using safe_file::Failure;
using Step = safe_file::testing::Step;

QString regular(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QString fifoAt(const QString& path) {
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

QString linkAt(const QString& path, const QString& target) {
    EXPECT_TRUE(QFile::link(target, path));
    return path;
}

bool isLink(const QString& path) { return QFileInfo(path).isSymLink(); }

// Everything in the folder, hidden files included.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- reads ---------------------------------------------------------------

struct ReadCase {
    const char* name;
    // Makes the thing to read in the folder and gives its path.
    std::function<QString(const QTemporaryDir&)> make;
    int64_t bound;
    Failure failure;
    QByteArray bytes = {};
    safe_file::Links links = safe_file::Links::follow;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

QString fileIn(const QTemporaryDir& dir, const QByteArray& bytes) { return regular(dir.filePath("file"), bytes); }

// Several hundred megabytes that take no room: a sparse file.
QString sparse(const QTemporaryDir& dir) {
    QFile f(dir.filePath("huge"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(qint64(600) << 20));
    return f.fileName();
}

class SafeRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SafeRead, ReadsRegularFilesUpToTheBoundOnly) {
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const safe_file::Read file = safe_file::read(c.make(dir), c.bound, c.links);
    EXPECT_EQ(file.failure, c.failure) << file.reason().toStdString();
    EXPECT_EQ(file.bytes, c.bytes);
    EXPECT_EQ(file.ok(), file.reason().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeRead,
    ::testing::Values(
        ReadCase{"Regular", [](const auto& d) { return fileIn(d, "abc"); }, 10, Failure::none, "abc"},
        ReadCase{"EmptyRegular", [](const auto& d) { return fileIn(d, {}); }, 10, Failure::none},
        ReadCase{"ExactlyAtTheBound", [](const auto& d) { return fileIn(d, "abcd"); }, 4, Failure::none, "abcd"},
        ReadCase{"OneByteOverTheBound", [](const auto& d) { return fileIn(d, "abcde"); }, 4, Failure::tooLarge},
        ReadCase{"SeveralHundredMegabytes", sparse, 64 << 20, Failure::tooLarge},
        // Opened for reading, a FIFO without a writer waits for ever.
        ReadCase{"FifoDoesNotWaitForAWriter", [](const auto& d) { return fifoAt(d.filePath("pipe")); }, 1 << 20,
                 Failure::notAFile},
        // /dev/zero says it is empty and never ends.
        ReadCase{"DevZeroIsNotReadWithoutEnd", [](const auto&) { return QStringLiteral("/dev/zero"); }, 1 << 20,
                 Failure::notAFile},
        ReadCase{"LinkToDevZero", [](const auto& d) { return linkAt(d.filePath("link"), "/dev/zero"); }, 1 << 20,
                 Failure::notAFile},
        ReadCase{"LinkToAFifo",
                 [](const auto& d) { return linkAt(d.filePath("link"), fifoAt(d.filePath("pipe"))); }, 1 << 20,
                 Failure::notAFile},
        ReadCase{"Folder", [](const auto& d) { return d.path(); }, 1 << 20, Failure::notAFile},
        ReadCase{"Missing", [](const auto& d) { return d.filePath("gone"); }, 1 << 20, Failure::missing},
        ReadCase{"DanglingLink", [](const auto& d) { return linkAt(d.filePath("link"), d.filePath("gone")); },
                 1 << 20, Failure::danglingLink},
        ReadCase{"LinkToItself", [](const auto& d) { return linkAt(d.filePath("link"), d.filePath("link")); },
                 1 << 20, Failure::danglingLink},
        ReadCase{"LinkIsReadThrough", [](const auto& d) { return linkAt(d.filePath("link"), fileIn(d, "abc")); },
                 10, Failure::none, "abc"},
        ReadCase{"LinkRefusedWhenAsked", [](const auto& d) { return linkAt(d.filePath("link"), fileIn(d, "abc")); },
                 10, Failure::notAFile, {}, safe_file::Links::refuse}),
    [](const auto& info) { return std::string(info.param.name); });

// A link read through names the file it led to.
TEST(SafeReadLink, NamesTheFileItLedTo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = fileIn(dir, "abc");
    const safe_file::Read read = safe_file::read(linkAt(dir.filePath("link"), file), 10);
    EXPECT_EQ(read.path, QFileInfo(file).canonicalFilePath());
}

// A watched read shows every block with the file's size, and a watcher that
// says no stops it there: nothing of what was read is handed back.
TEST(SafeReadWatched, ShowsEachBlockAndStopsWhenTheWatcherSaysNo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray bytes(300 * 1024, 'x');
    for (qsizetype i = 0; i < bytes.size(); i += 97) bytes[i] = char('a' + i % 26);
    const QString path = fileIn(dir, bytes);

    QByteArray seen;
    int blocks = 0;
    const safe_file::Read whole = safe_file::read(path, 1 << 20, [&](QByteArrayView block, int64_t size) {
        EXPECT_EQ(size, bytes.size());
        seen += block;
        ++blocks;
        return true;
    });
    EXPECT_TRUE(whole.ok());
    EXPECT_EQ(whole.bytes, bytes);
    EXPECT_EQ(seen, bytes);
    EXPECT_GT(blocks, 1);

    int shown = 0;
    const safe_file::Read stopped = safe_file::read(path, 1 << 20, [&](QByteArrayView, int64_t) { return ++shown < 2; });
    EXPECT_EQ(stopped.failure, Failure::stopped);
    EXPECT_TRUE(stopped.bytes.isEmpty());
    EXPECT_EQ(shown, 2) << "no block is read after the watcher said no";

    seen.clear();
    const safe_file::Read streamed = safe_file::stream(path, 1 << 20, [&](QByteArrayView block, int64_t) {
        seen += block;
        return true;
    });
    EXPECT_TRUE(streamed.ok());
    EXPECT_TRUE(streamed.bytes.isEmpty()) << "a stream keeps nothing";
    EXPECT_EQ(seen, bytes);
}

// ---- writes --------------------------------------------------------------

// A folder holding the file "settings" (the old bytes), and another folder
// beside it for what links lead to.
class SafeWriteFixture {
public:
    SafeWriteFixture() {
        EXPECT_TRUE(dir_.isValid());
        EXPECT_TRUE(QDir().mkpath(folder()));
        EXPECT_TRUE(QDir().mkpath(elsewhere()));
    }
    QString folder() const { return dir_.filePath("config"); }
    QString elsewhere() const { return dir_.filePath("elsewhere"); }
    QString file() const { return QDir(folder()).filePath("settings"); }
    QString in(const QString& name) const { return QDir(folder()).filePath(name); }

private:
    QTemporaryDir dir_;
};

struct WriteCase {
    const char* name;
    // Puts something at the file's path (or at another name beside it) and
    // gives what must read back from the path afterwards when it is no
    // regular file.
    std::function<void(const SafeWriteFixture&)> plant;
    Failure failure;
    // Checks what the write left, beyond the outcome.
    std::function<void(const SafeWriteFixture&)> check;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class SafeWrite : public ::testing::TestWithParam<WriteCase> {};

// Whatever is planted, nothing outside the file itself is written, the
// write succeeds or is refused as it should, and no hidden file is left.
TEST_P(SafeWrite, WritesOnlyTheFileAndRefusesWhatIsNoFile) {
    const WriteCase& c = GetParam();
    SafeWriteFixture f;
    c.plant(f);
    const safe_file::Outcome written = safe_file::write(f.file(), "new bytes");
    EXPECT_EQ(written.failure, c.failure) << written.reason().toStdString();
    c.check(f);
    if (c.failure == Failure::system) EXPECT_EQ(written.error, ENOENT);
    for (const QString& name : entries(f.folder()))
        EXPECT_FALSE(name.endsWith(".part") && name.startsWith(".settings.") && name != ".settings.part")
            << "hidden file left: " << name.toStdString();
}

const QString kOutside = QStringLiteral("outside");

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWrite,
    ::testing::Values(
        WriteCase{"NewFile", [](const auto&) {}, Failure::none,
                  [](const auto& f) { EXPECT_EQ(contents(f.file()), "new bytes"); }},
        WriteCase{"ReplacesAFileAndKeepsItsPermissions",
                  [](const auto& f) {
                      regular(f.file(), "old");
                      ::chmod(QFile::encodeName(f.file()).constData(), 0640);
                  },
                  Failure::none,
                  [](const auto& f) {
                      EXPECT_EQ(contents(f.file()), "new bytes");
                      struct stat st {};
                      ASSERT_EQ(::stat(QFile::encodeName(f.file()).constData(), &st), 0);
                      EXPECT_EQ(st.st_mode & 07777, 0640u);
                  }},
        WriteCase{"LinkAtTheFileIsWrittenThrough",
                  [](const auto& f) {
                      linkAt(f.file(), regular(QDir(f.elsewhere()).filePath("real"), "old"));
                  },
                  Failure::none,
                  [](const auto& f) {
                      EXPECT_TRUE(isLink(f.file())) << "the link stays a link";
                      EXPECT_EQ(contents(QDir(f.elsewhere()).filePath("real")), "new bytes");
                      EXPECT_EQ(entries(f.elsewhere()), QStringList{"real"});
                  }},
        WriteCase{"DanglingLinkAtTheFileIsRefused",
                  [](const auto& f) { linkAt(f.file(), QDir(f.elsewhere()).filePath("gone")); }, Failure::danglingLink,
                  [](const auto& f) {
                      EXPECT_TRUE(isLink(f.file()));
                      EXPECT_TRUE(entries(f.elsewhere()).isEmpty()) << "nothing made where it points";
                  }},
        WriteCase{"LinkToAFolderIsRefused", [](const auto& f) { linkAt(f.file(), f.elsewhere()); }, Failure::notAFile,
                  [](const auto& f) { EXPECT_TRUE(isLink(f.file())); }},
        WriteCase{"FifoAtTheFileIsRefusedWithoutWaiting", [](const auto& f) { fifoAt(f.file()); }, Failure::notAFile,
                  [](const auto& f) {
                      struct stat st {};
                      ASSERT_EQ(::lstat(QFile::encodeName(f.file()).constData(), &st), 0);
                      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
                  }},
        WriteCase{"FolderAtTheFileIsRefused", [](const auto& f) { QDir().mkpath(f.file()); }, Failure::notAFile,
                  [](const auto& f) { EXPECT_TRUE(QFileInfo(f.file()).isDir()); }},
        // The name an earlier version wrote through, planted as a link to a
        // file outside the folder: that file is never written.
        WriteCase{"LinkPlantedAtTheOldHiddenName",
                  [](const auto& f) {
                      regular(f.file(), "old");
                      linkAt(f.in(".settings.part"), regular(QDir(f.elsewhere()).filePath(kOutside), "theirs"));
                  },
                  Failure::none,
                  [](const auto& f) {
                      EXPECT_EQ(contents(f.file()), "new bytes");
                      EXPECT_FALSE(isLink(f.file()));
                      EXPECT_EQ(contents(QDir(f.elsewhere()).filePath(kOutside)), "theirs");
                      EXPECT_TRUE(isLink(f.in(".settings.part")));
                  }},
        WriteCase{"FifoPlantedAtTheOldHiddenName",
                  [](const auto& f) {
                      regular(f.file(), "old");
                      fifoAt(f.in(".settings.part"));
                  },
                  Failure::none, [](const auto& f) { EXPECT_EQ(contents(f.file()), "new bytes"); }},
        // An export into a folder that has gone: told, and no folder made.
        WriteCase{"MissingFolderIsNotMade", [](const auto& f) { QDir(f.folder()).removeRecursively(); },
                  Failure::system, [](const auto& f) { EXPECT_FALSE(QFileInfo::exists(f.folder())); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a full disk, or any refusal, at each step -----------------------------

struct StepCase {
    const char* name;
    Step step;
    Failure failure;
    // The new bytes are in place: only the folder's sync failed.
    bool replaced = false;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SafeWriteFailing : public ::testing::TestWithParam<StepCase> {};

// A write that fails at any step leaves the file as it was (or, once it is
// renamed, as it is now) and no hidden file, and says so with the error; a
// cut copy aside is never named.
TEST_P(SafeWriteFailing, LeavesTheOldFileAndNoHiddenFile) {
    const StepCase& c = GetParam();
    SafeWriteFixture f;
    regular(f.file(), "old bytes");
    QByteArray bytes(300 * 1024, 'n');
    {
        const safe_file::testing::FailAt failing(c.step, ENOSPC);
        const safe_file::Outcome written = safe_file::write(f.file(), bytes);
        EXPECT_EQ(written.failure, c.failure);
        if (c.failure == Failure::system) EXPECT_EQ(written.error, ENOSPC);
        EXPECT_EQ(contents(f.file()), c.replaced ? bytes : QByteArray("old bytes"));

        const safe_file::Outcome copy = safe_file::keepAside(f.file(), "unread", "set aside");
        EXPECT_EQ(copy.failure, c.replaced ? Failure::system : c.failure);
    }
    QStringList left = entries(f.folder());
    left.removeAll("settings");
    if (c.replaced) EXPECT_EQ(left.size(), 1) << "the copy is named once it is whole: " << left.join(' ').toStdString();
    else EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SafeWriteFailing,
    ::testing::Values(StepCase{"Create", Step::create, Failure::system}, StepCase{"Write", Step::write, Failure::system},
                      StepCase{"Sync", Step::sync, Failure::system}, StepCase{"Close", Step::close, Failure::system},
                      // The hidden file reads back cut: it is not whole.
                      StepCase{"CheckFindsItCut", Step::check, Failure::notWhole},
                      StepCase{"Rename", Step::rename, Failure::system},
                      StepCase{"SyncFolder", Step::syncFolder, Failure::system, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file size limit refuses the write part way, as a full disk does, with
// no help from the seam.
TEST(SafeWriteFull, AWriteCutPartWayLeavesTheOldFile) {
    SafeWriteFixture f;
    regular(f.file(), "old bytes");
    const kiravo::testing::FileSizeLimit limit(64 * 1024);
    const safe_file::Outcome written = safe_file::write(f.file(), QByteArray(1 << 20, 'n'));
    EXPECT_EQ(written.failure, Failure::system);
    EXPECT_EQ(written.error, EFBIG);
    EXPECT_EQ(contents(f.file()), "old bytes");
    EXPECT_EQ(entries(f.folder()), QStringList{"settings"});
}

// ---- a write a block at a time ---------------------------------------------

TEST(SafeWriter, PutsTheBlocksInPlaceOnlyAtCommit) {
    SafeWriteFixture f;
    regular(f.file(), "old");
    {
        safe_file::Writer writer(f.file());
        EXPECT_TRUE(writer.add("one "));
        EXPECT_TRUE(writer.add("two"));
        EXPECT_EQ(contents(f.file()), "old");
    }
    EXPECT_EQ(contents(f.file()), "old") << "dropped without a commit";
    EXPECT_EQ(entries(f.folder()), QStringList{"settings"});

    safe_file::Writer writer(f.file());
    writer.add("one ");
    writer.add("two");
    const safe_file::Outcome named = writer.commit("other");
    EXPECT_TRUE(named.ok()) << named.reason().toStdString();
    EXPECT_EQ(named.path, f.in("other"));
    EXPECT_EQ(contents(f.in("other")), "one two");
    EXPECT_EQ(contents(f.file()), "old");
}

// ---- copies aside --------------------------------------------------------

// One damage is kept once: the same bytes met again (at every write, at
// every start) find the copy that holds them.
TEST(SafeKeepAside, KeepsEachDamageOnceAndNeverReplacesACopy) {
    SafeWriteFixture f;
    regular(f.file(), "current");
    const safe_file::Outcome first = safe_file::keepAside(f.file(), "unread", "damaged");
    ASSERT_TRUE(first.ok()) << first.reason().toStdString();
    EXPECT_TRUE(QFileInfo(first.path).fileName().startsWith("settings.unread.")) << first.path.toStdString();
    EXPECT_TRUE(first.path.endsWith(".bak"));
    EXPECT_EQ(contents(first.path), "damaged");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(first.path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "a copy is private";

    for (int again = 0; again < 3; ++again) EXPECT_EQ(safe_file::keepAside(f.file(), "unread", "damaged").path, first.path);
    const safe_file::Outcome other = safe_file::keepAside(f.file(), "unread", "damaged otherwise");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.path, first.path);
    EXPECT_EQ(contents(first.path), "damaged") << "never written over";
    EXPECT_EQ(contents(other.path), "damaged otherwise");
    EXPECT_NE(safe_file::keepAside(f.file(), "unreadable", "damaged").path, first.path) << "labels apart";
    EXPECT_EQ(entries(f.folder()).size(), 4);
}

// A kill while a copy was written leaves its hidden file, never a named
// copy: the next start writes one copy, and the leftover goes, while the
// hidden file of a write still under way stays.
TEST(SafeKeepAside, ACopyCutByAKillIsNeverTakenForOne) {
    SafeWriteFixture f;
    regular(f.file(), "current");
    const QString cut = regular(f.in(".settings.unread.AbC123.part"), "damag");
    const QString underWay = regular(f.in(".settings.XyZ789.part"), "new by");
    QFile held(underWay);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(held.handle(), LOCK_EX), 0);

    const safe_file::Outcome copy = safe_file::keepAside(f.file(), "unread", "damaged");
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(safe_file::removeLeftovers(f.file()), 1);
    EXPECT_FALSE(QFileInfo::exists(cut));
    EXPECT_TRUE(QFileInfo::exists(underWay));
    EXPECT_EQ(entries(f.folder()), (QStringList{".settings.XyZ789.part", "settings", QFileInfo(copy.path).fileName()}));
}

// A sweep of leftovers (the first write of the settings) while a write or a
// copy aside of this same program is at any of its steps, on another
// thread: the hidden file under way is left alone, and the write ends well.
// Between its close and its rename the hidden file used to be unlocked,
// and a copy of the presets set aside at the start was lost so.
class SafeSweepWhileWriting : public ::testing::TestWithParam<Step> {};

TEST_P(SafeSweepWhileWriting, LeavesTheHiddenFileOfAWriteUnderWay) {
    const std::vector<std::pair<const char*, std::function<safe_file::Outcome(const QString&)>>> writes{
        {"a write", [](const QString& file) { return safe_file::write(file, "new bytes"); }},
        {"a copy aside", [](const QString& file) { return safe_file::keepAside(file, "unread", "new bytes"); }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        SafeWriteFixture f;
        regular(f.file(), "old bytes");
        safe_file::testing::Hold held(GetParam());
        std::future<safe_file::Outcome> done = std::async(std::launch::async, write, f.file());
        ASSERT_TRUE(held.waitForWrites(1, std::chrono::seconds(10))) << "the write reaches the step";
        EXPECT_EQ(safe_file::removeLeftovers(f.file()), 0) << entries(f.folder()).join(' ').toStdString();
        held.release();
        const safe_file::Outcome written = done.get();
        ASSERT_TRUE(written.ok()) << written.reason().toStdString();
        EXPECT_EQ(contents(written.path), "new bytes");
        EXPECT_EQ(entries(f.folder()).filter(".part").size(), 0) << entries(f.folder()).join(' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SafeSweepWhileWriting,
                         ::testing::Values(Step::write, Step::sync, Step::check, Step::close, Step::rename),
                         [](const auto& info) {
                             switch (info.param) {
                             case Step::write: return std::string("Write");
                             case Step::sync: return std::string("Sync");
                             case Step::check: return std::string("Check");
                             case Step::close: return std::string("Close");
                             case Step::rename: return std::string("Rename");
                             default: return std::string("Other");
                             }
                         });

}  // namespace
