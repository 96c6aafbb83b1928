// Moving a photo into another folder: never replacing a file, never
// following a link, whole and with the photo's time across file systems,
// with the folder's mode when asked, and leaving the source where it was
// on failure.
#include "base/safe_move.h"

#include "../support/qt_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kPhoto = QByteArray(300000, 'k') + "end";

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// A folder on another file system than the temporary one, when there is
// one (/dev/shm is a tmpfs on most systems).
bool onAnotherFileSystem(const QString& a, const QString& b) { return statOf(a).st_dev != statOf(b).st_dev; }

struct MoveCase {
    const char* name;
    bool acrossFileSystems;
    // Makes the source in `from` (and whatever else the case needs in `to`)
    // and gives the source's path.
    std::function<QString(const QString& from, const QString& to)> make;
    std::optional<mode_t> mode;
    // The name the photo takes in `to`; empty when the move must fail.
    QString expected;
    mode_t expectedMode = 0600;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

QString photo(const QString& from, const QString&) {
    const QString path = from + "/IMG_0001.CR3";
    writeFile(path, kPhoto);
    // Taken an hour ago: the move must not make it newer.
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    return path;
}

QString photoWhoseNameIsTaken(const QString& from, const QString& to) {
    writeFile(to + "/IMG_0001.CR3", "old");
    return photo(from, to);
}

// A link planted under the photo's name in the target: not written
// through, not replaced; the photo takes the next name.
QString photoWithALinkAtItsName(const QString& from, const QString& to) {
    writeFile(from + "/elsewhere.jpg", "precious");
    EXPECT_EQ(::symlink(QFile::encodeName(from + "/elsewhere.jpg").constData(),
                        QFile::encodeName(to + "/IMG_0001.CR3").constData()),
              0);
    return photo(from, to);
}

class SafeMove : public ::testing::TestWithParam<MoveCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(from.isValid());
        to = GetParam().acrossFileSystems ? std::make_unique<QTemporaryDir>("/dev/shm/kiravo-move-XXXXXX")
                                          : std::make_unique<QTemporaryDir>();
        if (!to->isValid() || onAnotherFileSystem(from.path(), to->path()) != GetParam().acrossFileSystems)
            GTEST_SKIP() << "needs a second file system at /dev/shm";
    }

    QTemporaryDir from;
    std::unique_ptr<QTemporaryDir> to;
};

