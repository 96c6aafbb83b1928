#include "base/signal_wait.h"

#include "../support/bounded_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using kiravo::testing::runWithin;

// What happens to the object while a coroutine waits on its private-tagged
// signal (objectNameChanged ends in Qt's private tag argument).
enum class Meanwhile { signalled, nothing, destroyed };

struct SignalWaitCase {
    const char* name;
    Meanwhile meanwhile;
    bool came;
};
void PrintTo(const SignalWaitCase& c, std::ostream* os) { *os << c.name; }

class SignalOrTimeoutTest : public ::testing::TestWithParam<SignalWaitCase> {};

TEST_P(SignalOrTimeoutTest, ResumesOnTheSignalOrAtTheLimit) {
    const SignalWaitCase& c = GetParam();
    auto object = std::make_unique<QObject>();
    QObject* watched = object.get();
    QTimer::singleShot(10ms, [&] {
        if (c.meanwhile == Meanwhile::signalled) object->setObjectName(QStringLiteral("changed"));
        if (c.meanwhile == Meanwhile::destroyed) object.reset();
    });
    QElapsedTimer clock;
    clock.start();
    auto waited = [](QObject* o) -> QCoro::Task<bool> {
        co_return co_await async::signalOrTimeout(o, &QObject::objectNameChanged, 300ms);
    }(watched);
    auto ended = runWithin(std::move(waited), 5s);
    ASSERT_TRUE(ended.succeeded());
    EXPECT_EQ(*ended.value, c.came);
    if (c.came)
        EXPECT_LT(clock.elapsed(), 300) << "it waited for the limit although the signal came";
    else
        // Qt's coarse timers may fire up to 5% early.
        EXPECT_GE(clock.elapsed(), 280) << "it resumed before the limit without the signal";
    // The signal once more, after the wait ended: nothing may still be
    // connected to the ended coroutine (the sanitizers see any use of it).
    if (object) object->setObjectName(QStringLiteral("again"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SignalOrTimeoutTest,
    ::testing::Values(SignalWaitCase{"resumes_when_the_signal_comes", Meanwhile::signalled, true},
                      SignalWaitCase{"resumes_at_the_limit_without_it", Meanwhile::nothing, false},
                      SignalWaitCase{"an_object_gone_meanwhile_ends_at_the_limit", Meanwhile::destroyed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that starts: the wait for it to leave Starting ends with the
// state's signal, not at the limit.
TEST(SignalOrTimeout, WaitsForAProcessToLeaveStarting) {
    QProcess process;
    process.setProgram(QStringLiteral("/bin/true"));
    process.start();
    ASSERT_EQ(process.state(), QProcess::Starting);
    auto waited = [](QProcess* p) -> QCoro::Task<bool> {
        co_return co_await async::signalOrTimeout(p, &QProcess::stateChanged, 10s);
    }(&process);
    auto ended = runWithin(std::move(waited), 5s);
    ASSERT_TRUE(ended.succeeded());
    EXPECT_TRUE(*ended.value);
    EXPECT_NE(process.state(), QProcess::Starting);
    process.waitForFinished(5000);
}

}  // namespace
