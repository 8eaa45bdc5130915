/*
 * Computes the rectangle arithmetic behind damage lists and passes a stream's changes on to its
 * followers. One mutex guards the follower list, and the callbacks run on a copy of it, outside
 * the lock.
 */
#include "platform/x11/composite/x11_surface.h"

#include <algorithm>

namespace vistrel {

PixelRect PixelRect::intersected(const PixelRect& o) const {
    const std::int32_t l = std::max(x, o.x), t = std::max(y, o.y);
    const std::int32_t r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    // Rectangles that merely touch do not overlap: columns 0 to 10 and 10 to 20 give l = r = 10,
    // hence the empty rectangle.
    if (r <= l || b <= t) return {};
    return {l, t, r - l, b - t};
}

PixelRect PixelRect::united(const PixelRect& o) const {
    // Empty operands are skipped, so a default PixelRect can start a running union without pulling
    // it towards 0,0.
    if (empty()) return o;
    if (o.empty()) return *this;
    const std::int32_t l = std::min(x, o.x), t = std::min(y, o.y);
    const std::int32_t r = std::max(right(), o.right()), b = std::max(bottom(), o.bottom());
    return {l, t, r - l, b - t};
}

void LiveRegion::follow(const void* owner, Follower follower) {
    std::lock_guard guard(mutex_);
    std::erase_if(followers_, [owner](const auto& f) { return f.first == owner; });
    followers_.emplace_back(owner, std::move(follower));
}

void LiveRegion::unfollow(const void* owner) {
    std::lock_guard guard(mutex_);
    std::erase_if(followers_, [owner](const auto& f) { return f.first == owner; });
}

bool LiveRegion::followed() const {
    std::lock_guard guard(mutex_);
    return !followers_.empty();
}

void LiveRegion::changed(const std::vector<PixelRect>& rects) const {
    if (rects.empty()) return;
    std::vector<std::pair<const void*, Follower>> followers;
    {
        std::lock_guard guard(mutex_);
        // unfollow does not wait for a pass that already has its copy, so a follower may be called
        // once more after it.
        followers = followers_;
    }
    // Called unlocked: a follower takes the layer tree's lock, under which layers start
    // and end following.
    for (const auto& [owner, follower] : followers) follower(rects);
}

void addRect(std::vector<PixelRect>& rects, const PixelRect& r, std::size_t limit) {
    if (r.empty()) return;
    for (const PixelRect& e : rects) {
        if (e.intersected(r) == r) return;  // already covered
    }
    rects.push_back(r);
    // With the default limit the 17th rectangle folds the list into one box, which then grows
    // again.
    if (rects.size() > limit) {
        PixelRect box;
        for (const PixelRect& e : rects) box = box.united(e);
        rects.assign(1, box);
    }
}

}  // namespace vistrel
