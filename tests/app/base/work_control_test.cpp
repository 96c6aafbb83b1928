// Values let go on the UI thread are destroyed on a worker: a 192 MB LUT
// table given back to the system held the window for over 100 ms.
#include "base/work_control.h"

#include "../support/bounded_wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
