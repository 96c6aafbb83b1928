// The capture session's last line of defence for a photo: a save that fails
// keeps the bytes elsewhere and says where; a save that succeeded is Saved.
#include "session_test_harness.h"

#include "kept.h"
#include "log.h"
#include "storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;
using drivers::NewObject;
using ::testing::ElementsAre;
using Poll = FakeCamera::Poll;

// ---- a photo that cannot be saved is kept --------------------------------------

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name_;
    // Empty when the variable was not set at all, which differs from being set to an empty string:
    // the destructor then removes it.
    std::optional<std::string> old_;
};

class UnsavedCapture : public ::testing::Test {
protected:
    // Nothing here creates the state folder, so a test can put a plain file in its place first.
    UnsavedCapture() { h.config.kept_dir = h.scratch.path() / "state" / "Kept"; }
    // One capture whose save fails with `error` ("no space"); then 61 s pass.
    void capture_and_fail_to_save(std::string camera_name = "IMG_0001.JPG", Error error = Error::io_errno(ENOSPC)) {
        h.store->save_failures.push_back(std::move(error));
        // The 61 s outlast the capture deadline, so a kept photo that failed to end its capture
        // would add a timeout error.
        h.camera->polls = {events({object(1, camera_name)}), events({}, 61s), Poll{}};
        h.start_and_run({command::Capture{}});
    }
    // Fits only the default error of capture_and_fail_to_save, since ENOSPC is fixed here as well.
    std::string failure_prefix() const {
        return fmt::format("could not save to {}: {}", h.config.output_dir.string(), Error::io_errno(ENOSPC).display());
    }
    std::filesystem::path kept_folder() const { return h.config.kept_dir / "shoot"; }
    std::filesystem::path recovered() const { return h.scratch.path() / "recovered"; }
    // The one Saved event, which must say the capture was refused.
    event::Saved kept_event() {
        auto saved = h.events.all<event::Saved>();
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. Without
        // an event, an empty one goes back and the caller's comparisons fail without reading past
        // the end.
        EXPECT_EQ(saved.size(), 1u);
        if (saved.empty()) return {};
        EXPECT_TRUE(saved[0].refused.has_value());
        return saved[0];
    }
    // The mask drops the file type from st_mode and leaves the permission bits, so the result
    // compares directly with 0600 or 0700.
    static unsigned mode_of(const std::filesystem::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    SessionHarness h;
};

TEST_F(UnsavedCapture, IsKeptPrivatelyInTheStateFolderUnderItsNameAndShownAsSaved) {
    // The name the store would have given. The kept file must bear it, while the event still
    // carries the camera's own name beside the new path.
    h.store->intended_name = "Shoot-0007.jpg";
    capture_and_fail_to_save();

    const auto kept = kept_folder() / "Shoot-0007.jpg";
    EXPECT_EQ(kept_event(), (event::Saved{kept, "IMG_0001.JPG", h.camera->image.size(), 0,
                                          Error::io_errno(ENOSPC).display(), true}));
    EXPECT_EQ(file_bytes(kept), h.camera->image);
    // Only its user may read it: it may be a client's photo.
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_EQ(mode_of(kept_folder()), 0700u);
    EXPECT_EQ(mode_of(h.config.kept_dir), 0700u);
    // Where it belongs, for the application to move it there.
    EXPECT_EQ(read_file(kept_folder() / ".shoot"), h.config.output_dir.string());
    // Shown as any capture; the application tells the photographer.
    EXPECT_THAT(h.events.error_texts(), ::testing::IsEmpty());
}

struct RefusalCase {
    const char* name;
    int error;
    bool disk_full;
};

// Adds only the parameter interface, because UnsavedCapture is already a Test; TestWithParam would
// bring in a second Test base.
class UnsavedCaptureRefusal : public UnsavedCapture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UnsavedCaptureRefusal, SaysWhetherTheDiskWasFull) {
    capture_and_fail_to_save("IMG_0001.JPG", Error::io_errno(GetParam().error));
    const event::Saved saved = kept_event();
    EXPECT_EQ(saved.refused, Error::io_errno(GetParam().error).display());
    EXPECT_EQ(saved.disk_full, GetParam().disk_full);
    EXPECT_EQ(saved.path, kept_folder() / "IMG_0001.JPG");
}

