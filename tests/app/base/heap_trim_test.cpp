#include "base/heap_trim.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

TEST(HeapTrimmer, TrimsOnceEnoughIsReleasedNeverTwiceAtOnceAndCountsOnMeanwhile) {
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    std::atomic<int> trims{0};
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    heap::Trimmer trimmer(100, [&] {
        ++trims;
        gate.wait_for(20s);
    }, &pool);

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

}  // namespace