TEST_P(SafeMove, TakesAFreeNameWholeOrLeavesTheSourceAlone) {
    const MoveCase& c = GetParam();
    const QString source = c.make(from.path(), to->path());
    const QStringList before = QDir(to->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const bool existed = QFileInfo(source).exists() || QFileInfo(source).isSymLink();
    struct stat was {};
    ::lstat(QFile::encodeName(source).constData(), &was);
    // Only a photo is read: a FIFO would wait for a writer.
    const QByteArray bytes = S_ISREG(was.st_mode) ? readFile(source) : QByteArray();

    QString error;
    const auto moved = safe_move::moveToFreeName(source, to->path(), error, safe_move::Options{c.mode});
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(moved);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(QFileInfo(source).exists() || QFileInfo(source).isSymLink(), existed) << "the source stays";
        EXPECT_EQ(QDir(to->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before)
            << "nothing is left in the folder";
        return;
    }
    ASSERT_TRUE(moved) << error.toStdString();
    EXPECT_EQ(*moved, to->path() + '/' + c.expected);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(readFile(*moved), bytes);
    const struct stat now = statOf(*moved);
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << "the time it was taken";
    EXPECT_EQ(now.st_mode & 07777, c.expectedMode);
    // Every file that was there is as it was, and no half copy is left.
    QStringList after = QDir(to->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    after.removeAll(c.expected);
    EXPECT_EQ(after, before);
    for (const QString& name : before)
        if (!QFileInfo(to->path() + '/' + name).isSymLink()) EXPECT_EQ(readFile(to->path() + '/' + name), "old");
    if (QFile::exists(from.path() + "/elsewhere.jpg")) EXPECT_EQ(readFile(from.path() + "/elsewhere.jpg"), "precious");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SafeMove,
    ::testing::Values(
        MoveCase{"its_own_name", false, photo, std::nullopt, "IMG_0001.CR3"},
        MoveCase{"a_taken_name_is_never_replaced", false, photoWhoseNameIsTaken, std::nullopt, "IMG_0001 (2).CR3"},
        MoveCase{"a_link_at_its_name_is_left_alone", false, photoWithALinkAtItsName, std::nullopt,
                 "IMG_0001 (2).CR3"},
        MoveCase{"with_the_folders_mode", false, photo, mode_t(0644), "IMG_0001.CR3", 0644},
        MoveCase{"across_file_systems_its_own_name", true, photo, std::nullopt, "IMG_0001.CR3"},
        MoveCase{"across_file_systems_a_taken_name_is_never_replaced", true, photoWhoseNameIsTaken, std::nullopt,
                 "IMG_0001 (2).CR3"},
        MoveCase{"across_file_systems_a_link_at_its_name_is_left_alone", true, photoWithALinkAtItsName,
                 std::nullopt, "IMG_0001 (2).CR3"},
        MoveCase{"across_file_systems_with_the_folders_mode", true, photo, mode_t(0644), "IMG_0001.CR3", 0644},
        MoveCase{"a_link_is_not_moved", false,
                 [](const QString& from, const QString& to) {
                     const QString link = from + "/IMG_0001.CR3";
                     writeFile(from + "/target.jpg", "precious");
                     EXPECT_EQ(::symlink("target.jpg", QFile::encodeName(link).constData()), 0);
                     (void)to;
                     return link;
                 },
                 std::nullopt, ""},
        MoveCase{"a_fifo_is_not_moved", true,
                 [](const QString& from, const QString&) {
                     const QString fifo = from + "/IMG_0001.CR3";
                     EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
                     return fifo;
                 },
                 std::nullopt, ""},
        MoveCase{"a_missing_source", true, [](const QString& from, const QString&) { return from + "/gone.jpg"; },
                 std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoMode, IsTheFoldersWithoutExecuteBits) {
    QTemporaryDir root;
    const struct Case {
        const char* name;
        mode_t folder;
        mode_t photo;
    } cases[] = {{"shared", 0755, 0644}, {"private", 0700, 0600}, {"group", 0770, 0660}};
    for (const Case& c : cases) {
        const QString folder = root.filePath(c.name);
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folder), 0);
        EXPECT_EQ(safe_move::photoModeOf(folder), c.photo) << c.name;
    }
    EXPECT_EQ(safe_move::photoModeOf(root.filePath("missing")), mode_t(0644));
}

// Bytes with no name on a disk (held in memory) are written out as a move
// across file systems writes them, and stay where they were.
TEST(CopyToFreeName, WritesAMemoryFileOutUnderAFreeName) {
    QTemporaryDir to;
    writeFile(to.filePath("IMG_0002.JPG"), "old");
    const int fd = ::memfd_create("IMG_0002.JPG", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kPhoto.constData(), size_t(kPhoto.size())), ssize_t(kPhoto.size()));

    QString error;
    const auto written = safe_move::copyToFreeName(fd, "IMG_0002.JPG", to.path(), error, {mode_t(0644)});
    ASSERT_TRUE(written) << error.toStdString();
    EXPECT_EQ(*written, to.filePath("IMG_0002 (2).JPG"));
    EXPECT_EQ(readFile(*written), kPhoto);
    EXPECT_EQ(statOf(*written).st_mode & 07777, mode_t(0644));
    EXPECT_EQ(readFile(to.filePath("IMG_0002.JPG")), "old");
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, kPhoto.size()) << "the memory file stays as it was";
    ::close(fd);
}

TEST(NumberedName, NumbersBeforeTheExtension) {
    EXPECT_EQ(safe_move::numberedName("IMG_0001.CR3", 2), "IMG_0001 (2).CR3");
    EXPECT_EQ(safe_move::numberedName("a.tar.gz", 3), "a.tar (3).gz");
    EXPECT_EQ(safe_move::numberedName("README", 2), "README (2)");
    EXPECT_EQ(safe_move::numberedName(".hidden", 2), ".hidden (2)");
}

}  // namespace
