#include "app/launch.h"

#include <algorithm>

namespace vistrel {

namespace {

// Options are whole arguments, matched exactly.
bool hasArgument(const std::vector<std::string>& arguments, const std::string& option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

}  // namespace

LaunchDecision decideLaunch(const std::vector<std::string>& arguments, const Layout& layout) {
    if (layout.startOnLaunch || hasArgument(arguments, "--start")) {
        return {true, hasArgument(arguments, "--settings")};
    }
    return {false, true};
}

}  // namespace vistrel
