#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "model/layout.h"

namespace vistrel {

// What the end of launching does, given the command line and the layout after its
// options were applied.
struct LaunchDecision {
    bool startSplit = false;    // queue the controller's start
    bool openSettings = false;  // open the settings window (before the start runs)
    friend bool operator==(const LaunchDecision&, const LaunchDecision&) = default;
};

LaunchDecision decideLaunch(const CommandLine& line, const Layout& layout);

}  // namespace vistrel
