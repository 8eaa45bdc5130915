#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "compositor/frame_values.h"
#include "core/locked.h"
#include "display/virtual_pane.h"
#include "platform/platform.h"

namespace vistrel {

class PaneFeed;
class PhysicalProbe;

// The surface covering the physical monitor that shows the panes side by side, with
// the cursor layer and the per-frame clock. Created once with the controller and
// reused for every split.
class Compositor : public std::enable_shared_from_this<Compositor> {
public:
    explicit Compositor(Platform& platform);
    // Tears down; must run on the main thread.
    ~Compositor();

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Builds surface, layers, feeds and clock; fails with a text for the user as it
    // stands, or with the capture service's own error. Main thread. A tearDown (or
    // another show) while this waits for a feed ends it quietly: feeds not yet started
    // stay unstarted.
    QCoro::Task<Status> show(DisplayId on, std::vector<std::shared_ptr<VirtualPane>> panes,
                             std::int64_t physicalPixelWidth, double fps);
    void refit(DisplayId on);
    void tearDown();

    const std::shared_ptr<Layer>& cursorLayer() const { return cursorLayer_; }

    // Pane-layer frames in the surface's coordinates, read by the cursor router.
    Locked<PaneRects> rects;
    // Called once per refresh of the physical monitor, outside this lock.
    Locked<FrameHook> onFrame;

    // What is shown now, for the owner's diagnostics and tests.
    bool isShown() const { return surface_ != nullptr; }
    const std::vector<std::shared_ptr<Layer>>& paneLayers() const { return paneLayers_; }
    const std::vector<std::shared_ptr<PaneFeed>>& feeds() const { return feeds_; }
    bool hasFrameClock() const { return displayLink_ != nullptr; }
    const std::shared_ptr<Layer>& markerLayer() const { return markerLayer_; }
    // The latency probe, made at the first show while tracing; null before.
    PhysicalProbe* probe() const { return probe_.get(); }

private:
    // The per-frame handler, on the frame clock's thread.
    void frame();
    // The handler's own values, made afresh by every show; touched only by the handler
    // while the clock runs.
    struct FrameState {
        std::int64_t counter = 0;
        double previousStart = 0.0;
    };

    Platform& platform_;
    std::unique_ptr<CompositorSurface> surface_;
    Rect screenFrame_;  // of the monitor, when the surface was last fitted
    std::vector<std::shared_ptr<PaneFeed>> feeds_;
    std::unique_ptr<FrameClock> displayLink_;
    std::vector<std::shared_ptr<Layer>> paneLayers_;
    std::shared_ptr<Layer> cursorLayer_;
    std::shared_ptr<Layer> markerLayer_;
    std::unique_ptr<PhysicalProbe> probe_;
    FrameState frameState_;
    // Counts tear-downs, so that a show resumed after one knows it was superseded.
    std::uint64_t generation_ = 0;
};

}  // namespace vistrel
