#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "compositor/compositor.h"
#include "cursor/cursor_image_loader.h"
#include "display/virtual_pane.h"
#include "platform/platform.h"

namespace vistrel {

// Keeps the pointer on the panes and draws the cursor image into the compositor, once
// per refresh of the physical monitor; where the capture draws the cursor into the
// panes' pictures itself, only the pointer is kept.
class CursorRouter : public std::enable_shared_from_this<CursorRouter> {
public:
    // One pane's virtual display and the share of the physical monitor's width it
    // covers, as fractions of the whole width.
    struct PaneShare {
        DisplayId id = 0;
        double start = 0;
        double end = 0;
        friend bool operator==(const PaneShare&, const PaneShare&) = default;
    };

    // The routing and drawing state; its default value is the reset value.
    struct State {
        DisplayId physical = 0;  // 0 while not running
        std::vector<PaneShare> panes;
        // The pane the pointer was last found in or routed into, while the router has
        // read the pointer at every tick since.
        std::optional<DisplayId> lastInsidePane;
        // Whether the last tick could not read the pointer.
        bool pointerLost = false;
        std::int32_t cursorSeed = -1;  // the seed an image was last asked for
        Point hotSpot;                 // image points from its top-left corner
        Size imageSize;                // points; (0, 0) before the first image
        bool hidden = true;            // whether the router has hidden the cursor layer
        // The other displays (monitors beside the one split), where the pointer stays;
        // as they were at the start.
        std::vector<Rect> otherDisplays;
        friend bool operator==(const State&, const State&) = default;
    };

    explicit CursorRouter(Platform& platform);
    ~CursorRouter();

    CursorRouter(const CursorRouter&) = delete;
    CursorRouter& operator=(const CursorRouter&) = delete;

    // Main thread.
    void start(DisplayId physical, const std::vector<std::shared_ptr<VirtualPane>>& panes,
               std::int64_t physicalPixelWidth, const std::shared_ptr<Compositor>& compositor);
    void stop();

    // A copy of the state, taken under the router's lock.
    State state() const;
    // The loader that makes the cursor images drawn by this router.
    CursorImageLoader& imageLoader() { return *loader_; }

private:
    class Core;

    // Touched by the frame clock's thread and the image loader's queue, which refer to
    // it weakly; the loader is not part of it, so it is only ever released here.
    std::shared_ptr<Core> core_;
    // Removes the hook from the compositor; main thread only.
    std::function<void()> detach_;
    bool keptWithin_ = false;       // the pointer services hold the pointer back
    bool routedByDesktop_ = false;  // the desktop routes the pointer off the monitor
    std::unique_ptr<CursorImageLoader> loader_;
};

}  // namespace vistrel
