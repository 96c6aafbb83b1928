// Posting: refused and impossible posts are released and logged, and after
// the last shut-down callback every post is dropped silently.
#include "log.h"
#include "runtime.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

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

// From now on this process can make no thread: clone and clone3 fail as
// they do when the system is out of threads.
bool refuseNewThreads() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Connects the runtime with no thread to be had and exits 0 when that
// succeeded and said why in one warning.
[[noreturn]] void connectWithoutThreads() {
    log::Capture logs(log::Level::Warn);
    if (!refuseNewThreads()) std::_Exit(2);
    const KiravoBridgeHostApi api{2, 0};
    const int32_t connected = init_host_api(&api);
    const auto warnings = logs.records(log::target::bridge);
    const bool told =
        warnings.size() == 1 && warnings[0].text.rfind("the call pool could not start its threads: ", 0) == 0;
    std::_Exit(connected == 0 && told ? 0 : 1);
}

// Connecting the runtime starts the call pool. Where no thread can be made,
// the connection still succeeds and says why; nothing escapes to the host.
TEST(WorkerPoolDeathTest, ConnectingWithoutThreadsSucceedsAndSaysWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process: no pool made yet
    EXPECT_EXIT(connectWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiravo::bridge
