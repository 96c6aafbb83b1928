// Where a capture the shoot folder refused is kept: the shoot's folder of
// kept captures, whose ".shoot" note may be anything by the time it is read,
// and this process's memory when no folder takes it.
#include "kept.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kiravo::testing {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kiravo-kept-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

ptp::Bytes bytes(std::string_view text) { return ptp::Bytes(text.begin(), text.end()); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A note of a folder of the same name that cannot be read as a path (a
// FIFO would hold the session's thread forever, a link could point at any
// file, a huge file would be read whole) belongs to another shoot: the
// capture goes into a folder of its own, at once.
struct NoteCase {
    const char* name;
    void (*plant)(const fs::path& note);
};

class PlantedNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(PlantedNote, IsNeverWaitedOnNorFollowed) {
    TempDir root;
    const fs::path kept = root.path() / "Kept";
    const fs::path shoot = root.path() / "out" / "Shoot";
    fs::create_directories(kept / "Shoot");
    GetParam().plant(kept / "Shoot" / ".shoot");

    auto path = keep_capture(kept, shoot, "Shoot-0001.jpg", bytes("photo"));
    ASSERT_TRUE(path.ok()) << path.error().display();
    EXPECT_EQ(path->parent_path(), kept / "Shoot-2");
    EXPECT_EQ(read_file(*path), "photo");
    EXPECT_EQ(read_file(kept / "Shoot-2" / ".shoot"), shoot.string());
}

INSTANTIATE_TEST_SUITE_P(
    Notes, PlantedNote,
    ::testing::Values(NoteCase{"a_fifo", [](const fs::path& note) { ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0); }},
                      // The link names the very shoot folder: still not read.
                      NoteCase{"a_link_to_a_note_of_this_shoot",
                               [](const fs::path& note) {
                                   const fs::path real = note.parent_path().parent_path() / "real-note";
                                   std::ofstream(real) << (note.parent_path().parent_path().parent_path() / "out" /
                                                           "Shoot")
                                                              .string();
                                   fs::create_symlink(real, note);
                               }},
                      NoteCase{"larger_than_any_path",
                               [](const fs::path& note) { std::ofstream(note) << std::string(200000, '/'); }}),
    [](const auto& info) { return std::string(info.param.name); });

// What is held in memory counts against its bound only while its
// descriptor is open: once the one who took it closes it, there is room.
TEST(HoldInMemory, IsBoundedByWhatIsStillOpen) {
    const uint64_t limit = kept_detail::memory_limit();
    kept_detail::set_memory_limit(10);
    auto first = hold_in_memory("IMG_0001.JPG", bytes("123456"));
    auto refused = hold_in_memory("IMG_0002.JPG", bytes("123456"));
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(read_file(*first), "123456");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Error::Kind::Io);

    ::close(std::stoi(first->filename().string()));
    auto second = hold_in_memory("IMG_0002.JPG", bytes("123456"));
    kept_detail::set_memory_limit(limit);
    ASSERT_TRUE(second.ok()) << second.error().display();
    EXPECT_EQ(read_file(*second), "123456");
    ::close(std::stoi(second->filename().string()));
}

}  // namespace
}  // namespace kiravo::testing
