#pragma once

#include <atomic>
#include <string>

#include "core/geometry.h"
#include "platform/qt/timer_frame_clock.h"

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
class X11FrameClock : public TimerFrameClock {
public:
    // `bounds` in root coordinates; `refreshRate` in hertz, 0 when unknown (60 then).
    X11FrameClock(std::string displayName, Rect bounds, double refreshRate);
    ~X11FrameClock() override;

    // The pacing in use; Present until the clock has seen that it cannot follow it.
    FramePacing pacing() const { return pacing_.load(); }

protected:
    void run() override;

private:
    bool runPresent();  // false when Present cannot pace this output

    std::string displayName_;
    Rect bounds_;
    std::atomic<FramePacing> pacing_{FramePacing::Present};
};

}  // namespace vistrel
