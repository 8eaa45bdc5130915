#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/capture_service.h"

namespace vistrel {

// A rectangle of whole pixels in root-window coordinates (y downwards).
struct PixelRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    std::int32_t right() const { return x + width; }
    std::int32_t bottom() const { return y + height; }
    PixelRect intersected(const PixelRect& o) const;
    PixelRect united(const PixelRect& o) const;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Adds `r` to a short list of rectangles, folding the list into its bounding box once
// it grows long (damage lists need not be exact, only cover what changed).
void addRect(std::vector<PixelRect>& rects, const PixelRect& r, std::size_t limit = 16);

// The changes of a stream's region as the server reports them, for the layers that
// show the stream: its frames come at most once per minimum frame interval, while a
// layer, which reads the region's pixels whenever it paints, repaints each change at
// once and so adds no wait for the next frame.
class LiveRegion {
public:
    using Follower = std::function<void(const std::vector<PixelRect>& changed)>;
    // `follower` is called on the capture's event thread; it replaces `owner`'s earlier one.
    void follow(const void* owner, Follower follower);
    void unfollow(const void* owner);
    bool followed() const;
    void changed(const std::vector<PixelRect>& rects) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<const void*, Follower>> followers_;
};

// A region of the root window as a layer's contents: the layer shows the live pixels
// of that region, read by the server when it paints, so no pixel passes through this
// process. `changed` lists the parts (root coordinates) that differ from the previous
// surface of the same stream; `stream` tells surfaces of different streams apart, and
// `live` (shared by a stream's surfaces, may be null) tells its changes as they happen.
class X11Surface : public Surface {
public:
    X11Surface(PixelRect region, std::vector<PixelRect> changed, std::uint64_t stream,
               std::shared_ptr<LiveRegion> live = nullptr)
        : region_(region), changed_(std::move(changed)), stream_(stream), live_(std::move(live)) {}
    std::int64_t width() const override { return region_.width; }
    std::int64_t height() const override { return region_.height; }
    const PixelRect& region() const { return region_; }
    const std::vector<PixelRect>& changed() const { return changed_; }
    std::uint64_t stream() const { return stream_; }
    const std::shared_ptr<LiveRegion>& live() const { return live_; }

private:
    PixelRect region_;
    std::vector<PixelRect> changed_;
    std::uint64_t stream_;
    std::shared_ptr<LiveRegion> live_;
};

}  // namespace vistrel
