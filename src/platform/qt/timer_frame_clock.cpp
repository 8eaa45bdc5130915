/*
 * Calls a handler from a dedicated thread at a fixed interval on the steady clock. start()
 * launches the thread; stop() sets stopping_, wakes the wait and joins. mutex_ guards the thread
 * and the flag, handlerMutex_ the handler; the loop releases mutex_ before a tick so that the
 * handler can call stop().
 */
#include "platform/qt/timer_frame_clock.h"

#include <pthread.h>

#include <chrono>

namespace vistrel {

TimerFrameClock::TimerFrameClock(double refreshRate) : refreshRate_(refreshRate > 0 ? refreshRate : 60.0) {}

TimerFrameClock::~TimerFrameClock() { stop(); }

void TimerFrameClock::setOutputHandler(std::function<void()> handler) {
    // Waits out a running tick, so the old handler is no longer running on return; the handler
    // itself must not call this.
    std::lock_guard guard(handlerMutex_);
    handler_ = std::move(handler);
}

void TimerFrameClock::start() {
    std::lock_guard guard(mutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "frame.clock");
        run();
    });
}

void TimerFrameClock::stop() {
    std::thread thread;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        wake_.notify_all();
        // Taken out under the lock but joined outside it, since the loop needs mutex_ to finish.
        thread.swap(thread_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stopped from its own handler: no tick follows this one
    } else {
        thread.join();
    }
}

bool TimerFrameClock::stopping() {
    std::lock_guard guard(mutex_);
    return stopping_;
}

void TimerFrameClock::tick() {
    std::lock_guard handler(handlerMutex_);
    if (handler_) handler_();
}

void TimerFrameClock::run() { runTimer(); }

void TimerFrameClock::runTimer() {
    using Clock = std::chrono::steady_clock;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / refreshRate_));
    Clock::time_point next = Clock::now() + interval;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (wake_.wait_until(lock, next, [&] { return stopping_; })) break;
        lock.unlock();
        tick();
        lock.lock();
        next += interval;
        // After a stall, the next tick is at the next boundary rather than a burst.
        const Clock::time_point now = Clock::now();
        // With a 10 ms interval, next at 100 and now at 125 add 2 + 1 intervals, giving 130.
        if (next < now) next += ((now - next) / interval + 1) * interval;
    }
}

}  // namespace vistrel
