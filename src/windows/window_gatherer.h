#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vistrel {

// Moves the windows whose top-left corner lies on one display, or on no display within
// the desktop's bounding box of them, into another, through the desktop's window moves.
// Main thread, synchronous.
class WindowGatherer {
public:
    // Windows from anywhere across `from` land in the left half of `to`, in their
    // left-to-right order, never within this many points of its top edge.
    static constexpr double kTopMargin = 30.0;
    static constexpr double kHorizontalShare = 0.5;

    // The number of windows asked to move; 0 where the desktop does not let this
    // application move other clients' windows.
    static std::int64_t gather(DisplayId from, DisplayId to, Platform& platform);

    // Whether the desktop lets this application move other clients' windows: the action
    // is offered only then.
    static bool offered(Platform& platform);
};

}  // namespace vistrel
