// The queue of file moves: jobs run one after the other on a thread of their
// own, and what each told reaches the UI thread in order, `done` last.
#include "state/tether_moves.h"

#include "base/async.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <memory>
#include <vector>

namespace {

using Outcome = CaptureMoves::Outcome;

CaptureMoves::Job telling(std::vector<QString> names) {
    return [names](CaptureMoves::Context& context) {
        context.starting(int(names.size()), QStringLiteral("/shoot"));
        for (const QString& name : names) context.tell({name, QStringLiteral("/shoot/") + name, {}});
    };
}

TEST(CaptureMoves, JobsRunInTurnOffTheUiThreadAndTellItInOrder) {
    CaptureMoves moves;
    QThread* const ui = QThread::currentThread();
    std::vector<QString> heard;
    std::vector<QThread*> ranOn;
    auto handlers = [&](const QString& job) {
        return CaptureMoves::Handlers{
            [&, job](const Outcome& o) {
                EXPECT_EQ(QThread::currentThread(), ui);
                heard.push_back(job + ":" + o.from);
            },
            [&, job](int count, const QString&) { heard.push_back(job + ":starting " + QString::number(count)); },
            [&, job] { heard.push_back(job + ":done"); }};
    };
    auto job = [&](std::vector<QString> names) {
        return [&, names](CaptureMoves::Context& context) {
            ranOn.push_back(QThread::currentThread());
            telling(names)(context);
        };
    };
    moves.run(job({"a", "b"}), handlers("1"));
    moves.run(job({"c"}), handlers("2"));
    EXPECT_EQ(moves.pending(), 2);
    async::waitFor(moves.runAndWait(job({}), handlers("3")));

    EXPECT_EQ(heard, (std::vector<QString>{"1:starting 2", "1:a", "1:b", "1:done", "2:starting 1", "2:c", "2:done",
                                           "3:starting 0", "3:done"}));
    ASSERT_EQ(ranOn.size(), 3u);
    for (QThread* thread : ranOn) EXPECT_NE(thread, ui);
    EXPECT_EQ(moves.pending(), 0);
    EXPECT_TRUE(moves.whenSettled().isFinished());
}

// The end of the run waits for the move under way and hands over what it
// told, there and then; a job's failure is its own.
TEST(CaptureMoves, FinishWaitsAndHandsOverWhatWasTold) {
    CaptureMoves moves;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    std::vector<QString> heard;
    bool done = false;
    moves.run([](CaptureMoves::Context&) { throw std::runtime_error("no room"); }, {});
    moves.run(
        [going](CaptureMoves::Context& context) {
            going.wait();
            context.tell({"a", std::nullopt, "No space left on device"});
        },
        {[&](const Outcome& o) { heard.push_back(o.from + ": " + o.error); }, {}, [&] { done = true; }});
    go.set_value();
    moves.finish();
    EXPECT_EQ(heard, std::vector<QString>{"a: No space left on device"});
    EXPECT_TRUE(done);
    EXPECT_EQ(moves.pending(), 0);
}

// Gone while its job runs: the job is asked to stop, and no handler is
// called any more.
TEST(CaptureMoves, NothingIsCalledOnceItIsGone) {
    auto heard = std::make_shared<int>(0);
    auto stopped = std::make_shared<std::atomic_bool>(false);
    {
        CaptureMoves moves;
        std::promise<void> told;
        moves.run(
            [&told, stopped](CaptureMoves::Context& context) {
                context.tell({"a", QStringLiteral("/shoot/a"), {}});
                told.set_value();
                // Until the owner goes: its destructor says stop, then waits.
                while (!context.stopped) std::this_thread::yield();
                *stopped = true;
            },
            {[heard](const Outcome&) { ++*heard; }, {}, [heard] { ++*heard; }});
        told.get_future().wait();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(*heard, 0);
    EXPECT_TRUE(*stopped);
}

}  // namespace
