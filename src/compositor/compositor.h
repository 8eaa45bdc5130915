#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QCoroTask>

#include "core/locked.h"
#include "display/virtual_pane.h"
#include "platform/platform.h"

namespace vistrel {

class PaneFeed;

// The window covering the physical monitor that shows the panes side by side, with
// the cursor layer and the per-frame clock. Created once with the controller and
// reused for every split.
class Compositor : public std::enable_shared_from_this<Compositor> {
public:
    explicit Compositor(Platform& platform);
    ~Compositor();

    // Builds window, layers, feeds and clock; throws PaneError or CaptureFailure. Main
    // thread.
    QCoro::Task<void> show(DisplayId on, std::vector<std::shared_ptr<VirtualPane>> panes,
                           std::int64_t physicalPixelWidth, double fps);
    void refit(DisplayId on);
    void tearDown();

    const std::shared_ptr<Layer>& cursorLayer() const { return cursorLayer_; }

    // Pane-layer frames in the window's coordinates, read by the cursor router.
    Locked<std::vector<Rect>> rects;
    // Called once per refresh of the physical monitor, outside this lock.
    Locked<std::function<void()>> onFrame;

private:
    Platform& platform_;
    std::shared_ptr<Layer> cursorLayer_;
    // The rest is the implementation's.
};

}  // namespace vistrel
