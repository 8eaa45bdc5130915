#pragma once

#include <memory>
#include <vector>

#include "core/error.h"
#include "display/virtual_pane.h"
#include "platform/platform.h"

namespace vistrel {

// Gives the panes of a split their wanted modes and their places: one row from the
// desktop origin in pane order, the physical monitor directly below it. Main thread.
class DisplayArranger {
public:
    // Seconds to wait for the panes' modes to be listed, and the event-loop slice run
    // between two looks.
    static constexpr double kModeDeadline = 3.0;
    static constexpr double kPollInterval = 0.05;
    // Where the physical monitor goes when there are no panes.
    static constexpr std::int32_t kDefaultRowHeight = 1080;

    // Runs the main event loop, nested, while it waits, so main-thread state may change
    // during the call; `panes` is taken by value so that the panes stay alive through
    // it. Returns the kind of split the platform made (composited when the desktop cannot
    // take an arrangement now), or the desktop's refusal, after which nothing changed and
    // the panes can only be composited.
    static Result<SplitKind> arrange(std::vector<std::shared_ptr<VirtualPane>> panes, DisplayId physical,
                                     Platform& platform);
};

}  // namespace vistrel
