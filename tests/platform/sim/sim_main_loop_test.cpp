/*
 * Checks the simulated main loop's virtual clock and the running of coroutines on it. No test
 * waits in real time: runFor works off queued calls, then jumps the clock from deadline to
 * deadline until its own end. The task tests drive coroutines that sleep on that same clock.
 */
#include "platform/sim/sim_main_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async.h"
#include "platform/sim/sim_task.h"

namespace vistrel {
namespace {

TEST(SimMainLoop, TimersFireInDeadlineOrderWithTheClockAtEachDeadline) {
    SimMainLoop loop;
    std::vector<std::string> fired;
    const auto note = [&](std::string name) {
        return [&fired, &loop, name] { fired.push_back(name + "@" + std::to_string(loop.now())); };
    };
    loop.after(0.3, note("c"));
    loop.after(0.1, note("a"));
    loop.after(0.1, note("b"));  // same deadline: after the one scheduled first
    loop.after(5.0, note("late"));
    loop.runFor(1.0);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@0.100000", "b@0.100000", "c@0.300000"}));
    EXPECT_DOUBLE_EQ(loop.now(), 1.0);
    EXPECT_EQ(loop.pendingTimers(), 1u);
}

TEST(SimMainLoop, QueuedWorkRunsBeforeTheClockJumps) {
    SimMainLoop loop;
    std::vector<std::string> order;
    // A chain of queued calls, each posting the next, must finish at virtual time 0.
    std::function<void(int)> chain = [&](int left) {
        order.push_back("queued@" + std::to_string(loop.now()));
        // Captures the std::function by reference, so chain has to outlive runFor. chain(2) leads
        // to calls with 2, 1 and 0, hence three entries.
        if (left > 0) postToMain([&chain, left] { chain(left - 1); });
    };
    loop.after(0.05, [&] { order.push_back("timer@" + std::to_string(loop.now())); });
    postToMain([&] { chain(2); });
    loop.runFor(0.05);
    EXPECT_EQ(order, (std::vector<std::string>{"queued@0.000000", "queued@0.000000", "queued@0.000000",
                                               "timer@0.050000"}));
}

TEST(SimMainLoop, NestedRunForAndTimersFromOtherThreads) {
    SimMainLoop loop;
    double innerEnd = -1;
    loop.after(0.1, [&] {
        loop.runFor(0.2);  // nested, as the display arranger does
        innerEnd = loop.now();
    });
    std::thread worker([&] { loop.after(0.15, [] {}); });
    worker.join();
    loop.runFor(1.0);
    // The outer timer starts the inner run at 0.1, which ends at 0.1 + 0.2 = 0.3; the worker's
    // timer at 0.15 falls due inside it.
    EXPECT_DOUBLE_EQ(innerEnd, 0.3);
    EXPECT_DOUBLE_EQ(loop.now(), 1.0);
    EXPECT_EQ(loop.timersFired(), 4u);  // two runFor ends, two timers
}

TEST(SimMainLoop, WorkQueuedByAFinishedSimulationIsDropped) {
    bool ran = false;
    {
        SimMainLoop loop;
        // ran outlives the loop, so a late call would show up in it and not touch a dead variable.
        loop.post([&] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

QCoro::Task<int> sleepyAnswer(SimMainLoop& loop) {
    for (int i = 0; i < 40; ++i) co_await sleepFor(loop, 0.1);
    co_return 42;
}

QCoro::Task<void> failing(SimMainLoop& loop) {
    co_await sleepFor(loop, 1.0);
    throw std::runtime_error("boom");
}

QCoro::Task<void> slow(SimMainLoop& loop) {
    for (int i = 0; i < 100; ++i) co_await sleepFor(loop, 1.0);
}

TEST(SimTask, RunsToCompletionOnTheVirtualClock) {
    SimMainLoop loop;
    EXPECT_EQ(runToCompletion(loop, sleepyAnswer(loop)), 42);
    // Forty steps of 0.1 add up with rounding, so the total is compared with a tolerance.
    EXPECT_NEAR(loop.now(), 4.0, 1e-9);
    EXPECT_THROW(runToCompletion(loop, failing(loop)), std::runtime_error);
    EXPECT_THROW(runToCompletion(loop, slow(loop), 10.0), SimTaskTimeout);
    // slow needs 100 s and was given up after 10, so about 90 remain. It holds loop by reference
    // and has to finish while loop exists.
    loop.runFor(100);  // the abandoned task finishes on its own
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

}  // namespace
}  // namespace vistrel
