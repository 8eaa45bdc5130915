/*
 * Works by comparing maps of window positions keyed by handle. The start and settled maps are
 * reduced at the end to two disjoint ones, picked and kept, which are then matched against a fresh
 * reading. Calls run remember, settled, leaving, putBack, and settled may be left out. A window
 * closed meanwhile drops out, because the later passes walk the windows listed now.
 */
#include "windows/window_places.h"

namespace vistrel {

std::map<std::uint64_t, Point> WindowPlaces::places(WindowMoves& moves) {
    std::map<std::uint64_t, Point> out;
    if (!usable(moves.permission().access())) return out;
    for (const DesktopWindow& window : moves.windows()) {
        if (window.topLeft) out[window.handle] = *window.topLeft;
    }
    return out;
}

void WindowPlaces::remember(WindowMoves& moves) {
    clear();
    start_ = places(moves);
}

void WindowPlaces::settled(WindowMoves& moves) {
    settled_ = places(moves);
    // Set even when the reading is empty: from here on, a window missing from settled_ counts as
    // the user's.
    hasSettled_ = true;
}

void WindowPlaces::leaving(WindowMoves& moves) {
    picked_.clear();
    kept_.clear();
    for (const auto& [handle, now] : places(moves)) {
        const auto start = start_.find(handle);
        const auto left = settled_.find(handle);
        // Opened during the split, or moved after it had settled: the user's doing.
        const bool users =
            start == start_.end() || (hasSettled_ && (left == settled_.end() || !(left->second == now)));
        if (users) {
            kept_[handle] = now;
        } else {
            // `start` is valid here, since a handle missing from start_ made `users` true. Started
            // at 0,0, settled and still at 100,0: picked with 0,0. Now at 300,0 instead: kept with
            // 300,0.
            picked_[handle] = start->second;
        }
    }
    start_.clear();
    settled_.clear();
    hasSettled_ = false;
}

std::map<std::uint64_t, Point> WindowPlaces::pickedNow(WindowMoves& moves) const {
    std::map<std::uint64_t, Point> out;
    for (const auto& [handle, place] : places(moves)) {
        if (picked_.count(handle) || kept_.count(handle)) out[handle] = place;
    }
    return out;
}

std::int64_t WindowPlaces::putBack(WindowMoves& moves, const std::function<bool(Point)>& shown) {
    std::int64_t asked = 0;
    for (const auto& [handle, now] : pickedNow(moves)) {
        const auto picked = picked_.find(handle);
        const bool start = picked != picked_.end();
        const Point& place = start ? picked->second : kept_.at(handle);
        // A place the user chose on the hidden monitor may be off the desktop now.
        if (now == place || (!start && !shown(place))) continue;
        if (moves.move(handle, place)) ++asked;
    }
    clear();
    return asked;
}

void WindowPlaces::clear() {
    start_.clear();
    settled_.clear();
    hasSettled_ = false;
    picked_.clear();
    kept_.clear();
}

}  // namespace vistrel
