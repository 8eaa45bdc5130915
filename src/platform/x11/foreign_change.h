#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/randr_state.h"

namespace vistrel::x11 {

// What a split stands on, as the server showed it right after this process arranged
// it: the screen's size, the panes' monitors and the CRTC of the physical output.
struct Arrangement {
    std::uint16_t screenWidth = 0, screenHeight = 0;
    std::vector<RandrMonitor> panes;
    std::optional<RandrCrtc> physical;
    // Every monitor that was not made by the server for an output, the panes included,
    // and the primary output: another client adding a monitor or choosing another
    // primary output changes what the desktop's clients see as the split.
    std::vector<std::string> monitors;
    xcb_randr_output_t primary = 0;
};

// The arrangement of `state` for the pane monitors named `paneNames`; the physical
// output is the one the primary pane's monitor carries.
Arrangement arrangementOf(const RandrState& state, const std::vector<std::string>& paneNames);

// What another client changed of `arranged` in `now`, in words for the user ("Another
// program removed the monitor “Pane 2”"), or nothing when the split still stands as
// arranged. A panned CRTC may scroll, so only its mode counts. Monitors the server
// makes for outputs (automatic ones) come and go with the outputs and do not count.
std::optional<std::string> foreignChange(const Arrangement& arranged, const RandrState& now);

}  // namespace vistrel::x11
