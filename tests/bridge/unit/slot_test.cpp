// The session slot: the errors of commands, and connections serialised so
// that two sessions never hold the camera at once.
#include "camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace kiravo::bridge {
namespace {

// Counts the sessions alive at once; records the highest count seen when a
// new one opens its device.
struct Census {
    std::atomic<int> alive{0};
    std::atomic<int> most{0};
    std::atomic<int> started{0};
    std::atomic<int> closed{0};
};

class FakeSession {
public:
    FakeSession(Census& census, bool ended = false) : census_(&census), ended_(ended) {
        int now = ++census_->alive;
        int seen = census_->most.load();
        while (now > seen && !census_->most.compare_exchange_weak(seen, now)) {
        }
        ++census_->started;
    }
    FakeSession(FakeSession&& o) noexcept
        : census_(std::exchange(o.census_, nullptr)), ended_(o.ended_), sent_(o.sent_) {}
    FakeSession& operator=(FakeSession&&) = delete;
    ~FakeSession() { EXPECT_EQ(census_, nullptr) << "a session was dropped without being closed"; }

    bool send(int command) {
        if (ended_) return false;
        ++sent_;
        return true;
    }
    void close() && {
        // Closing joins the session thread: give other threads a chance to
        // interleave while this one is closing.
        std::this_thread::yield();
        --census_->alive;
        ++census_->closed;
        census_ = nullptr;
    }

private:
    Census* census_;
    bool ended_;
    int sent_ = 0;
};

TEST(SessionSlot, CommandsFailByTheSlotsState) {
    Census census;
    SessionSlot<FakeSession> slot;
    auto empty = slot.send(1);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.report().display(), "no camera connected");

    ASSERT_TRUE(slot.connect([&] { return Reported<FakeSession>(FakeSession(census, /*ended=*/true)); }).ok());
    auto ended = slot.send(1);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.report().display(), "camera session has ended");
    EXPECT_TRUE(slot.occupied());  // an ended session stays until the next connect or disconnect

    ASSERT_TRUE(slot.connect([&] { return Reported<FakeSession>(FakeSession(census)); }).ok());
    EXPECT_TRUE(slot.send(1).ok());
    slot.disconnect();
    EXPECT_FALSE(slot.occupied());
    EXPECT_EQ(slot.send(1).report().display(), "no camera connected");
    slot.disconnect();  // twice: nothing to close
    EXPECT_EQ(census.closed.load(), 2);
}

TEST(SessionSlot, FailedStartLeavesTheSlotEmptyAfterClosingThePrevious) {
    Census census;
    SessionSlot<FakeSession> slot;
    ASSERT_TRUE(slot.connect([&] { return Reported<FakeSession>(FakeSession(census)); }).ok());
    auto failed =
        slot.connect([] { return Reported<FakeSession>(ErrorReport::message("device has no PTP interface")); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.report().display(), "device has no PTP interface");
    EXPECT_FALSE(slot.occupied());
    EXPECT_EQ(census.closed.load(), 1);
}

TEST(SessionSlot, ConnectsAtOnceNeverLeaveTwoSessionsOpen) {
    Census census;
    SessionSlot<FakeSession> slot;
    constexpr int threads = 8, rounds = 50;
    std::barrier start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                if ((t + i) % 5 == 0) slot.disconnect();
                else (void)slot.connect([&] { return Reported<FakeSession>(FakeSession(census)); });
                (void)slot.send(i);
            }
        });
    }
    for (auto& w : workers) w.join();
    slot.disconnect();
    EXPECT_EQ(census.most.load(), 1) << "a session was started while the previous one was still open";
    EXPECT_EQ(census.alive.load(), 0);
    EXPECT_EQ(census.started.load(), census.closed.load());
}

}  // namespace
}  // namespace kiravo::bridge
