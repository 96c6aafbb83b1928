// init_app's one-time set-up and the photo calls that need no camera.
#include "dispatch.h"
#include "photos.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace kiravo::bridge {
namespace {

// The entries are whole "NAME=value" strings, so comparing two snapshots finds changed values as
// well as added or removed names. The set makes the order of environ irrelevant.
std::set<std::string> environment() {
    std::set<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) out.insert(*e);
    return out;
}

TEST(InitApp, WritesNoEnvironmentVariableAndSwitchesTracesOn) {
    if (getenv(backtrace_variable) != nullptr) GTEST_SKIP() << backtrace_variable << " is set by the environment";
    // Switched off first, so that finding traces on at the end can be credited to init_app.
    set_backtraces_enabled(false);
    auto before = environment();
    api::init_app({});
    api::init_app({});  // a second call sets up nothing new
    EXPECT_EQ(environment(), before);
    EXPECT_EQ(getenv(backtrace_variable), nullptr);
    EXPECT_TRUE(backtraces_enabled());
}

TEST(ListPhotos, MissingEmptyAndFilePaths) {
    // The process id keeps runs at the same time apart; remove_all clears what an earlier process
    // with the same id may have left.
    auto dir = std::filesystem::temp_directory_path() / ("kiravo-bridge-photos-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);

    // A directory that does not exist gives an empty list, not an error, unlike a path that names
    // a file.
    auto missing = api::list_photos({(dir / "none").string()});
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing.value().empty());

    std::filesystem::create_directories(dir);
    auto empty = api::list_photos({dir.string()});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());

    std::ofstream(dir / "a.jpg") << "x";
    std::ofstream(dir / "b\xFF.jpg") << "y";  // a name that is not UTF-8
    auto listed = api::list_photos({dir.string()});
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 2u);
    // Directory iteration has no fixed order, so the paths are compared as a set.
    std::set<std::string> names(listed.value().begin(), listed.value().end());
    EXPECT_TRUE(names.count((dir / "a.jpg").string()));
    // The byte 0xFF cannot occur in UTF-8. It comes back as EF BF BD, the encoding of the
    // replacement character U+FFFD.
    EXPECT_TRUE(names.count((dir / "b\xEF\xBF\xBD.jpg").string()));

    auto file = api::list_photos({(dir / "a.jpg").string()});
    EXPECT_FALSE(file.ok());
    std::filesystem::remove_all(dir);
}

TEST(LoadPreview, JpegIsItsOwnPreviewAndAMissingFileAnError) {
    auto dir = std::filesystem::temp_directory_path() / ("kiravo-bridge-preview-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // JPEG start and end markers around 2000 bytes of filler that no decoder could turn into a
    // picture. Getting the same bytes back shows that the file is passed through and not
    // re-encoded.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2000, 'j') + "\xFF\xD9";
    std::ofstream(dir / "p.jpg", std::ios::binary) << jpeg;

    auto own = api::load_preview({(dir / "p.jpg").string()});
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(own.value().has_value());
    EXPECT_EQ(std::string(own.value()->begin(), own.value()->end()), jpeg);

    auto missing = api::load_preview({(dir / "missing.cr3").string()});
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 is a test for a prefix; the rest of the text comes from the system.
    EXPECT_EQ(missing.report().display().rfind("I/O error: ", 0), 0u) << missing.report().display();
    std::filesystem::remove_all(dir);
}

TEST(LoadPreview, RawFileGivesItsEmbeddedJpeg) {
    std::filesystem::path data = KIRAVO_TESTDATA_DIR;
    if (!std::filesystem::exists(data)) GTEST_SKIP() << "no test data at " << data;
    std::optional<std::filesystem::path> raw;
    // Takes the first match in whatever order the directories are walked, so the checks below hold
    // for any of these formats: a preview exists and begins with the JPEG start marker FF D8.
    for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
        auto ext = e.path().extension().string();
        if (ext == ".CR2" || ext == ".cr2" || ext == ".NEF" || ext == ".nef" || ext == ".ARW" || ext == ".arw") {
            raw = e.path();
            break;
        }
    }
    if (!raw) GTEST_SKIP() << "no RAW file in " << data;
    auto preview = api::load_preview({raw->string()});
    ASSERT_TRUE(preview.ok()) << preview.report().text();
    ASSERT_TRUE(preview.value().has_value()) << *raw;
    ASSERT_GE(preview.value()->size(), 3u);
    EXPECT_EQ((*preview.value())[0], 0xFF);
    EXPECT_EQ((*preview.value())[1], 0xD8);
}

}  // namespace
}  // namespace kiravo::bridge
