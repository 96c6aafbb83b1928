// Posting: refused and impossible posts are released and logged, and after
// the last shut-down callback every post is dropped silently.
#include "log.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kiravo::bridge {
namespace {

std::atomic<int> g_posted{0};

bool accept(int64_t, KiravoBridgeMessage* m) {
    ++g_posted;
    m->release(m);
    return true;
}
bool refuse(int64_t, KiravoBridgeMessage*) { return false; }

TEST(Posting, FailuresAreLoggedAndShutdownDropsQuietly) {
    log::Capture logs(log::Level::Warn);

    store_post_function(nullptr);
    post(1, {0});
    store_post_function(&refuse);
    post(2, {0});
    StreamSink(3).add({0});  // a refused stream item is dropped quietly; its end is not
    auto warnings = logs.records(log::target::bridge);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].text, "cannot post to port 1: no post function is stored");
    EXPECT_EQ(warnings[1].text, "cannot post to port 2: the port refused the message");
    EXPECT_EQ(warnings[2].text, "cannot post to port 3: the port refused the message");

    store_post_function(&accept);
    g_posted = 0;
    KiravoBridgeShutdownFn a = create_shutdown_callback();
    KiravoBridgeShutdownFn b = create_shutdown_callback();
    a();
    post(3, {0});
    EXPECT_EQ(g_posted.load(), 1);
    b();
    b();  // run once too often: the count stays at zero
    logs.clear();
    post(4, {0});
    {
        StreamSink sink(5);
        sink.add({0});
    }
    EXPECT_EQ(g_posted.load(), 1);
    EXPECT_TRUE(logs.records().empty());

    store_post_function(&accept);
    post(6, {0});
    EXPECT_EQ(g_posted.load(), 2);
}

TEST(StreamSink, LastCopyEndsTheStreamOnce) {
    static std::vector<std::pair<int64_t, std::vector<uint8_t>>> seen;
    seen.clear();
    store_post_function([](int64_t port, KiravoBridgeMessage* m) {
        seen.emplace_back(port, std::vector<uint8_t>(m->data, m->data + m->length));
        m->release(m);
        return true;
    });
    {
        StreamSink sink(77);
        StreamSink copy = sink;
        copy.add({0, 9});
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<int64_t, std::vector<uint8_t>>{77, {0, 9}}));
    EXPECT_EQ(seen[1], (std::pair<int64_t, std::vector<uint8_t>>{77, {2}}));
    StreamSink none;
    none.add({0});
    EXPECT_EQ(seen.size(), 2u);
    store_post_function(&accept);
}

TEST(WorkerPool, HasAtLeastOneWorker) { EXPECT_GE(available_parallelism(), 1u); }

}  // namespace
}  // namespace kiravo::bridge
