#include "windows/window_gatherer.h"

#include <algorithm>

namespace vistrel {

std::int64_t WindowGatherer::gather(DisplayId from, DisplayId to, Platform& platform) {
    AccessibilityServices& accessibility = platform.accessibility();
    if (!accessibility.isProcessTrusted()) return 0;

    const Rect source = platform.display().bounds(from);
    const Rect target = platform.display().bounds(to);
    const std::int64_t ownProcess = accessibility.processIdentifier();

    std::int64_t moved = 0;
    for (const RunningApplication& application : accessibility.runningApplications()) {
        if (application.activationPolicy != ActivationPolicy::Regular) continue;
        if (application.processIdentifier == ownProcess) continue;
        const auto windows = accessibility.windows(application);
        if (!windows) continue;
        for (const auto& window : *windows) {
            if (!window) continue;
            const auto position = window->position();
            if (!position || !source.contains(*position)) continue;
            const double rx = (position->x - source.minX()) / source.width();
            const double ry = (position->y - source.minY()) / source.height();
            const Point topLeft{target.minX() + target.width() * rx * kHorizontalShare,
                                target.minY() + std::max(kTopMargin, target.height() * ry)};
            // A request that was made counts, whether or not the window obeys it.
            if (window->setPosition(topLeft)) ++moved;
        }
    }
    return moved;
}

}  // namespace vistrel
