#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "core/geometry.h"
#include "platform/window_moves.h"

namespace vistrel {

// Where the desktop's windows were when a split started, so that its end can move back
// the windows the split moved (a window manager that pulls windows into the pane row,
// or moves every window when the screen changes back), and leave those the user moved
// or opened meanwhile where the user had them. Main thread.
class WindowPlaces {
public:
    // Before the split changes the desktop: where every window is.
    void remember(WindowMoves& moves);
    // Once the desktop has taken the split: where the split left each window. A window
    // that is elsewhere at the end was moved by the user.
    void settled(WindowMoves& moves);
    // At the end, before the desktop changes back: picks the windows to put back where
    // they were at the start, those still where the split left them (all, without a
    // settled view), and keeps where the others are now.
    void leaving(WindowMoves& moves);
    // Whether leaving() found windows that putBack() has not yet looked at.
    bool pending() const { return !picked_.empty() || !kept_.empty(); }
    // Where those windows are now (to see the desktop settle).
    std::map<std::uint64_t, Point> pickedNow(WindowMoves& moves) const;
    // Asks for each picked window that is not where it was at the start to go back
    // there, and for each other one that the end of the split moved to go back where
    // it was at the end, when `shown` says that place is on the desktop still; returns
    // how many were asked. Forgets everything.
    std::int64_t putBack(WindowMoves& moves, const std::function<bool(Point)>& shown);
    void clear();

private:
    static std::map<std::uint64_t, Point> places(WindowMoves& moves);

    std::map<std::uint64_t, Point> start_;
    std::map<std::uint64_t, Point> settled_;
    bool hasSettled_ = false;
    std::map<std::uint64_t, Point> picked_;  // where each was at the start
    std::map<std::uint64_t, Point> kept_;    // the others, where each was at the end
};

}  // namespace vistrel
