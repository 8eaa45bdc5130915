#pragma once

#include <string>
#include <vector>

#include "model/layout.h"

namespace vistrel {

// What the end of launching does, given the arguments (program path first) and the
// layout after the command-line options were applied.
struct LaunchDecision {
    bool startSplit = false;    // queue the controller's start
    bool openSettings = false;  // open the settings window (before the start runs)
    friend bool operator==(const LaunchDecision&, const LaunchDecision&) = default;
};

LaunchDecision decideLaunch(const std::vector<std::string>& arguments, const Layout& layout);

}  // namespace vistrel
