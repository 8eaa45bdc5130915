// The frame clock that ticks on a timer of its own thread: where it calls, and that
// nothing is called once it has stopped, from outside or from its own handler.
#include "platform/qt/timer_frame_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

// Counts the handler's calls and lets the test wait for some.
class Ticks {
public:
    std::function<void()> handler(std::function<void()> also = {}) {
        return [this, also] {
            {
                std::lock_guard guard(mutex_);
                ++count_;
                thread_ = std::this_thread::get_id();
                changed_.notify_all();
            }
            if (also) also();
        };
    }
    bool awaitCount(int n) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 30s, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard guard(mutex_);
        return count_;
    }
    std::thread::id thread() {
        std::lock_guard guard(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::thread::id thread_;
};

TEST(TimerFrameClock, TicksOnAThreadOfItsOwnUntilStoppedAndAgainWhenRestarted) {
    TimerFrameClock clock(240);
    Ticks ticks;
    clock.setOutputHandler(ticks.handler());
    clock.start();
    ASSERT_TRUE(ticks.awaitCount(3));
    EXPECT_NE(ticks.thread(), std::this_thread::get_id());
    clock.stop();
    const int stopped = ticks.count();
    std::this_thread::sleep_for(50ms);  // a dozen intervals
    EXPECT_EQ(ticks.count(), stopped);
    clock.start();
    EXPECT_TRUE(ticks.awaitCount(stopped + 2));
}

TEST(TimerFrameClock, StoppedFromItsOwnHandlerItTicksNoMore) {
    auto clock = std::make_unique<TimerFrameClock>(240);
    Ticks ticks;
    // The clock itself, not the pointer that owns it: the reset below writes that.
    clock->setOutputHandler(ticks.handler([raw = clock.get()] { raw->stop(); }));
    clock->start();
    ASSERT_TRUE(ticks.awaitCount(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks.count(), 1);
    clock.reset();
}

TEST(TimerFrameClock, AnUnknownRateIsTakenForSixtyHertz) {
    EXPECT_EQ(TimerFrameClock(0).refreshRate(), 60);
    EXPECT_EQ(TimerFrameClock(-1).refreshRate(), 60);
    EXPECT_EQ(TimerFrameClock(144).refreshRate(), 144);
}

}  // namespace
}  // namespace vistrel