// A full disk and a used-up quota both count as full. A read-only file system or a missing
// permission does not, as freeing space would not help there.
INSTANTIATE_TEST_SUITE_P(Errors, UnsavedCaptureRefusal,
                         ::testing::Values(RefusalCase{"no_space", ENOSPC, true},
                                           RefusalCase{"quota", EDQUOT, true},
                                           RefusalCase{"read_only", EROFS, false},
                                           RefusalCase{"no_permission", EACCES, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnsavedCapture, NeverReplacesAnEarlierKeptFile) {
    std::filesystem::create_directories(kept_folder());
    // The marker must name this very shoot folder. Otherwise the session would take the folder for
    // another shoot's and go to shoot-2, and the two file names would never meet. The temporary
    // stream closes at the end of the statement, so the text is on file before the session runs.
    std::ofstream(kept_folder() / ".shoot") << h.config.output_dir.string();
    std::ofstream(kept_folder() / "IMG_0001.JPG") << "earlier";
    capture_and_fail_to_save();

    auto kept = kept_folder() / "IMG_0001_1.JPG";
    EXPECT_EQ(kept_event().path, kept);
    EXPECT_EQ(file_bytes(kept), h.camera->image);
    EXPECT_EQ(read_file(kept_folder() / "IMG_0001.JPG"), "earlier");
}

TEST_F(UnsavedCapture, AnotherShootFolderOfTheSameNameKeepsItsOwn) {
    std::filesystem::create_directories(kept_folder());
    // Same folder name, other location: the marker's content, not the name, tells whose folder it
    // is, so this shoot gets shoot-2.
    std::ofstream(kept_folder() / ".shoot") << "/elsewhere/shoot";
    capture_and_fail_to_save();

    const auto folder = h.config.kept_dir / "shoot-2";
    EXPECT_EQ(kept_event().path, folder / "IMG_0001.JPG");
    EXPECT_EQ(read_file(folder / ".shoot"), h.config.output_dir.string());
    EXPECT_EQ(read_file(kept_folder() / ".shoot"), "/elsewhere/shoot");
}

TEST_F(UnsavedCapture, FallsBackToTheRecoveredFolderBesideTheShoot) {
    std::filesystem::create_directories(h.config.kept_dir.parent_path());
    // A plain file in the way makes creating the folder fail for any user, whereas root would pass
    // mere permission bits.
    std::ofstream(h.config.kept_dir) << "a file where the folder would go";
    capture_and_fail_to_save();

    auto kept = recovered() / "IMG_0001.JPG";
    EXPECT_EQ(kept_event().path, kept);
    EXPECT_EQ(file_bytes(kept), h.camera->image);
}

// Neither the shoot nor the state folder takes it: it is held in this
// process's memory, under the photo's name, never in the temporary folder
// (emptied at boot, where nobody looks).
TEST_F(UnsavedCapture, IsHeldInMemoryWhenNoFolderTakesIt) {
    std::filesystem::create_directories(h.config.kept_dir.parent_path());
    std::ofstream(h.config.kept_dir) << "a file where the folder would go";
    std::ofstream(recovered()) << "a file where the folder would go";
    auto temp = h.scratch.path() / "tmp";
    std::filesystem::create_directories(temp);
    // Points the temporary folder at an empty one of the test's own, so the check below can show
    // that nothing was written there.
    ScopedEnv tmpdir("TMPDIR", temp.string());
    capture_and_fail_to_save();

    const auto held = kept_event().path;
    // The path holds the process number and not "self", which would mean whichever process opens
    // it.
    const auto fd_dir = std::filesystem::path("/proc") / std::to_string(::getpid()) / "fd";
    // The end of the test reads a descriptor number out of this path and closes it, so it must not
    // go on with any other kind of path.
    ASSERT_EQ(held.parent_path(), fd_dir) << held;
    EXPECT_EQ(file_bytes(held), h.camera->image);
    // Linux shows a memory file as a link to "/memfd:" and its name, with more text behind it, so
    // only the start is compared.
    EXPECT_EQ(std::filesystem::read_symlink(held).string().rfind("/memfd:IMG_0001.JPG", 0), 0u)
        << std::filesystem::read_symlink(held);
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    // Whoever takes the path owns the descriptor.
    ::close(std::stoi(held.filename().string()));
}

TEST_F(UnsavedCapture, SaysSoWhenItCannotBeKeptAnywhere) {
    std::filesystem::create_directories(h.config.kept_dir.parent_path());
    std::ofstream(h.config.kept_dir) << "a file where the folder would go";
    std::ofstream(recovered()) << "a file where the folder would go";
    // No more memory to hold it in.
    const uint64_t limit = kept_detail::memory_limit();
    // The limit holds for the whole process. It is put back right after the run and before the
    // first ASSERT, which could leave the test early and keep later tests from holding a photo in
    // memory.
    kept_detail::set_memory_limit(0);
    capture_and_fail_to_save();
    kept_detail::set_memory_limit(limit);

    auto texts = h.events.error_texts();
    ASSERT_EQ(texts.size(), 1u);
    // The lost photo is named: nothing else tells which shot is gone.
    EXPECT_THAT(texts[0],
                ::testing::StartsWith(failure_prefix() + "; the photo IMG_0001.JPG could not be kept elsewhere either: "));
    EXPECT_EQ(h.events.count<event::Saved>(), 0u);
}

TEST_F(UnsavedCapture, ALongCameraNameIsCutAsTheStoreCutsIt) {
    // 300 bytes: longer than any file name the file system takes.
    capture_and_fail_to_save("IMG_" + std::string(292, 'x') + ".JPG");

    // The folder is listed because the test does not fix where the name is cut, only that it fits
    // 255 bytes, keeps its extension and matches the event's path.
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(kept_folder()))
        if (entry.path().filename() != ".shoot") kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(file_bytes(kept[0]), h.camera->image);
    EXPECT_LE(kept[0].filename().native().size(), 255u);
    EXPECT_EQ(kept[0].extension(), ".JPG");
    EXPECT_EQ(kept_event().path, kept[0]);
}

// From the shoot folder, which lies in the scratch folder, two steps up lead to the scratch
// folder's parent; no file may appear there. Exactly one file with the photo's bytes must be in
// the kept folder instead.
TEST_F(UnsavedCapture, CameraNameCannotLeaveTheKeptFolder) {
    capture_and_fail_to_save("../../escape.JPG");

    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kept_folder())) {
        if (entry.path().filename() == ".shoot") continue;
        EXPECT_EQ(file_bytes(entry.path()), h.camera->image);
        ++kept;
    }
    EXPECT_EQ(kept, 1u);
    EXPECT_FALSE(std::filesystem::exists(h.scratch.path().parent_path() / "escape.JPG"));
}

