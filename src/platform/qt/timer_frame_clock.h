#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/window_services.h"

namespace vistrel {

// A frame clock for a desktop that tells clients nothing of a monitor's refreshes off
// the main thread: it ticks on a thread of its own at the monitor's refresh rate.
class TimerFrameClock : public FrameClock {
public:
    // `refreshRate` in hertz; 0 or less when unknown, and 60 then.
    explicit TimerFrameClock(double refreshRate);
    ~TimerFrameClock() override;

    void setOutputHandler(std::function<void()> handler) override;
    void start() override;
    void stop() override;

    double refreshRate() const { return refreshRate_; }

private:
    void run();

    const double refreshRate_;
    std::mutex handlerMutex_;  // the handler; held while it runs
    std::function<void()> handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrel
