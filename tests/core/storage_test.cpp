#include "storage.h"

#include "log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kiravo {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kiravo-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Every entry of a folder, hidden ones included.
    static std::set<std::string> entries(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }
    static void write_file(const fs::path& path, std::string_view content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static ptp::ByteView bytes(std::string_view text) {
        return ptp::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    static void set_mtime(const fs::path& path, time_t sec) {
        const timespec times[2] = {{sec, 0}, {sec, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    fs::path root_;
};

// --- sanitize -------------------------------------------------------------

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTest, GivesSafeFileName) { EXPECT_EQ(sanitize(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeTest,
    ::testing::Values(
        SanitizeCase{"plain_name_kept", "IMG_0001.CR2", "IMG_0001.CR2"},
        SanitizeCase{"separators_and_reserved_replaced", "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        SanitizeCase{"parent_path_cannot_climb", "../../etc/passwd", "_.._etc_passwd"},
        SanitizeCase{"dot_dot_alone_is_capture", "..", "capture"},
        SanitizeCase{"nul_byte_cannot_cut_path", std::string("a\0b.jpg", 7), "a_b.jpg"},
        SanitizeCase{"ascii_controls_replaced", "a\x01\x1f\x7f" "b", "a___b"},
        SanitizeCase{"c1_controls_replaced", "a\xc2\x85\xc2\x9f" "b", "a__b"},
        SanitizeCase{"invalid_utf8_byte_replaced", "a\xff" "b", "a_b"},
        SanitizeCase{"non_ascii_kept", "Fot\xc3\xb3 \xe6\x97\xa5.jpg", "Fot\xc3\xb3 \xe6\x97\xa5.jpg"},
        SanitizeCase{"unicode_white_space_trimmed", "\xe3\x80\x80 x \xc2\xa0", "x"},
        SanitizeCase{"tab_is_a_control_not_trimmed", "\tx", "_x"},
        SanitizeCase{"leading_dots_removed_once_after_trim", " . x", " x"},
        SanitizeCase{"hidden_name_unhidden", ".x.jpg", "x.jpg"},
        SanitizeCase{"empty_is_capture", "", "capture"},
        SanitizeCase{"only_dots_is_capture", "...", "capture"},
        SanitizeCase{"only_spaces_is_capture", "   ", "capture"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- is_image -------------------------------------------------------------

TEST(IsImage, JudgesByLastExtension) {
    struct Case {
        const char* path;
        bool expected;
    } cases[] = {
        {"a.tar.JPEG", true}, {"dir/IMG_1.cr3", true},  {"x.Rw2", true},     {"x.hif", true},
        {"jpg", false},       {".jpg", false},          {"a.", false},       {"a.txt", false},
        {"a.jpg/..", false},  {"/", false},             {"a.\xff", false},   {"..jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_image(c.path), c.expected);
    }
}

// --- list_images ----------------------------------------------------------

using ListImages = TempFolder;

TEST_F(ListImages, KeepsOnlyRegularVisiblePhotos) {
    write_file(root_ / "photo.JPG", "x");
    write_file(root_ / "notes.txt", "x");
    write_file(root_ / ".hidden.jpg", "x");
    write_file(root_ / ".x.nef.part", "x");
    fs::create_directory(root_ / "folder.jpg");
    fs::create_symlink(root_ / "photo.JPG", root_ / "link.jpg");
    auto listed = list_images(root_);
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    EXPECT_EQ(*listed, std::vector<fs::path>{root_ / "photo.JPG"});
}

TEST_F(ListImages, NameThatIsNotUtf8IsNeverHidden) {
    write_file(root_ / ".\xff.jpg", "x");
    auto listed = list_images(root_);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, std::vector<fs::path>{root_ / ".\xff.jpg"});
}

TEST_F(ListImages, OrdersByModificationTimeThenName) {
    for (const char* name : {"b.jpg", "c.jpg", "a.jpg", "z.cr2", "m.nef"}) write_file(root_ / name, "x");
    set_mtime(root_ / "b.jpg", 2000);
    set_mtime(root_ / "c.jpg", 2000);
    set_mtime(root_ / "a.jpg", 2000);
    set_mtime(root_ / "z.cr2", 1000);
    set_mtime(root_ / "m.nef", 3000);
    auto listed = list_images(root_);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, (std::vector<fs::path>{root_ / "z.cr2", root_ / "a.jpg", root_ / "b.jpg", root_ / "c.jpg",
                                              root_ / "m.nef"}));
}

TEST_F(ListImages, MissingFolderIsAnIoError) {
    auto listed = list_images(root_ / "nowhere");
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().kind(), Error::Kind::Io);
    EXPECT_EQ(listed.error().io_error()->os_code, ENOENT);
}

// --- CaptureStore::create -------------------------------------------------

using StoreCreate = TempFolder;

TEST_F(StoreCreate, MakesMissingFoldersAndStartsAtZero) {
    auto store = CaptureStore::create(root_ / "a" / "b", "{seq}");
    ASSERT_TRUE(store.ok()) << store.error().display();
    EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
    EXPECT_EQ(store->seq(), 0u);
    EXPECT_FALSE(store->last_stem().has_value());
    EXPECT_EQ(store->name_template(), "{seq}");
}

TEST_F(StoreCreate, CountsDistinctStemsOfVisiblePhotos) {
    for (const char* name : {"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0002.JPG", "notes.txt", ".x.jpg"})
        write_file(root_ / name, "x");
    auto store = CaptureStore::create(root_, "{seq}");
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->seq(), 2u);
    auto saved = store->save("IMG_0009.CR2", bytes("raw"));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->filename(), "0003.cr2");
}

// Numbering goes on after the highest number the folder's photos carry: a
// deleted shot left fewer files than numbers, and counting them made the
// next shot take a number that was still there ("-0004_1"). It goes on after
// the numbers the shoot took outside the folder too (`numbered_after`): a
// run that holds captures only for their upload starts in an empty folder,
// and began again at 0001, under names the gallery already had.
struct NumberingCase {
    const char* name;
    std::string name_template;
    std::vector<std::string> existing;
    std::vector<std::string> camera_names;
    std::vector<std::string> expected;
    uint32_t numbered_after = 0;
};

class StoreNumbering : public TempFolder, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(StoreNumbering, NewShotsTakeNoNumberAPhotoCarries) {
    const NumberingCase& c = GetParam();
    for (const std::string& name : c.existing) write_file(root_ / name, "old");
    auto store = CaptureStore::create(root_, c.name_template, nullptr, c.numbered_after);
    ASSERT_TRUE(store.ok());
    for (size_t i = 0; i < c.camera_names.size(); ++i) {
        auto saved = store->save(c.camera_names[i], bytes("new"));
        ASSERT_TRUE(saved.ok()) << saved.error().display();
        // "@" stands for the date or time of the save.
        const std::string pattern = std::regex_replace(c.expected[i], std::regex("@"), "[0-9]+");
        EXPECT_TRUE(std::regex_match(saved->filename().string(), std::regex(pattern)))
            << saved->filename() << " for " << c.camera_names[i];
    }
    for (const std::string& name : c.existing) EXPECT_EQ(read_file(root_ / name), "old") << name;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StoreNumbering,
    ::testing::Values(
        NumberingCase{"after_a_deleted_shot", "Smith Wedding-{seq}",
                      {"Smith Wedding-0001.jpg", "Smith Wedding-0002.jpg", "Smith Wedding-0004.jpg"},
                      {"IMG_7.JPG", "IMG_8.JPG"},
                      {"Smith Wedding-0005.jpg", "Smith Wedding-0006.jpg"}},
        NumberingCase{"raw_and_jpeg_share_the_number_after_the_highest", "Shoot-{seq}",
                      {"Shoot-0003.cr3", "Shoot-0012.jpg"},
                      {"IMG_1.CR3", "IMG_1.JPG"},
                      {"Shoot-0013.cr3", "Shoot-0013.jpg"}},
        NumberingCase{"other_days_and_taken_name_counters", "{date}-Shoot-{seq}",
                      {"20261215-Shoot-0007_1.jpg", "20261215-Shoot-0002.CR3"},
                      {"IMG_1.JPG"},
                      {"@-Shoot-0008.jpg"}},
        NumberingCase{"camera_names_and_times_in_the_template", "{name}_{seq}_{time}",
                      {"IMG_0001_0020_101010.jpg", "IMG_0002_0003_101011.jpg"},
                      {"IMG_3.JPG"},
                      {"IMG_3_0021_@.jpg"}},
        NumberingCase{"template_text_as_sanitize_leaves_it", "a/b:{seq}", {"a_b_0030.jpg"}, {"x.jpg"},
                      {"a_b_0031.jpg"}},
        // Other names are no numbers of this template; they still count.
        NumberingCase{"files_of_other_names_count_as_before", "{seq}",
                      {"IMG_0100.JPG", "Shoot-0200.jpg", "notes-0300.txt"},
                      {"x.jpg"},
                      {"0003.jpg"}},
        NumberingCase{"numbers_beyond_32_bits_stop_at_the_largest", "{seq}", {"99999999999.jpg"}, {"x.jpg"},
                      {"4294967295.jpg"}},
        NumberingCase{"an_empty_folder_after_the_numbers_taken_elsewhere", "{date}-Wedding-{seq}", {},
                      {"IMG_1.CR3", "IMG_1.JPG", "IMG_2.JPG"},
                      {"@-Wedding-0042.cr3", "@-Wedding-0042.jpg", "@-Wedding-0043.jpg"}, 41},
        NumberingCase{"the_folder_above_the_numbers_taken_elsewhere", "Shoot-{seq}", {"Shoot-0020.jpg"}, {"x.jpg"},
                      {"Shoot-0021.jpg"}, 7},
        NumberingCase{"the_numbers_taken_elsewhere_above_the_folder", "Shoot-{seq}",
                      {"Shoot-0001.jpg", "Shoot-0002.jpg"}, {"x.jpg"}, {"Shoot-0010.jpg"}, 9},
        NumberingCase{"numbers_taken_elsewhere_up_to_the_largest", "{seq}", {}, {"x.jpg"}, {"4294967295.jpg"},
                      UINT32_MAX},
        // Once a number is known, files of other names add nothing: five
        // from a second body made 0004 -> 0010, 804 copies 0220 -> 1025.
        NumberingCase{"files_of_a_second_body_take_no_number", "Shoot-{seq}",
                      {"Shoot-0001.jpg", "Shoot-0002.jpg", "Shoot-0003.jpg", "Shoot-0004.jpg", "DSC_0001.JPG",
                       "DSC_0002.JPG", "DSC_0003.JPG", "DSC_0004.JPG", "DSC_0005.JPG"},
                      {"IMG_5.JPG"},
                      {"Shoot-0005.jpg"}},
        NumberingCase{"copies_of_other_names_below_the_highest", "Shoot-{seq}",
                      {"Shoot-0002.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"},
                      {"IMG_3.JPG"},
                      {"Shoot-0003.jpg"}},
        NumberingCase{"other_files_after_the_numbers_taken_elsewhere", "Shoot-{seq}",
                      {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}, {"x.jpg"}, {"Shoot-0004.jpg"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreCreate, FolderUnderAFileIsAnIoError) {
    write_file(root_ / "file", "x");
    auto store = CaptureStore::create(root_ / "file" / "shoot", "{seq}");
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().kind(), Error::Kind::Io);
}

// --- CaptureStore::create: what a killed run left -------------------------

// A run killed during a capture (kill -9, a crash, a power cut) leaves its
// hidden ".part" file. Only one shown to be cut goes; every other takes its
// name at the next store of the folder, and the next shot's number passes
// them all.
struct PartCase {
    const char* name;
    std::vector<std::string> existing;
    std::string part;                          // the part's file name
    std::string content;
    std::optional<std::string> recorded_size;  // what the writer recorded; none: no attribute
    bool locked = false;                       // its writer still runs
    std::set<std::string> after;               // the folder's entries once the store is made
    std::string next;                          // the name of the next shot
};

class StoreLeftParts : public TempFolder, public ::testing::WithParamInterface<PartCase> {};

// A small JPEG as cameras write one: an Exif segment holding a thumbnail
// (with its own end marker), a frame header, and entropy-coded data with a
// stuffed FF byte and a restart marker, then the end marker.
std::string camera_jpeg() {
    const std::string thumbnail = std::string("\xFF\xD8\xFF\xDB\x00\x03\x01", 7) + std::string("\xFF\xD9", 2);
    std::string exif = std::string("Exif\0\0", 6) + thumbnail;
    std::string out("\xFF\xD8", 2);
    auto segment = [&out](char marker, const std::string& body) {
        const size_t length = body.size() + 2;
        out += '\xFF';
        out += marker;
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out += body;
    };
    segment('\xE1', exif);
    segment('\xC0', std::string("\x08\x00\x10\x00\x20\x01\x01\x11\x00", 9));  // 32 x 16, one component
    segment('\xDA', std::string("\x01\x01\x00\x00\x3F\x00", 6));
    out += std::string("\x12\x34\xFF\x00\x56\xFF\xD0\x78\x9A", 9);
    out += std::string("\xFF\xD9", 2);
    return out;
}

// Cut right after the thumbnail's end marker: it ends in FF D9 too.
std::string jpeg_cut_after_its_thumbnail() {
    const std::string whole = camera_jpeg();
    return whole.substr(0, whole.find("\xFF\xD9") + 2);
}

TEST_P(StoreLeftParts, OnlyThoseShownCutGoAndTheRestTakeTheirName) {
    const PartCase& c = GetParam();
    for (const std::string& name : c.existing) write_file(root_ / name, "old");
    const fs::path part = root_ / c.part;
    write_file(part, c.content);
    if (c.recorded_size) {
        if (::setxattr(part.c_str(), "user.kiravo.size", c.recorded_size->data(), c.recorded_size->size(), 0) != 0) {
            GTEST_SKIP() << "no extended attributes here";
        }
    }
    int lock = -1;
    if (c.locked) {
        lock = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    log::Capture quiet(log::Level::Warn);
    auto store = CaptureStore::create(root_, "Shoot-{seq}");
    if (lock >= 0) ::close(lock);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(entries(root_), c.after);
    for (const std::string& name : c.after) {
        if (name != c.part && std::find(c.existing.begin(), c.existing.end(), name) == c.existing.end()) {
            EXPECT_EQ(read_file(root_ / name), c.content) << name;
            // The photo under its name carries nothing of the writer's.
            char value[32];
            EXPECT_LT(::getxattr((root_ / name).c_str(), "user.kiravo.size", value, sizeof value), 0) << name;
        }
    }
    auto saved = store->save("IMG_9.JPG", bytes("new"));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->filename(), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, StoreLeftParts,
    ::testing::Values(
        PartCase{"complete_by_its_recorded_size", {"Shoot-0002.jpg"}, ".Shoot-0003.cr3.part", "raw bytes",
                 "9", false, {"Shoot-0002.jpg", "Shoot-0003.cr3"}, "Shoot-0004.jpg"},
        PartCase{"cut_short_of_its_recorded_size", {"Shoot-0002.jpg"}, ".Shoot-0003.cr3.part", "raw", "9", false,
                 {"Shoot-0002.jpg"}, "Shoot-0003.jpg"},
        PartCase{"a_jpeg_that_runs_to_its_end_marker", {}, ".Shoot-0001.jpg.part", camera_jpeg(), std::nullopt,
                 false, {"Shoot-0001.jpg"}, "Shoot-0002.jpg"},
        // Without the attribute (exFAT, vfat, network shares) the walk
        // through the segments tells: a trailer after the end is no cut.
        PartCase{"a_jpeg_with_bytes_after_its_end_marker", {}, ".Shoot-0001.jpg.part",
                 camera_jpeg() + "trailer", std::nullopt, false, {"Shoot-0001.jpg"}, "Shoot-0002.jpg"},
        PartCase{"a_complete_jpeg_whose_recorded_size_is_wrong", {}, ".Shoot-0001.jpg.part", camera_jpeg(), "4096",
                 false, {"Shoot-0001.jpg"}, "Shoot-0002.jpg"},
        PartCase{"a_jpeg_cut_short_of_its_recorded_size", {}, ".Shoot-0001.jpg.part", jpeg_cut_after_its_thumbnail(),
                 "4096", false, {}, "Shoot-0001.jpg"},
        // No end marker and nothing recorded: it may be whole in a way the
        // walk does not know, so it is kept, visible, under its name.
        PartCase{"a_jpeg_without_its_end_marker_and_no_recorded_size", {}, ".Shoot-0001.jpg.part",
                 camera_jpeg().substr(0, 40), std::nullopt, false, {"Shoot-0001.jpg"}, "Shoot-0002.jpg"},
        PartCase{"a_jpeg_cut_right_after_its_thumbnail", {}, ".Shoot-0001.jpg.part", jpeg_cut_after_its_thumbnail(),
                 std::nullopt, false, {"Shoot-0001.jpg"}, "Shoot-0002.jpg"},
        PartCase{"empty", {}, ".Shoot-0001.jpg.part", "", std::nullopt, false, {}, "Shoot-0001.jpg"},
        PartCase{"a_raw_that_cannot_be_judged", {}, ".Shoot-0005.cr3.part", "raw", std::nullopt, false,
                 {"Shoot-0005.cr3"}, "Shoot-0006.jpg"},
        PartCase{"a_raw_larger_than_recorded", {}, ".Shoot-0005.cr3.part", "raw bytes", "3", false,
                 {"Shoot-0005.cr3"}, "Shoot-0006.jpg"},
        PartCase{"complete_whose_name_is_taken_meanwhile", {"Shoot-0003.jpg"}, ".Shoot-0003.jpg.part",
                 camera_jpeg(), std::nullopt, false, {"Shoot-0003.jpg", "Shoot-0003_1.jpg"}, "Shoot-0004.jpg"},
        PartCase{"the_counter_of_a_second_part", {"Shoot-0004.jpg"}, ".Shoot-0004_1.jpg.part", "seven b", "7",
                 false, {"Shoot-0004.jpg", "Shoot-0004_1.jpg"}, "Shoot-0005.jpg"},
        // Its writer runs: not touched, whatever it holds so far.
        PartCase{"being_written", {}, ".Shoot-0008.jpg.part", "half", "90", true, {".Shoot-0008.jpg.part"},
                 "Shoot-0009.jpg"},
        // A hidden file that names no extension is none of the store's.
        PartCase{"a_hidden_file_of_another_program", {}, ".notes.part", "text", std::nullopt, false,
                 {".notes.part"}, "Shoot-0001.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreCreate, APartBeingSavedIsLockedAndRecordsItsSize) {
    // What a later store judges by, seen from inside a save: the store's
    // folder sync runs while the capture is being placed.
    auto store = CaptureStore::create(root_, "X", [this](int) {
        const fs::path placed = root_ / "X.jpg";
        const int fd = ::open(placed.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "not locked while it is being placed";
        ::close(fd);
        return 0;
    });
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->save("a.jpg", bytes("12345")).ok());
    // The photo under its name carries nothing of ours.
    char value[16] = {};
    EXPECT_LT(::getxattr((root_ / "X.jpg").c_str(), "user.kiravo.size", value, sizeof value), 0);
}

// A file copied into the folder under the number the next shot was to take
// keeps it: the shot takes the next free number, not that file's "_1".
struct CopyStep {
    std::string copied;       // a file copied in before this save; "" none
    std::string camera_name;  // saved next
    std::string expected;
};

struct CopiedCase {
    const char* name;
    std::string name_template;
    std::vector<CopyStep> steps;
};

class SaveAfterCopies : public TempFolder, public ::testing::WithParamInterface<CopiedCase> {};

TEST_P(SaveAfterCopies, TakeTheNextFreeNumber) {
    auto store = CaptureStore::create(root_, GetParam().name_template);
    ASSERT_TRUE(store.ok());
    for (const CopyStep& step : GetParam().steps) {
        if (!step.copied.empty()) write_file(root_ / step.copied, "copied");
        auto saved = store->save(step.camera_name, bytes("new"));
        ASSERT_TRUE(saved.ok()) << saved.error().display();
        EXPECT_EQ(saved->filename(), step.expected) << step.camera_name;
        if (!step.copied.empty()) {
            EXPECT_EQ(read_file(root_ / step.copied), "copied");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, SaveAfterCopies,
    ::testing::Values(
        CopiedCase{"the_next_number", "Shoot-{seq}",
                   {{"", "IMG_1.JPG", "Shoot-0001.jpg"}, {"Shoot-0002.jpg", "IMG_2.JPG", "Shoot-0003.jpg"}}},
        CopiedCase{"several_numbers_in_upper_case", "Shoot-{seq}",
                   {{"Shoot-0001.JPG", "IMG_1.JPG", "Shoot-0002.jpg"},
                    {"Shoot-0003.jpg", "IMG_2.JPG", "Shoot-0004.jpg"}}},
        // The shot's second file stays with its first, as a pair.
        CopiedCase{"raw_and_jpeg_of_one_shot_stay_together", "Shoot-{seq}",
                   {{"Shoot-0001.jpg", "IMG_1.CR3", "Shoot-0002.cr3"}, {"", "IMG_1.JPG", "Shoot-0002.jpg"}}},
        // Without a number in the name only a counter tells them apart.
        CopiedCase{"a_fixed_name", "X", {{"X.jpg", "IMG_1.JPG", "X_1.jpg"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CaptureStore::save: names --------------------------------------------

struct SaveCase {
    const char* name;
    std::string name_template;
    std::vector<std::string> camera_names;
    std::vector<std::string> expected;
};

class SaveNames : public TempFolder, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveNames, NamesFilesByTemplateAndLeavesNoTemporaryFile) {
    const SaveCase& c = GetParam();
    auto store = CaptureStore::create(root_, c.name_template);
    ASSERT_TRUE(store.ok());
    std::set<std::string> expected_entries;
    for (size_t i = 0; i < c.camera_names.size(); ++i) {
        SCOPED_TRACE(c.camera_names[i]);
        const std::string content = "capture " + std::to_string(i);
        auto saved = store->save(c.camera_names[i], bytes(content));
        ASSERT_TRUE(saved.ok()) << saved.error().display();
        EXPECT_EQ(saved->parent_path(), root_);
        EXPECT_EQ(saved->filename().string(), c.expected[i]);
        EXPECT_EQ(read_file(*saved), content);
        expected_entries.insert(c.expected[i]);
    }
    EXPECT_EQ(entries(root_), expected_entries);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, SaveNames,
    ::testing::Values(
        SaveCase{"raw_and_jpeg_of_one_shot_share_number", "{seq}", {"IMG_0005.CR2", "IMG_0005.JPG"},
                 {"0001.cr2", "0001.jpg"}},
        SaveCase{"only_last_stem_is_remembered", "{seq}", {"A.CR2", "B.CR2", "A.JPG"},
                 {"0001.cr2", "0002.cr2", "0003.jpg"}},
        SaveCase{"fixed_template_takes_next_free_name", "X", {"a.jpg", "b.jpg", "c.jpg"},
                 {"X.jpg", "X_1.jpg", "X_2.jpg"}},
        SaveCase{"same_name_again_gets_counter", "{name}", {"IMG_1.JPG", "IMG_1.JPG"}, {"IMG_1.jpg", "IMG_1_1.jpg"}},
        SaveCase{"extension_lower_cased_stem_kept", "{name}-{seq}", {"IMG_1.JPG"}, {"IMG_1-0001.jpg"}},
        SaveCase{"name_without_dot_gets_jpg", "{name}", {"IMG_1", ".hidden"}, {"IMG_1.jpg", "hidden.jpg"}},
        SaveCase{"name_ending_in_dot_keeps_dot", "{name}", {"A."}, {"A."}},
        SaveCase{"empty_template_is_name", "", {"A.JPG"}, {"A.jpg"}},
        SaveCase{"blank_template_is_name", "   ", {"A.JPG"}, {"A.jpg"}},
        SaveCase{"separators_in_template_make_no_folder", "a/b:{seq}", {"x.jpg"}, {"a_b_0001.jpg"}},
        SaveCase{"template_of_dots_is_capture", "...", {"x.jpg"}, {"capture.jpg"}},
        SaveCase{"other_braces_copied", "{title}{seq", {"x.jpg"}, {"{title}{seq.jpg"}},
        SaveCase{"placeholder_from_camera_name_is_replaced", "{name}", {"{seq}.jpg"}, {"0001.jpg"}},
        SaveCase{"camera_path_stays_in_folder", "{name}", {"../../etc/passwd"}, {"_.._etc_passwd"}},
        SaveCase{"camera_name_with_nul_stays_whole", "{name}", {std::string("a\0b.JPG", 7)}, {"a_b.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

using SaveDetails = TempFolder;

TEST_F(SaveDetails, DateAndTimeAreLocalDigits) {
    auto store = CaptureStore::create(root_, "{date}-Shoot-{seq}_{time}");
    ASSERT_TRUE(store.ok());
    auto before = std::time(nullptr);
    auto saved = store->save("IMG_1.JPG", bytes("x"));
    auto after = std::time(nullptr);
    ASSERT_TRUE(saved.ok());
    const std::string name = saved->filename().string();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"((\d{8})-Shoot-0001_(\d{6})\.jpg)"))) << name;
    auto date_of = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
        return std::string(buf);
    };
    EXPECT_TRUE(m[1] == date_of(before) || m[1] == date_of(after)) << name;
}

TEST_F(SaveDetails, SequenceAbove9999KeepsAllDigits) {
    for (int i = 0; i < 9999; ++i) {
        const std::string name = "f" + std::to_string(i) + ".jpg";
        const int fd = ::open((root_ / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto store = CaptureStore::create(root_, "{seq}");
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->seq(), 9999u);
    auto saved = store->save("new.jpg", bytes("x"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->filename(), "10000.jpg");
}

TEST_F(SaveDetails, NeverReplacesExistingFilesOrLinks) {
    write_file(root_ / "X.jpg", "old");
    fs::create_symlink(root_ / "nowhere.jpg", root_ / "X_1.jpg");  // dangling: still a taken name
    auto store = CaptureStore::create(root_, "X");
    ASSERT_TRUE(store.ok());
    auto saved = store->save("a.jpg", bytes("new"));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->filename(), "X_2.jpg");
    EXPECT_EQ(read_file(root_ / "X.jpg"), "old");
    EXPECT_TRUE(fs::is_symlink(root_ / "X_1.jpg"));
    EXPECT_FALSE(fs::exists(root_ / "nowhere.jpg"));
}

TEST_F(SaveDetails, KeptTemporaryFileIsNotTruncatedByALaterSave) {
    // A complete capture kept under its hidden name after a failed rename
    // of this run's store (the next store of the folder names it).
    auto store = CaptureStore::create(root_, "X");
    ASSERT_TRUE(store.ok());
    write_file(root_ / ".X.jpg.part", "kept capture");
    auto saved = store->save("a.jpg", bytes("new"));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(saved->filename(), "X.jpg");
    EXPECT_EQ(read_file(root_ / ".X.jpg.part"), "kept capture");
    EXPECT_EQ(entries(root_), (std::set<std::string>{".X.jpg.part", "X.jpg"}));
}

TEST_F(SaveDetails, OverlongNamesAreCutToWhatTheFileSystemTakes) {
    std::string long_stem;
    for (int i = 0; i < 300; ++i) long_stem += "\xc3\xa9";  // 600 bytes of two-byte letters
    struct Case {
        const char* label;
        std::string name_template;
        std::string camera_name;
        std::string ext;
    } cases[] = {
        {"long_camera_name", "{name}", long_stem + ".JPG", "jpg"},
        {"long_template", "{name}{name}-{seq}", "IMG_" + long_stem + ".CR3", "cr3"},
        {"long_extension", "{name}", "a." + std::string(300, 'x'), std::string(16, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = root_ / c.label;
        auto store = CaptureStore::create(dir, c.name_template);
        ASSERT_TRUE(store.ok());
        for (const char* round : {"first", "clash"}) {
            SCOPED_TRACE(round);
            auto saved = store->save(c.camera_name, bytes("x"));
            ASSERT_TRUE(saved.ok()) << saved.error().display();
            const std::string name = saved->filename().string();
            EXPECT_LE(name.size(), 255u);
            if (std::string_view(round) == "first") {
                EXPECT_LE(("." + name + ".part").size(), 255u);
            }
            EXPECT_TRUE(name.ends_with("." + c.ext)) << name;
            EXPECT_EQ(sanitize(name), name);  // still whole UTF-8: nothing was cut inside a letter
        }
        EXPECT_EQ(entries(dir).size(), 2u);
    }
}

// Names too long for a file name keep their sequence number, date, time and
// extension; the camera's stem gives way first, then the template's text.
struct LongNameCase {
    const char* name;
    std::string name_template;
    std::vector<std::string> camera_names;
    // One pattern per saved file, matched against the whole file name; "@"
    // stands for a run of the long stem's letter.
    std::vector<std::string> patterns;
};

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.name; }

class SaveLongNames : public TempFolder, public ::testing::WithParamInterface<LongNameCase> {};

// 300 two-byte letters: a stem of 600 bytes, cut only between letters.
const std::string kLongStem = [] {
    std::string stem;
    for (int i = 0; i < 300; ++i) stem += "\xc3\xa9";
    return stem;
}();

TEST_P(SaveLongNames, KeepTheFieldsAndTheExtension) {
    const LongNameCase& c = GetParam();
    auto store = CaptureStore::create(root_, c.name_template);
    ASSERT_TRUE(store.ok());
    for (size_t i = 0; i < c.camera_names.size(); ++i) {
        SCOPED_TRACE(i);
        auto saved = store->save(c.camera_names[i], bytes("x"));
        ASSERT_TRUE(saved.ok()) << saved.error().display();
        const std::string name = saved->filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(sanitize(name), name) << "cut inside a letter";
        std::string pattern;
        for (char ch : c.patterns[i]) pattern += ch == '@' ? std::string("(?:\xc3\xa9)+") : std::string(1, ch);
        EXPECT_TRUE(std::regex_match(name, std::regex(pattern))) << name << " against " << c.patterns[i];
    }
    EXPECT_EQ(entries(root_).size(), c.camera_names.size()) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Templates, SaveLongNames,
    ::testing::Values(
        LongNameCase{"SequenceAfterTheName", "{name}-{seq}", {kLongStem + "_0001.JPG", kLongStem + "_0002.JPG"},
                     {"@-0001\\.jpg", "@-0002\\.jpg"}},
        // The camera's own numbers lie beyond the cut: still two shots.
        LongNameCase{"SequenceAlone", "{seq}", {kLongStem + "_0001.JPG", kLongStem + "_0002.JPG"},
                     {"0001\\.jpg", "0002\\.jpg"}},
        LongNameCase{"RawAndJpegOfOneShotShareTheNumber", "{name}-{seq}", {kLongStem + ".CR3", kLongStem + ".JPG"},
                     {"@-0001\\.cr3", "@-0001\\.jpg"}},
        LongNameCase{"DateNameSequenceTime", "{date}_{name}_{seq}_{time}", {"IMG_" + kLongStem + ".JPG"},
                     {"\\d{8}_IMG_@_0001_\\d{6}\\.jpg"}},
        LongNameCase{"NameTwice", "{name}{name}-{seq}", {"A" + kLongStem + ".JPG"}, {"A@-0001\\.jpg"}},
        LongNameCase{"LongTemplateTextGivesWay", "Shoot " + kLongStem + "-{seq}", {"IMG_1.JPG", "IMG_2.JPG"},
                     {"Shoot @-0001\\.jpg", "Shoot @-0002\\.jpg"}},
        LongNameCase{"CameraStemGivesWayBeforeTheTemplateText", "Studio {name}-{seq}", {kLongStem + ".JPG"},
                     {"Studio @-0001\\.jpg"}},
        LongNameCase{"TakenNameGetsItsCounterAfterTheNumber", "{name}-{seq}", {kLongStem + ".JPG", kLongStem + ".JPG"},
                     {"@-0001\\.jpg", "@-0001_1\\.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CaptureStore::save: failures -----------------------------------------

using SaveFailures = TempFolder;

// Saves 64 KiB under a 4 KiB file size limit, as the kernel reports a full
// disk to such a process (write fails with EFBIG); 0 when nothing is left.
int save_over_file_size_limit(const fs::path& dir) {
    std::signal(SIGXFSZ, SIG_IGN);
    auto store = CaptureStore::create(dir, "X");
    if (!store.ok()) return 2;
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(64 * 1024, 'x');
    auto saved = store->save("a.jpg", ptp::ByteView(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    if (saved.ok()) return 3;
    if (saved.error().kind() != Error::Kind::Io || saved.error().io_error()->os_code != EFBIG) return 4;
    if (!fs::is_empty(dir)) return 5;
    return 0;
}

TEST_F(SaveFailures, WriteBeyondFileSizeLimitLeavesNoFile) {
    // In a child, so the limit stays there.
    EXPECT_EXIT(std::_Exit(save_over_file_size_limit(root_)), ::testing::ExitedWithCode(0), "");
}

// A shoot folder deleted while connected is made again by the next capture
// (every later one went to "recovered/" under the camera's name).
TEST_F(SaveFailures, RemovedFolderIsMadeAgainByTheNextSave) {
    auto store = CaptureStore::create(root_ / "shoot", "Shoot-{seq}");
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->save("A.jpg", bytes("a")).ok());
    fs::remove_all(root_ / "shoot");
    log::Capture quiet(log::Level::Warn);
    auto saved = store->save("B.jpg", bytes("b"));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(*saved, root_ / "shoot" / "Shoot-0002.jpg");
    EXPECT_EQ(read_file(*saved), "b");
}

// Only the folder itself is made again: with its parent gone too (a drive
// unplugged), a folder on another disk would stand in for it.
TEST_F(SaveFailures, FolderWhoseParentIsGoneIsAnIoErrorAndUsesUpTheNumber) {
    auto store = CaptureStore::create(root_ / "drive" / "shoot", "{seq}");
    ASSERT_TRUE(store.ok());
    fs::remove_all(root_ / "drive");
    auto saved = store->save("A.jpg", bytes("x"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
    EXPECT_TRUE(saved.error().display().starts_with("I/O error: No such file or directory")) << saved.error().display();
    EXPECT_FALSE(fs::exists(root_ / "drive"));
    EXPECT_EQ(store->seq(), 1u);
    EXPECT_EQ(store->last_stem(), std::optional<std::string>("A"));
    // The name it would have had, for keeping it elsewhere.
    EXPECT_EQ(store->last_name(), "0001.jpg");
}

// Sets or clears the append-only flag of a folder: entries can be created
// in it but not renamed or removed. False when the file system or the
// process's capabilities do not allow it.
bool set_append_only(const fs::path& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST_F(SaveFailures, FailedRenameKeepsTheCompleteCaptureAndNamesIt) {
    auto store = CaptureStore::create(root_, "X");
    ASSERT_TRUE(store.ok());
    if (!set_append_only(root_, true)) GTEST_SKIP() << "cannot make a folder append-only here";
    const std::string content = "complete capture bytes";
    auto saved = store->save("a.jpg", bytes(content));
    ASSERT_TRUE(set_append_only(root_, false));
    ASSERT_FALSE(saved.ok());
    const fs::path kept = root_ / ".X.jpg.part";
    EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
    EXPECT_NE(saved.error().display().find(kept.string()), std::string::npos) << saved.error().display();
    EXPECT_EQ(read_file(kept), content);
    EXPECT_EQ(entries(root_), std::set<std::string>{".X.jpg.part"});
}

TEST_F(SaveFailures, AFolderThatCannotBeSyncedStillGivesTheSavedPath) {
    // The rename has happened: the capture is in place under its name, so
    // the save succeeded; the failed folder sync is only worth a warning.
    auto store = CaptureStore::create(root_, "X", [](int) { return EIO; });
    ASSERT_TRUE(store.ok());
    log::Capture capture(log::Level::Warn);
    auto saved = store->save("a.jpg", bytes("photo"));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(*saved, root_ / "X.jpg");
    EXPECT_EQ(read_file(*saved), "photo");
    EXPECT_EQ(entries(root_), std::set<std::string>{"X.jpg"});
    auto records = capture.records(log::target::storage);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("could not be synced"), std::string::npos) << records[0].text;
}

TEST_F(SaveFailures, ReadOnlyFolderLeavesNoFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop writes";
    auto store = CaptureStore::create(root_, "X");
    ASSERT_TRUE(store.ok());
    fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
    auto saved = store->save("a.jpg", bytes("x"));
    fs::permissions(root_, fs::perms::owner_all);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().io_error()->os_code, EACCES);
    EXPECT_TRUE(fs::is_empty(root_));
}

// --- placing under a free name ------------------------------------------

class PlaceUnderFreeName : public TempFolder,
                           public ::testing::WithParamInterface<storage_detail::Placing> {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        dir_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir_fd_, 0);
    }
    void TearDown() override {
        ::close(dir_fd_);
        TempFolder::TearDown();
    }
    int dir_fd_ = -1;
};

TEST_P(PlaceUnderFreeName, TakesFirstFreeNameWithoutReplacing) {
    write_file(root_ / ".X.jpg.part", "new");
    write_file(root_ / "X.jpg", "old");
    fs::create_symlink(root_ / "nowhere", root_ / "X_1.jpg");
    auto placed = storage_detail::place_under_free_name(dir_fd_, ".X.jpg.part", "X", "jpg", GetParam());
    ASSERT_TRUE(placed.ok()) << placed.error().display();
    EXPECT_EQ(*placed, "X_2.jpg");
    EXPECT_EQ(read_file(root_ / "X_2.jpg"), "new");
    EXPECT_EQ(read_file(root_ / "X.jpg"), "old");
    EXPECT_EQ(entries(root_), (std::set<std::string>{"X.jpg", "X_1.jpg", "X_2.jpg"}));
}

TEST_P(PlaceUnderFreeName, MissingTemporaryFileFailsAndTakesNoName) {
    auto placed = storage_detail::place_under_free_name(dir_fd_, ".gone.jpg.part", "X", "jpg", GetParam());
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().io_error()->os_code, ENOENT);
    EXPECT_TRUE(fs::is_empty(root_));
}

INSTANTIATE_TEST_SUITE_P(Methods, PlaceUnderFreeName,
                         ::testing::Values(storage_detail::Placing::RenameNoReplace,
                                           storage_detail::Placing::LinkUnlink,
                                           storage_detail::Placing::ReserveRename),
                         [](const auto& info) {
                             switch (info.param) {
                             case storage_detail::Placing::RenameNoReplace: return "RenameNoReplace";
                             case storage_detail::Placing::LinkUnlink: return "LinkUnlink";
                             case storage_detail::Placing::ReserveRename: return "ReserveRename";
                             }
                             return "unknown";
                         });

}  // namespace
}  // namespace kiravo
