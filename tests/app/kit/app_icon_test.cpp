// The header's icon is decoded from its large asset once per cache folder:
// later starts read the small copy the first one kept, and a copy that
// cannot be read is decoded and written anew.
#include "kit/fonts.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class AppIconCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cache.isValid());
        saved = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    }
    void TearDown() override {
        if (saved.isNull()) qunsetenv("XDG_CACHE_HOME");
        else qputenv("XDG_CACHE_HOME", saved);
    }
    QStringList copies() const {
        QStringList found;
        QDirIterator it(cache.path(), {QStringLiteral("app-icon-*.png")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
        return found;
    }
    static QImage argb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

    QTemporaryDir cache;
    QByteArray saved;
};

TEST_F(AppIconCache, ALaterStartReadsTheCopyTheFirstKept) {
    const QImage first = cachedAppIcon(32);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(32, 32));
    const QStringList kept = copies();
    ASSERT_EQ(kept.size(), 1) << "no copy kept for the next start";

    // What is read is the copy, not the asset decoded again.
    QImage marker(32, 32, QImage::Format_ARGB32);
    marker.fill(Qt::red);
    ASSERT_TRUE(marker.save(kept.first(), "PNG"));
    EXPECT_EQ(argb(cachedAppIcon(32)), argb(marker));

    // A damaged copy, or one of another size, is decoded anew and replaced.
    for (const QByteArray& damage : {QByteArray("not a picture"), QByteArray()}) {
        SCOPED_TRACE(damage.isEmpty() ? "empty copy" : "garbled copy");
        QFile file(kept.first());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damage);
        file.close();
        EXPECT_EQ(argb(cachedAppIcon(32)), argb(first));
        EXPECT_EQ(argb(QImage(kept.first())), argb(first)) << "the damaged copy stays";
    }
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(kept.first(), "PNG"));
    EXPECT_EQ(argb(cachedAppIcon(32)), argb(first));

    // Each size keeps a copy of its own.
    EXPECT_EQ(cachedAppIcon(48).size(), QSize(48, 48));
    EXPECT_EQ(copies().size(), 2);
}

// Start-up waits for the decoded icon, not for the copy to reach the disk:
// the image is handed over before the copy is written, and only when the
// asset was decoded.
TEST_F(AppIconCache, TheDecodedIconIsGivenBeforeTheCopyIsWritten) {
    QImage given;
    QStringList keptWhenGiven{QStringLiteral("not called")};
    const QImage first = cachedAppIcon(32, [&](const QImage& image) {
        given = image;
        keptWhenGiven = copies();
    });
    EXPECT_TRUE(keptWhenGiven.isEmpty()) << "the copy was written before the image was given";
    EXPECT_EQ(argb(given), argb(first));
    EXPECT_EQ(copies().size(), 1);

    bool called = false;
    EXPECT_EQ(argb(cachedAppIcon(32, [&](const QImage&) { called = true; })), argb(first));
    EXPECT_FALSE(called) << "a copy that was read needs no handing over";
}

}  // namespace
