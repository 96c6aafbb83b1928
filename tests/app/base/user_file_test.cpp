// Reading a file the user picked: only regular files, never past the cap,
// and never waiting on a FIFO or reading a device without end.
#include "base/user_file.h"

#include "../support/qt_print.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

struct UserFileCase {
    const char* name;
    // Makes the thing to read in the folder and gives its path.
    std::function<QString(const QTemporaryDir&)> make;
    int64_t cap;
    UserFile::Failure failure;
    QByteArray bytes = {};
};

void PrintTo(const UserFileCase& c, std::ostream* os) { *os << c.name; }

QString regular(const QTemporaryDir& dir, const QByteArray& bytes) {
    QFile f(dir.filePath(QStringLiteral("file")));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

QString fifo(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("pipe.xmp"));
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

QString linkTo(const QTemporaryDir& dir, const char* target) {
    const QString path = dir.filePath(QStringLiteral("link.cube"));
    EXPECT_TRUE(QFile::link(QString::fromUtf8(target), path));
    return path;
}

class ReadUserFile : public ::testing::TestWithParam<UserFileCase> {};

TEST_P(ReadUserFile, ReadsRegularFilesUpToTheCapOnly) {
    const UserFileCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const UserFile file = readUserFile(c.make(dir), c.cap);
    EXPECT_EQ(file.failure, c.failure);
    EXPECT_EQ(file.bytes, c.bytes);
    EXPECT_EQ(file.error.isEmpty(), c.failure != UserFile::Failure::cannotOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUserFile,
    ::testing::Values(
        UserFileCase{"Regular", [](const auto& d) { return regular(d, "abc"); }, 10, UserFile::Failure::none, "abc"},
        UserFileCase{"EmptyRegular", [](const auto& d) { return regular(d, {}); }, 10, UserFile::Failure::none},
        UserFileCase{"ExactlyAtTheCap", [](const auto& d) { return regular(d, "abcd"); }, 4, UserFile::Failure::none,
                     "abcd"},
        UserFileCase{"OneByteOverTheCap", [](const auto& d) { return regular(d, "abcde"); }, 4,
                     UserFile::Failure::tooLarge},
        // Opened for reading, a FIFO without a writer waits for ever.
        UserFileCase{"FifoDoesNotWaitForAWriter", fifo, 1 << 20, UserFile::Failure::notAFile},
        // /dev/zero says it is empty and never ends.
        UserFileCase{"DevZeroIsNotReadWithoutEnd", [](const auto&) { return QStringLiteral("/dev/zero"); }, 1 << 20,
                     UserFile::Failure::notAFile},
        UserFileCase{"LinkToADevice", [](const auto& d) { return linkTo(d, "/dev/zero"); }, 1 << 20,
                     UserFile::Failure::notAFile},
        UserFileCase{"Folder", [](const auto& d) { return d.path(); }, 1 << 20, UserFile::Failure::notAFile},
        UserFileCase{"Missing", [](const auto& d) { return d.filePath(QStringLiteral("gone")); }, 1 << 20,
                     UserFile::Failure::cannotOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// A watched read shows every block with the file's size, and a watcher that
// says no stops it there: nothing of what was read is handed back.
TEST(ReadUserFileWatched, ShowsEachBlockAndStopsWhenTheWatcherSaysNo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray bytes(300 * 1024, 'x');
    for (qsizetype i = 0; i < bytes.size(); i += 97) bytes[i] = char('a' + i % 26);
    const QString path = regular(dir, bytes);

    QByteArray seen;
    int blocks = 0;
    const UserFile whole = readUserFile(path, 1 << 20, [&](QByteArrayView block, int64_t size) {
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
    const UserFile stopped = readUserFile(path, 1 << 20, [&](QByteArrayView, int64_t) { return ++shown < 2; });
    EXPECT_EQ(stopped.failure, UserFile::Failure::stopped);
    EXPECT_TRUE(stopped.bytes.isEmpty());
    EXPECT_EQ(shown, 2) << "no block is read after the watcher said no";
}

}  // namespace
