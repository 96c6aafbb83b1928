/*
 * Checks the sorting of files into RAW and JPEG by the path's extension, in either case, the
 * filter built on the chosen format, and the lookup of formats by name.
 */
#include "state/photo_format.h"

#include <gtest/gtest.h>

namespace {

// The two flags are checked separately, as a file can be neither: photo.png expects false for
// both.
struct FileCase {
    const char* path;
    bool raw;
    bool jpeg;
};

TEST(PhotoFormat, ClassifiesFilesByTheirExtension) {
    const FileCase cases[] = {
        {"/shoot/IMG_0001.CR3", true, false},
        {"/shoot/IMG_0001.cr3", true, false},
        {"/shoot/DSC_0001.NEF", true, false},
        {"a/b.3fr", true, false},
        {"a/b.iiq", true, false},
        {"/shoot/IMG_0001.JPG", false, true},
        {"/shoot/IMG_0001.jpeg", false, true},
        {"dng", false, false},          // no dot: no extension
        {".cr2", false, false},         // a leading dot only: no extension
        {"/shoot.cr2/photo", false, false},  // the folder's dot does not count
        {"photo.png", false, false},
        {"photo.", false, false},
    };
    for (const auto& c : cases) {
        // Names the path in a failure, since all cases share the two expectations below.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isRawFile(QString::fromUtf8(c.path)), c.raw);
        EXPECT_EQ(isJpegFile(QString::fromUtf8(c.path)), c.jpeg);
    }
}

// The JPEG choice is wider than isJpegFile: that is false for a .png, yet the filter keeps one.
TEST(PhotoFormat, KeepsFollowTheChosenFormat) {
    EXPECT_TRUE(keeps(PhotoFormat::jpeg, "x.png"));  // everything not RAW is on the JPEG side
    EXPECT_FALSE(keeps(PhotoFormat::jpeg, "x.arw"));
    EXPECT_FALSE(keeps(PhotoFormat::raw, "x.png"));
    EXPECT_TRUE(keeps(PhotoFormat::raw, "x.ARW"));
    EXPECT_TRUE(keeps(PhotoFormat::both, "x.arw"));
    EXPECT_TRUE(keeps(PhotoFormat::both, "x.heif"));
}

// Lookup is case-sensitive and gives nullopt for an unknown or empty name. The text form carries a
// prefix that the names looked up here lack.
TEST(PhotoFormat, NamesAreExact) {
    EXPECT_EQ(photoFormatByName("raw"), PhotoFormat::raw);
    EXPECT_EQ(photoFormatByName("jpeg"), PhotoFormat::jpeg);
    EXPECT_EQ(photoFormatByName("both"), PhotoFormat::both);
    EXPECT_EQ(photoFormatByName("RAW"), std::nullopt);
    EXPECT_EQ(photoFormatByName(""), std::nullopt);
    EXPECT_EQ(photoFormatText(PhotoFormat::both), "PhotoFormat.both");
}

}  // namespace
