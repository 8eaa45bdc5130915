/*
 * Carries windows over to another display by scaling the position of their top-left corners;
 * window sizes play no part. The permission is read afresh on each call, and only
 * `askForPermission` requests it.
 */
#include "windows/window_gatherer.h"

#include <algorithm>

namespace vistrel {

std::int64_t WindowGatherer::gather(DisplayId from, DisplayId to, Platform& platform) {
    WindowMoves& moves = platform.windowMoves();
    if (!usable(moves.permission().access())) return 0;

    const Rect source = platform.display().bounds(from);
    const Rect target = platform.display().bounds(to);

    std::int64_t moved = 0;
    for (const DesktopWindow& window : moves.windows()) {
        // Only the windows an application works in, never this application's own.
        if (!window.ordinary || window.own) continue;
        if (!window.topLeft || !source.contains(*window.topLeft)) continue;
        const double rx = (window.topLeft->x - source.minX()) / source.width();
        const double ry = (window.topLeft->y - source.minY()) / source.height();
        // With a 1920x1080 source at the origin and a 1280x720 target at x 1920, a corner at (960,
        // 540) has shares of 0.5 and lands at (2240, 360). A corner at the very top lands at y 30.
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

void WindowGatherer::askForPermission(Platform& platform) {
    Permission& permission = platform.windowMoves().permission();
    // Only a denied permission is requested, so calling this with access already usable does
    // nothing.
    if (permission.access() == Access::Denied) permission.request();
}

}  // namespace vistrel
