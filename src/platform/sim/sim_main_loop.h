#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/system_services.h"

namespace vistrel {

// The main loop of the simulated desktop, on a virtual clock.
//
// - now() is virtual seconds, starting at 0; it only moves forward, and only when a
//   virtual timer fires. Readable from any thread.
// - after(s, fn), from any thread, schedules fn on the main thread at now() + s
//   (negative or NaN: now()).
// - Virtual timers fire only while a Qt event loop runs on the main thread (any loop:
//   QCoreApplication::exec, a QEventLoop, runFor, QCoro::waitFor) and only when that
//   loop is idle: every posted event (queued calls, coroutine resumptions) and every
//   other event delivered so far has been handled. Then the earliest timer fires, the
//   clock jumping to its deadline; timers of equal deadline fire in the order they
//   were scheduled. One timer fires per idle moment, so the work it posts runs before
//   the next timer. A 100 ms wait therefore costs no real time.
// - runFor(s) (main thread only) runs a nested event loop until virtual time has
//   advanced by s: every timer due up to now() + s fires in order, and when it returns
//   now() is exactly the old now() + s. runFor(0) handles everything pending without
//   moving the clock ("settle").
// - Work done by other threads (serial queues, frame clocks) is not waited for: the
//   clock may jump while a queue is busy. Drain the queue first when it matters.
// The main thread is the thread that constructs the loop.
class SimMainLoop : public MainLoop {
public:
    SimMainLoop();
    ~SimMainLoop() override;

    SimMainLoop(const SimMainLoop&) = delete;
    SimMainLoop& operator=(const SimMainLoop&) = delete;

    double now() override;
    void runFor(double seconds) override;
    void after(double seconds, std::function<void()> work) override;

    // Queues `work` to the main thread now (any thread). Work still queued when the loop
    // is destroyed is dropped, so nothing of a finished simulation runs later.
    void post(std::function<void()> work);

    // runFor(0): handles everything pending now, without moving the clock.
    void settle() { runFor(0); }

    // Timers scheduled and not yet fired.
    std::size_t pendingTimers() const;
    std::optional<double> nextDeadline() const;
    std::uint64_t timersFired() const;

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

    // Used by runToCompletion (sim_task.h): a timer that can be withdrawn before it fires.
    using TimerId = std::pair<double, std::uint64_t>;
    TimerId schedule(double deadline, std::function<void()> work);
    void cancel(TimerId id);

private:
    class Driver;

    void requestProbe();
    void probeDelivered();
    void ensureFilter();

    const std::thread::id mainThread_;
    mutable std::mutex mutex_;
    double now_ = 0;                                   // guarded by mutex_
    std::uint64_t nextSequence_ = 0;                   // guarded by mutex_
    std::map<TimerId, std::function<void()>> timers_;  // guarded by mutex_
    bool probePending_ = false;                        // guarded by mutex_
    std::uint64_t probeBaseline_ = 0;                  // guarded by mutex_
    std::uint64_t fired_ = 0;                          // guarded by mutex_
    std::atomic<std::uint64_t> activity_{0};           // events delivered on the main thread
    std::unique_ptr<Driver> driver_;
};

}  // namespace vistrel
