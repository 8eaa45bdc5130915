#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/geometry.h"
#include "platform/window_services.h"

namespace vistrel {

namespace x11 {
class Connection;
}

// How a frame clock is paced.
enum class FramePacing { Present, Timer };

// One tick per refresh of an output, on a thread of the clock's own. It follows the
// Present extension's MSC notifications for a window on the output while their pace
// matches the output mode's refresh rate; when the server has no Present, or gives a
// clock of another rate (a fallback clock for an output without vertical blank), it
// ticks on a timer at the mode's rate.
class X11FrameClock : public FrameClock {
public:
    // `bounds` in root coordinates; `refreshRate` in hertz, 0 when unknown (60 then).
    X11FrameClock(std::string displayName, Rect bounds, double refreshRate);
    ~X11FrameClock() override;

    void setOutputHandler(std::function<void()> handler) override;
    void start() override;
    void stop() override;

    // The pacing in use; Present until the clock has seen that it cannot follow it.
    FramePacing pacing() const { return pacing_.load(); }

private:
    void run();
    bool runPresent();  // false when Present cannot pace this output
    void runTimer();
    void tick();

    std::string displayName_;
    Rect bounds_;
    double refreshRate_;
    std::mutex handlerMutex_;
    std::function<void()> handler_;
    std::atomic<FramePacing> pacing_{FramePacing::Present};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrel
