#include "base/heap_trim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` or 20 s have passed.
template <class Done>
bool eventsUntil(Done done) {
    const QDeadlineTimer limit(20s);
    while (!done() && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Trims on a pool of their own that each wait until the test opens the gate.
class HeapTrimmer : public ::testing::Test {
protected:
    HeapTrimmer() { pool.setMaxThreadCount(2); }

    heap::Trimmer::Trim gatedTrim() {
        return [this] {
            ++trims;
            gate.wait_for(20s);
        };
    }

    QThreadPool pool;
    std::atomic<int> trims{0};
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
};

TEST_F(HeapTrimmer, TrimsOnceEnoughIsReleasedNeverTwiceAtOnceAndCountsOnMeanwhile) {
    heap::Trimmer trimmer(100, gatedTrim(), &pool);

    trimmer.released(60);
    trimmer.released(0);
    trimmer.released(-500);
    EXPECT_EQ(trimmer.trims(), 0) << "60 bytes noted of 100";
    trimmer.released(50);
    EXPECT_EQ(trimmer.trims(), 1);
    // Released while that trim still runs: noted, but no second trim beside it.
    trimmer.released(250);
    EXPECT_EQ(trimmer.trims(), 1);

    open.set_value();
    ASSERT_TRUE(pool.waitForDone(20000));
    EXPECT_EQ(trims.load(), 1);
    // What was noted meanwhile is already over the mark.
    trimmer.released(1);
    EXPECT_EQ(trimmer.trims(), 2);
    ASSERT_TRUE(pool.waitForDone(20000));
    EXPECT_EQ(trims.load(), 2);
    trimmer.released(99);
    EXPECT_EQ(trimmer.trims(), 2) << "the count starts again after a trim";
}

TEST_F(HeapTrimmer, TrimsWhatIsNotedOnceReleasesPauseWaitingForOneStillRunning) {
    heap::Trimmer trimmer(1000, gatedTrim(), &pool, 0);

    trimmer.released(10);
    ASSERT_TRUE(eventsUntil([&] { return trimmer.trims() == 1; })) << "10 bytes of 1000, then a pause";
    // Released while that trim runs: the pause finds it running and waits.
    trimmer.released(20);
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(trimmer.trims(), 1);
    open.set_value();
    ASSERT_TRUE(eventsUntil([&] { return trimmer.trims() == 2; })) << "what was noted meanwhile";
    ASSERT_TRUE(pool.waitForDone(20000));

    // Nothing released since: pauses start nothing.
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(trimmer.trims(), 2);
    EXPECT_EQ(trims.load(), 2);
}

}  // namespace
