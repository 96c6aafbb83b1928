// The start-up helpers that run beside the UI thread: the bridge's preloading
// connect, the heap prefault and the font workers. Each is taken as the
// program takes it, and each lets the program quit while its thread is still
// at work (tests/app/child/start_helpers runs the quits, one process each).
// Also run under ThreadSanitizer (scripts/sanitize).
#include "base/async.h"
#include "base/start_heap.h"
#include "bridge_client/bridge_client.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// A quit during one helper: the child's mode.
struct QuitCase {
    const char* name;
    const char* mode;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitDuringAStartHelper : public ::testing::TestWithParam<QuitCase> {};

// Lines that begin a sanitizer's report, in a sanitized build.
bool hasSanitizerReport(const QString& output) {
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                               "WARNING: ThreadSanitizer"})
        if (output.contains(QLatin1String(report))) return true;
    return false;
}

TEST_P(QuitDuringAStartHelper, EndsAtOnceAndCleanly) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* dir : {"config", "cache", "data", "run"}) ASSERT_TRUE(QDir().mkpath(home.filePath(dir)));
    QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_REAL_BRIDGE_DIR);
    env.insert("KIRAVO_LOG", "off");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(KIRAVO_START_HELPERS_CHILD, {QString::fromLatin1(GetParam().mode)});
    ASSERT_TRUE(child.waitForStarted(10000));
    // A quit that waits on a thread which never ends would hang here.
    ASSERT_TRUE(child.waitForFinished(60000)) << "did not end";
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
    EXPECT_EQ(out, QStringLiteral("ended %1\n").arg(QString::fromLatin1(GetParam().mode)));
    EXPECT_FALSE(hasSanitizerReport(errors)) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, QuitDuringAStartHelper,
    ::testing::Values(QuitCase{"PreloadingConnectNotYetTaken", "preload"},
                      QuitCase{"PreloadingConnectTakenThenTheApplicationEnds", "preload-init"},
                      QuitCase{"HeapPrefault", "prefault"},
                      QuitCase{"SystemFontsBeforeTheToolkit", "system-fonts"},
                      QuitCase{"BundledFontsWorkers", "bundled-fonts"}),
    [](const auto& info) { return std::string(info.param.name); });

// The preloading thread opens the library, checks it, connects the runtime
// and starts its call pool; init() on the UI thread takes all of it, and the
// calls then run on the pool.
TEST(PreloadingConnect, IsTakenByInitAndTheCallsRunOnThePoolItStarted) {
    qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_REAL_BRIDGE_DIR);
    bridge::preload();
    async::waitFor(bridge::init());
    ASSERT_TRUE(bridge::initialised());
    const std::vector<wire::CameraDevice> cameras = async::waitFor(bridge::listCameras(true));
    EXPECT_FALSE(cameras.empty()) << "the simulated cameras are listed";
}

// A library that cannot be opened is told by init(), as without preloading.
TEST(PreloadingConnect, AFailureIsToldByInit) {
    QTemporaryDir empty;
    qputenv("KIRAVO_BRIDGE_LIB_DIR", QFile::encodeName(empty.path()));
    bridge::preload();
    EXPECT_THROW(async::waitFor(bridge::init()), BridgeLoadError);
    EXPECT_FALSE(bridge::initialised());
}

// The touched blocks go back to the allocator, which keeps them in the heap
// for the UI thread until end(). Only glibc's own allocator keeps a heap so;
// a sanitizer's allocator stands in for it.
TEST(HeapPrefault, GivesTheTouchedHeapBackAndKeepsIt) {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 << 10);  // as the program's main() sets it
#endif
    std::future<void> back = start_heap::prefault();
    ASSERT_EQ(back.wait_for(std::chrono::seconds(30)), std::future_status::ready);
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_GE(mallinfo2().fordblks, size_t(start_heap::kBlocks) * start_heap::kBlock);
#endif
    start_heap::end();
}

}  // namespace
