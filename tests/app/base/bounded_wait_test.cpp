#include "base/bounded_wait.h"

#include <QCoroTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;

TEST(WaitAtMost, TrueOnceTheTaskEndsOrThrowsFalseAtTheBound) {
    // Ends on a later turn of the loop.
    bool ran = false;
    EXPECT_TRUE(async::waitAtMost(
        [](bool& r) -> QCoro::Task<> {
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            co_await turn;
            r = true;
        }(ran),
        60s));
    EXPECT_TRUE(ran);

    // An exception ends it too; it is logged, not thrown on.
    EXPECT_TRUE(async::waitAtMost([]() -> QCoro::Task<> {
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        throw std::runtime_error("refused");
    }(), 60s));

    // Waits on a timer that does not fire before the bound: the wait ends at
    // the bound and the task goes on, ending once the timer fires.
    QTimer later;
    later.setSingleShot(true);
    later.start(1h);
    bool ended = false;
    EXPECT_FALSE(async::waitAtMost(
        [](QTimer& t, bool& e) -> QCoro::Task<> {
            co_await t;
            e = true;
        }(later, ended),
        20ms));
    EXPECT_FALSE(ended);
    later.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
}

}  // namespace
