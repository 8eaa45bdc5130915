#include "windows/window_gatherer.h"

#include <algorithm>
#include <vector>

namespace vistrel {

std::int64_t WindowGatherer::gather(DisplayId from, DisplayId to, Platform& platform) {
    WindowMoves& moves = platform.windowMoves();
    if (!usable(moves.permission().access())) return 0;

    const Rect source = platform.display().bounds(from);
    const Rect target = platform.display().bounds(to);
    // What no display covers inside the desktop's bounding box (beside a scaled pane row
    // narrower than the monitor) shows nowhere either.
    std::vector<Rect> displays;
    for (const DisplayId id : platform.display().onlineDisplays())
        displays.push_back(platform.display().bounds(id));
    Rect box;
    if (!displays.empty()) {
        double left = displays[0].minX(), top = displays[0].minY();
        double right = displays[0].maxX(), bottom = displays[0].maxY();
        for (const Rect& d : displays) {
            left = std::min(left, d.minX());
            top = std::min(top, d.minY());
            right = std::max(right, d.maxX());
            bottom = std::max(bottom, d.maxY());
        }
        box = Rect(left, top, right - left, bottom - top);
    }
    const auto onNoDisplay = [&](Point p) {
        return box.contains(p) &&
               std::none_of(displays.begin(), displays.end(), [&](const Rect& d) { return d.contains(p); });
    };

    std::int64_t moved = 0;
    for (const DesktopWindow& window : moves.windows()) {
        // Only the windows an application works in, never this application's own.
        if (!window.ordinary || window.own || !window.topLeft) continue;
        // From the same relative place in the source, or in the bounding box.
        const Point at = *window.topLeft;
        const Rect* within = source.contains(at) ? &source : onNoDisplay(at) ? &box : nullptr;
        if (!within) continue;
        const double rx = (at.x - within->minX()) / within->width();
        const double ry = (at.y - within->minY()) / within->height();
        const Point topLeft{target.minX() + target.width() * rx * kHorizontalShare,
                            target.minY() + std::max(kTopMargin, target.height() * ry)};
        // A request that was made counts, whether or not the window obeys it.
        if (moves.move(window.handle, topLeft)) ++moved;
    }
    return moved;
}

bool WindowGatherer::offered(Platform& platform) {
    return platform.windowMoves().permission().access() != Access::Unavailable;
}

}  // namespace vistrel
