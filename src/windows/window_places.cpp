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
    hasSettled_ = true;
}

void WindowPlaces::leaving(WindowMoves& moves) {
    picked_.clear();
    for (const auto& [handle, now] : places(moves)) {
        const auto start = start_.find(handle);
        if (start == start_.end()) continue;  // opened during the split
        if (hasSettled_) {
            const auto left = settled_.find(handle);
            // Moved after the split had settled: the user's doing.
            if (left == settled_.end() || !(left->second == now)) continue;
        }
        picked_[handle] = start->second;
    }
    start_.clear();
    settled_.clear();
    hasSettled_ = false;
}

std::map<std::uint64_t, Point> WindowPlaces::pickedNow(WindowMoves& moves) const {
    std::map<std::uint64_t, Point> out;
    for (const auto& [handle, place] : places(moves)) {
        if (picked_.count(handle)) out[handle] = place;
    }
    return out;
}

std::int64_t WindowPlaces::putBack(WindowMoves& moves) {
    std::int64_t asked = 0;
    for (const auto& [handle, now] : pickedNow(moves)) {
        const Point& start = picked_.at(handle);
        if (now == start) continue;
        if (moves.move(handle, start)) ++asked;
    }
    clear();
    return asked;
}

void WindowPlaces::clear() {
    start_.clear();
    settled_.clear();
    hasSettled_ = false;
    picked_.clear();
}

}  // namespace vistrel
