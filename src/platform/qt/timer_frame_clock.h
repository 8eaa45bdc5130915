#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/window_services.h"

namespace vistrel {

// A frame clock for a desktop that tells clients nothing of a monitor's refreshes off
// the main thread: it ticks on a thread of its own at the monitor's refresh rate. A clock
// that can follow the refreshes themselves runs its own loop on that thread instead, and
// falls back to this one.
class TimerFrameClock : public FrameClock {
public:
    // `refreshRate` in hertz; 0 or less when unknown, and 60 then.
    explicit TimerFrameClock(double refreshRate);
    ~TimerFrameClock() override;

    void setOutputHandler(std::function<void()> handler) override;
    void start() override;
    void stop() override;

    double refreshRate() const { return refreshRate_; }

protected:
    // The clock's thread, until the clock stops. A clock that overrides it stops in its
    // own destructor, while its loop can still run.
    virtual void run();
    // Ticks at the refresh rate until the clock stops.
    void runTimer();
    // Calls the handler; a loop looks at stopping() first.
    void tick();
    bool stopping();

private:
    const double refreshRate_;
    std::mutex handlerMutex_;  // the handler; held while it runs
    std::function<void()> handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrel
