#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vistrel {

// Moves the windows whose top-left corner lies on one display into another, through
// the accessibility interface. Main thread, synchronous.
class WindowGatherer {
public:
    // Windows from anywhere across `from` land in the left half of `to`, in their
    // left-to-right order, never within this many points of its top edge.
    static constexpr double kTopMargin = 30.0;
    static constexpr double kHorizontalShare = 0.5;

    // The number of windows asked to move; 0 without accessibility permission, which
    // is never asked for here.
    static std::int64_t gather(DisplayId from, DisplayId to, Platform& platform);
};

}  // namespace vistrel
