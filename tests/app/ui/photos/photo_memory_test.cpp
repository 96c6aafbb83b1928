// What reading a photo file may cost: a file in the shoot folder far larger
// than any photo (a disk image, a video given a photo's name, a file cut off
// at a huge size) is not read into memory by any view, and shows as
// unreadable; the photos beside it still show. The readers run in a child
// process (child/show_photos.cpp), whose high-water mark of resident memory
// is its own.
#include "../../support/photo_fixtures.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A file of `size` bytes that begins with `head`, with no blocks written
// after it.
void sparseFile(const QString& path, const QByteArray& head, off_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.constData(), size_t(head.size())), ssize_t(head.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

struct ChildRun {
    long idleKb = -1, peakKb = -1;
    QMap<QString, QString> files;  // name: what each reader made of it
    QString log;
    int exitCode = -1;
};

ChildRun showPhotos(const QString& folder) {
    ChildRun run;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KIRAVO_BRIDGE_LIB_DIR"), QStringLiteral(KIRAVO_REAL_BRIDGE_DIR));
    env.insert(QStringLiteral("KIRAVO_LOG"), QStringLiteral("warn"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(KIRAVO_SHOW_PHOTOS_CHILD), {folder});
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished();
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.log = QString::fromUtf8(child.readAllStandardError());
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == "idle") run.idleKb = words[1].toLong();
        if (words.size() == 2 && words[0] == "peak") run.peakKb = words[1].toLong();
        if (words.size() == 8 && words[0] == "file")
            run.files.insert(QString::fromUtf8(words[1]),
                             QString::fromUtf8(words[3] + ' ' + words[5] + ' ' + words[7]));
    }
    return run;
}

TEST(HugeFilesInTheShootFolder, AreNotReadByAnyViewAndThePhotosBesideThemStillShow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr off_t kGiB = off_t(1) << 30;
    // Begins as a JPEG does, so it is taken for one and read whole.
    sparseFile(dir.filePath(QStringLiteral("huge.jpg")), QByteArray("\xFF\xD8\xFF\xE0", 4), kGiB);
    // Nothing a JPEG reader knows: left to Qt's other readers.
    sparseFile(dir.filePath(QStringLiteral("zeros.JPG")), QByteArray(1, '\0'), kGiB);
    // A RAW's name over a JPEG: the camera library hands such a file back
    // whole as its own preview.
    sparseFile(dir.filePath(QStringLiteral("huge.CR3")), QByteArray("\xFF\xD8\xFF\xE0", 4), kGiB);
    {
        QFile photo(dir.filePath(QStringLiteral("photo.jpg")));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        ASSERT_TRUE(kiravo::testing::quadrantPhoto(640, 480).save(&photo, "JPEG"));
    }

    const ChildRun run = showPhotos(dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString();
    ASSERT_GT(run.idleKb, 0);
    ASSERT_GT(run.peakKb, 0);
    EXPECT_EQ(run.files.value(QStringLiteral("photo.jpg")), QStringLiteral("shown ready yes"))
        << "a photo beside the huge files still shows in every view";
    for (const char* name : {"huge.jpg", "zeros.JPG", "huge.CR3"})
        EXPECT_EQ(run.files.value(QString::fromLatin1(name)), QStringLiteral("unreadable failed no")) << name;
    EXPECT_LT(run.peakKb - run.idleKb, 100 * 1024) << "resident memory went from " << run.idleKb << " to "
                                                   << run.peakKb << " KB";
    for (const char* name : {"huge.jpg", "zeros.JPG"})
        EXPECT_TRUE(run.log.contains(dir.filePath(QString::fromLatin1(name)) +
                                     QStringLiteral(": it holds more than the 134217728 bytes")))
            << "the log names " << name << ":\n" << run.log.toStdString();
    EXPECT_TRUE(run.log.contains(QStringLiteral("No preview of ") + dir.filePath(QStringLiteral("huge.CR3")) +
                                 QStringLiteral(": I/O error: JPEG file of 1073741824 bytes is too large to show")))
        << run.log.toStdString();
}

}  // namespace
