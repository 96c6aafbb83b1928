// The shoot folder's sync after a save runs beside the session thread: the
// photo is saved (its bytes synced, its name given) without waiting for it,
// and the writer's end waits for every sync still to come, so a closed
// session leaves its names durable.
#include "session_test_harness.h"

#include "log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// A folder sync that the test holds until it lets go, and that tells which
// folders it was given.
class HeldSync {
public:
    CaptureStore::FolderSync function(int result = 0) {
        return [this, result](int dir_fd) {
            struct stat st {};
            const bool named = ::fstat(dir_fd, &st) == 0;
            std::unique_lock lock(mutex_);
            if (named) inodes_.push_back(st.st_ino);
            ++entered_;
            changed_.notify_all();
            // Bounded: a save that waited for its folder's sync goes on after it.
            changed_.wait_for(lock, 5s, [&] { return released_; });
            ++done_;
            return result;
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool wait_entered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
    }
    int done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    std::vector<ino_t> inodes() const {
        std::lock_guard lock(mutex_);
        return inodes_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int entered_ = 0;
    int done_ = 0;
    std::vector<ino_t> inodes_;
};

ino_t inode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const ptp::Bytes kPhoto{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4};

TEST(FolderSyncBesideTheSession, APhotoIsInPlaceBeforeItsFolderIsSynced) {
    ScratchDir scratch;
    HeldSync held;
    const SessionConfig config{scratch.path() / "shoot", "{name}"};
    auto writer = open_capture_store(config, held.function());
    ASSERT_TRUE(writer.ok()) << writer.error().display();

    // Returns while the folder's sync has not been let go.
    auto saved = writer.value()->save("IMG_0001.JPG", kPhoto);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(*saved, config.output_dir / "IMG_0001.jpg");
    EXPECT_EQ(file_bytes(*saved), kPhoto);
    ASSERT_TRUE(held.wait_entered(1)) << "the folder is synced after the save";
    EXPECT_EQ(held.done(), 0);

    held.release();
    writer.value().reset();
    EXPECT_EQ(held.done(), 1) << "the writer's end waits for the sync";
    EXPECT_EQ(held.inodes(), std::vector<ino_t>{inode_of(config.output_dir)}) << "the shoot folder is the one synced";
}

TEST(FolderSyncBesideTheSession, TheWritersEndWaitsForEverySyncStillToCome) {
    ScratchDir scratch;
    HeldSync held;
    const SessionConfig config{scratch.path() / "shoot", "{seq}"};
    auto writer = open_capture_store(config, held.function());
    ASSERT_TRUE(writer.ok()) << writer.error().display();
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
        ASSERT_TRUE(writer.value()->save(name, kPhoto).ok()) << name;
    ASSERT_TRUE(held.wait_entered(1));

    held.release();
    writer.value().reset();
    EXPECT_EQ(held.done(), 3) << "syncs queued behind a slow one are done before the writer goes";
}

TEST(FolderSyncBesideTheSession, AFailedSyncIsAWarningThatNamesTheFolder) {
    ScratchDir scratch;
    HeldSync held;
    held.release();
    const SessionConfig config{scratch.path() / "shoot", "{name}"};
    log::Capture records(log::Level::Warn);
    {
        auto writer = open_capture_store(config, held.function(EIO));
        ASSERT_TRUE(writer.ok()) << writer.error().display();
        auto saved = writer.value()->save("IMG_0001.JPG", kPhoto);
        ASSERT_TRUE(saved.ok()) << saved.error().display();
        EXPECT_EQ(file_bytes(*saved), kPhoto);
    }
    const auto warnings = records.records(log::target::storage);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_NE(warnings[0].text.find(config.output_dir.string()), std::string::npos) << warnings[0].text;
    EXPECT_NE(warnings[0].text.find("could not be synced"), std::string::npos) << warnings[0].text;
}

}  // namespace
}  // namespace kiravo::testing
