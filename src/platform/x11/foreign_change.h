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
};

// The arrangement of `state` for the pane monitors named `paneNames`; the physical
// output is the one the primary pane's monitor carries.
Arrangement arrangementOf(const RandrState& state, const std::vector<std::string>& paneNames);

// What another client changed of `arranged` in `now`, in words for the user ("Another
// program removed the monitor “Pane 2”"), or nothing when the split still stands as
// arranged. A panned CRTC may scroll, so only its mode counts.
std::optional<std::string> foreignChange(const Arrangement& arranged, const RandrState& now);

}  // namespace vistrel::x11
