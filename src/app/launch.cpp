/*
 * Starts the split if layout or command line asks, else opens settings.
 */
#include "app/launch.h"

namespace vistrel {

LaunchDecision decideLaunch(const CommandLine& line, const Layout& layout) {
    if (layout.startOnLaunch || line.start) return {true, line.settings};
    return {false, true};
}

}  // namespace vistrel
