#pragma once
// What the compositor and cursor benchmarks share: an allocation counter, a platform
// whose frame clock runs its handler on the benchmark's own thread, and a split of
// three panes on the simulated desktop.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "compositor/compositor.h"
#include "display/virtual_pane.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel::bench {

// Every operator new of the process, counted (defined in bench_support.cpp).
std::uint64_t allocations();

// Reports the allocations per iteration of the loop measured since `before`.
inline void reportAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations() - before), benchmark::Counter::kAvgIterations);
}

// A frame clock that never ticks by itself: the benchmark runs its handler inline, so
// the measurement holds the handler's own work and none of a thread hand-off.
class InlineFrameClock : public FrameClock {
public:
    explicit InlineFrameClock(std::function<void()>*& slot) : slot_(slot) {}
    ~InlineFrameClock() override { slot_ = nullptr; }
    void setOutputHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void start() override { slot_ = &handler_; }
    void stop() override { slot_ = nullptr; }

private:
    std::function<void()>*& slot_;
    std::function<void()> handler_;
};

// The simulated window services, with inline frame clocks.
class InlineWindowServices : public WindowServices {
public:
    explicit InlineWindowServices(SimWindowServices& sim) : sim_(sim) {}
    std::unique_ptr<CompositorSurface> createSurface(DisplayId monitor, Color background) override {
        return sim_.createSurface(monitor, background);
    }
    std::shared_ptr<Layer> createLayer() override { return sim_.createLayer(); }
    // Batches are counted here rather than in the simulation, whose per-thread
    // bookkeeping allocates a node for every outermost batch; what remains is the
    // allocation of the code under test (and the simulated services' recording).
    void beginLayerChanges() override { ++begun; }
    void commitLayerChanges() override { ++committed; }
    void paintNow() override { ++painted; }
    std::unique_ptr<FrameClock> createFrameClock(DisplayId) override {
        return std::make_unique<InlineFrameClock>(handler);
    }

    // The running clock's handler, or null.
    std::function<void()>* handler = nullptr;
    // Touched only by the benchmark's thread.
    std::uint64_t begun = 0, committed = 0, painted = 0;

private:
    SimWindowServices& sim_;
};

// The simulated desktop with inline frame clocks.
class BenchPlatform : public Platform {
public:
    SimPlatform sim;
    InlineWindowServices inlineWindows{sim.windows()};

    DisplayServices& display() override { return sim.display(); }
    CaptureService& capture() override { return sim.capture(); }
    WindowServices& windows() override { return inlineWindows; }
    CursorServices& cursor() override { return sim.cursor(); }
    PointerServices& pointer() override { return sim.pointer(); }
    WindowMoves& windowMoves() override { return sim.windowMoves(); }
    GlobalShortcuts& globalShortcuts() override { return sim.globalShortcuts(); }
    Permission& screenCapturePermission() override { return sim.screenCapturePermission(); }
    ScreenChangeNotifications& screenChanges() override { return sim.screenChanges(); }
    AppServices& app() override { return sim; }
    const PlatformTexts& texts() override { return sim.texts(); }
    std::optional<std::string> windowOwnerId() override { return sim.windowOwnerId(); }
};

// Three panes of 1280, 2560 and 1280 pixels above a 5120-pixel monitor shown as 2560 x
// 1440 points, and a compositor showing them.
struct ThreePaneSplit {
    BenchPlatform platform;
    DisplayId monitor = 0;
    std::vector<std::shared_ptr<VirtualPane>> panes;
    std::shared_ptr<Compositor> compositor;

    ThreePaneSplit() {
        SimMonitor m;
        m.modes = {SimMonitor::mode(5120, 2880, 60, 2560, 1440)};
        m.origin = {0, 1440};
        monitor = platform.sim.display().addMonitor(m);
        const std::int64_t pixels[] = {1280, 2560, 1280};
        double x = 0;
        for (std::int64_t i = 0; i < 3; ++i) {
            VirtualDisplayDescriptor descriptor;
            descriptor.name = "Pane " + std::to_string(i + 1);
            auto display = platform.sim.display().createVirtualDisplay(descriptor);
            const DisplayId id = display->displayId();
            display->applySettings({static_cast<std::uint32_t>(pixels[i]), 1440, 60, false});
            platform.sim.display().allModes(id);
            platform.sim.display().setOrigin(id, {x, 0});
            x += static_cast<double>(pixels[i]);
            panes.push_back(std::make_shared<VirtualPane>(std::move(display),
                                                          PaneSpec{i, pixels[i], pixels[i], 1440, false}));
        }
        compositor = std::make_shared<Compositor>(platform);
        runToCompletion(platform.sim.mainLoop(), compositor->show(monitor, panes, 5120, 60));
    }

    // One refresh of the monitor: the compositor's per-frame handler.
    void frame() { (*platform.inlineWindows.handler)(); }
};

}  // namespace vistrel::bench