// The rename has already put the photo in place, so a failed folder sync must neither turn the
// save into an error nor make a second copy in the recovered folder.
TEST(SessionSave, APhotoInPlaceIsSavedEvenWhenTheFolderSyncFails) {
    SessionHarness h;
    SessionServices services = h.services();
    // The real capture store, whose folder sync fails after the rename.
    services.open_writer = [](const SessionConfig& config) {
        return open_capture_store(config, [](int) { return EIO; });
    };
    h.camera->polls = {events({object(1, "IMG_0001.JPG")})};
    // Takes up the warning that the failed sync logs; it must live until the run is over.
    log::Capture quiet(log::Level::Warn);
    // The session is built by hand because the writer service has to be replaced before the
    // services are moved into it.
    h.session = CameraSession::connect_transport(std::make_unique<ScriptedTransport>(h.script), h.config,
                                                 h.events.callback(h.clock), std::move(services));
    h.run();

    auto saved = h.events.all<event::Saved>();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].path, h.config.output_dir / "IMG_0001.jpg");
    EXPECT_EQ(file_bytes(saved[0].path), h.camera->image);
    EXPECT_THAT(h.events.error_texts(), ::testing::IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(h.scratch.path() / "recovered"));
}

}  // namespace
}  // namespace kiravo::testing
