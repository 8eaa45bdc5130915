#pragma once

#include <cstdint>
#include <map>

#include "core/geometry.h"
#include "platform/window_moves.h"

namespace vistrel {

// Where the desktop's windows were when a split started, so that its end can move back
// the windows the split moved (a window manager that pulls windows into the pane row,
// or moves every window when the screen changes back) and leave alone those the user
// moved meanwhile. Main thread.
class WindowPlaces {
public:
    // Before the split changes the desktop: where every window is.
    void remember(WindowMoves& moves);
    // Once the desktop has taken the split: where the split left each window. A window
    // that is elsewhere at the end was moved by the user.
    void settled(WindowMoves& moves);
    // At the end, before the desktop changes back: picks the windows to put back, those
    // still where the split left them (all that moved, without a settled view).
    void leaving(WindowMoves& moves);
    // Whether leaving() picked windows that putBack() has not yet moved.
    bool pending() const { return !picked_.empty(); }
    // Where the picked windows are now (to see the desktop settle).
    std::map<std::uint64_t, Point> pickedNow(WindowMoves& moves) const;
    // Asks for each picked window that is not where it was at the start to go back
    // there; returns how many were asked. Forgets everything.
    std::int64_t putBack(WindowMoves& moves);
    void clear();

private:
    static std::map<std::uint64_t, Point> places(WindowMoves& moves);

    std::map<std::uint64_t, Point> start_;
    std::map<std::uint64_t, Point> settled_;
    bool hasSettled_ = false;
    std::map<std::uint64_t, Point> picked_;  // where each was at the start
};

}  // namespace vistrel
