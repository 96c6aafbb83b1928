// The capture session's last line of defence for a photo: a save that fails
// keeps the bytes elsewhere and says where; a save that succeeded is Saved.
#include "session_test_harness.h"

#include "log.h"
#include "storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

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
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class UnsavedCapture : public ::testing::Test {
protected:
    // One capture whose save fails with "no space"; then 61 s pass.
    void capture_and_fail_to_save(std::string camera_name = "IMG_0001.JPG") {
        h.store->save_failures.push_back(Error::io_errno(ENOSPC));
        h.camera->polls = {events({object(1, camera_name)}), events({}, 61s), Poll{}};
        h.start_and_run({command::Capture{}});
    }
    std::string failure_prefix() const {
        return fmt::format("could not save to {}: {}", h.config.output_dir.string(), Error::io_errno(ENOSPC).display());
    }
    std::filesystem::path recovered() const { return h.scratch.path() / "recovered"; }

    SessionHarness h;
};

TEST_F(UnsavedCapture, IsKeptInTheRecoveredFolderBesideTheShootAndTheErrorSaysWhere) {
    capture_and_fail_to_save();

    auto kept = recovered() / "IMG_0001.JPG";
    EXPECT_THAT(h.events.error_texts(), ElementsAre(failure_prefix() + "; the photo was kept as " + kept.string()));
    EXPECT_EQ(file_bytes(kept), h.camera->image);
    EXPECT_EQ(h.events.count<event::Saved>(), 0u);
}

TEST_F(UnsavedCapture, NeverReplacesAnEarlierRecoveredFile) {
    std::filesystem::create_directories(recovered());
    std::ofstream(recovered() / "IMG_0001.JPG") << "earlier";
    capture_and_fail_to_save();

    auto kept = recovered() / "IMG_0001_1.JPG";
    EXPECT_THAT(h.events.error_texts(), ElementsAre(failure_prefix() + "; the photo was kept as " + kept.string()));
    EXPECT_EQ(file_bytes(kept), h.camera->image);
    EXPECT_EQ(read_file(recovered() / "IMG_0001.JPG"), "earlier");
}

TEST_F(UnsavedCapture, FallsBackToTheTemporaryFolder) {
    std::ofstream(recovered()) << "a file where the folder would go";
    auto temp = h.scratch.path() / "tmp";
    std::filesystem::create_directories(temp);
    ScopedEnv tmpdir("TMPDIR", temp.string());
    capture_and_fail_to_save();

    auto kept = temp / "IMG_0001.JPG";
    EXPECT_THAT(h.events.error_texts(), ElementsAre(failure_prefix() + "; the photo was kept as " + kept.string()));
    EXPECT_EQ(file_bytes(kept), h.camera->image);
}

TEST_F(UnsavedCapture, SaysSoWhenItCannotBeKeptAnywhere) {
    std::ofstream(recovered()) << "a file where the folder would go";
    ScopedEnv tmpdir("TMPDIR", recovered().string());  // not a folder either
    capture_and_fail_to_save();

    auto texts = h.events.error_texts();
    ASSERT_EQ(texts.size(), 1u);
    // The lost photo is named: nothing else tells which shot is gone.
    EXPECT_THAT(texts[0],
                ::testing::StartsWith(failure_prefix() + "; the photo IMG_0001.JPG could not be kept elsewhere either: "));
}

TEST_F(UnsavedCapture, ALongCameraNameIsCutAsTheStoreCutsIt) {
    // 300 bytes: longer than any file name the file system takes.
    capture_and_fail_to_save("IMG_" + std::string(292, 'x') + ".JPG");

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(recovered())) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(file_bytes(kept[0]), h.camera->image);
    EXPECT_LE(kept[0].filename().native().size(), 255u);
    EXPECT_EQ(kept[0].extension(), ".JPG");
    EXPECT_THAT(h.events.error_texts(),
                ElementsAre(failure_prefix() + "; the photo was kept as " + kept[0].string()));
}

TEST_F(UnsavedCapture, CameraNameCannotLeaveTheRecoveredFolder) {
    capture_and_fail_to_save("../../escape.JPG");

    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(recovered())) {
        EXPECT_EQ(file_bytes(entry.path()), h.camera->image);
        ++kept;
    }
    EXPECT_EQ(kept, 1u);
    EXPECT_FALSE(std::filesystem::exists(h.scratch.path().parent_path() / "escape.JPG"));
}

TEST(SessionSave, APhotoInPlaceIsSavedEvenWhenTheFolderSyncFails) {
    SessionHarness h;
    SessionServices services = h.services();
    // The real capture store, whose folder sync fails after the rename.
    services.open_writer = [](const SessionConfig& config) {
        return open_capture_store(config, [](int) { return EIO; });
    };
    h.camera->polls = {events({object(1, "IMG_0001.JPG")})};
    log::Capture quiet(log::Level::Warn);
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
