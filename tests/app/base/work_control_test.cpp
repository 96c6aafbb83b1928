// Values let go on the UI thread are destroyed on a worker: a 192 MB LUT
// table given back to the system held the window for over 100 ms.
#include "base/work_control.h"

#include "../support/bounded_wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using kiravo::testing::spinUntil;

// Notes the thread it is destroyed on.
struct Marked {
    std::atomic<QThread*>* destroyedOn;
    Marked(std::atomic<QThread*>* on) : destroyedOn(on) {}
    Marked(Marked&& other) noexcept : destroyedOn(other.destroyedOn) { other.destroyedOn = nullptr; }
    ~Marked() {
        if (destroyedOn) *destroyedOn = QThread::currentThread();
    }
};

TEST(ReleasedOffUiThread, TheLastOwnerOnTheUiThreadHasItDestroyedOnAWorker) {
    std::atomic<QThread*> on{nullptr};
    {
        std::shared_ptr<const Marked> value = sharedReleasedOffUiThread(Marked(&on));
        std::shared_ptr<const Marked> copy = value;
        value.reset();
        EXPECT_EQ(on.load(), nullptr) << "a copy still holds it";
    }
    ASSERT_TRUE(spinUntil([&] { return on.load() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_NE(on.load(), QCoreApplication::instance()->thread());
}

TEST(ReleasedOffUiThread, ElsewhereTheLastOwnerDestroysItAtOnce) {
    std::atomic<QThread*> on{nullptr};
    std::shared_ptr<const Marked> value = sharedReleasedOffUiThread(Marked(&on));
    QThread* worker = nullptr;
    std::thread([&] {
        worker = QThread::currentThread();
        value.reset();
        EXPECT_EQ(on.load(), worker) << "destroyed before the owner's reset returned";
    }).join();
    EXPECT_EQ(on.load(), worker);
}

// The pages of a buffer given back in steps: only whole pages inside it,
// so the bytes that share a page with its neighbours (malloc's own words
// before a block, the next block after it) keep their values.
TEST(GivePagesBack, ZeroesTheWholePagesInsideALargeBufferAndNothingElse) {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    struct Case {
        const char* what;
        std::size_t bytes;  // the buffer's length
        std::size_t offset; // where it starts in its mapping
        bool givesBack;
    };
    const Case cases[] = {
        {"large, not on a page boundary", (std::size_t(24) << 20) + 333, 100, true},
        {"large, on page boundaries", std::size_t(24) << 20, 0, true},
        {"small enough to be left alone", std::size_t(6) << 20, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t mapped = (c.offset + c.bytes + 2 * page) / page * page;
        auto* mapping = static_cast<unsigned char*>(
            ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(mapping, MAP_FAILED);
        std::memset(mapping, 0xAB, mapped);
        unsigned char* buffer = mapping + c.offset;
        givePagesBack(buffer, c.bytes);

        const std::size_t first = (c.offset + page - 1) / page * page;   // first whole page inside
        const std::size_t last = (c.offset + c.bytes) / page * page;     // end of the last one
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < mapped; ++i) {
            const bool inside = c.givesBack && i >= first && i < last;
            if (mapping[i] != (inside ? 0 : 0xAB)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        ::munmap(mapping, mapped);
    }
}

}  // namespace
