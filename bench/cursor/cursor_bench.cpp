// The cursor router's tick for three panes on the simulated desktop, through the
// compositor's frame hook on the benchmark's thread. The simulated services' own work
// (locks, recorded moves and visibility queries) is part of the figure.
#include "bench_support.h"
#include "cursor/cursor_router.h"

namespace vistrel::bench {
namespace {

struct RoutedSplit : ThreePaneSplit {
    std::shared_ptr<CursorRouter> router = std::make_shared<CursorRouter>(platform);
    RoutedSplit() { router->start(monitor, panes, 5120, compositor); }
    ~RoutedSplit() { router->stop(); }
    // The image arrives, so every tick draws.
    void warmUp() {
        frame();
        router->imageLoader().drain();
        frame();
    }
};

// The pointer inside the middle pane: located, the cursor drawn in one flushed
// transaction.
void BM_RouterTickDrawing(benchmark::State& state) {
    RoutedSplit split;
    split.platform.sim.pointer().setPosition(Point{2560, 720});
    split.warmUp();
    const FrameHook tick = split.compositor->onFrame.get();
    const std::uint64_t before = allocations();
    for (auto _ : state) tick();
    reportAllocations(state, before);
    state.counters["transactions_per_call"] = benchmark::Counter(
        static_cast<double>(split.platform.inlineWindows.committed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RouterTickDrawing);

// The same through the compositor's whole per-frame handler.
void BM_FrameHandlerWithRouterTick(benchmark::State& state) {
    RoutedSplit split;
    split.platform.sim.pointer().setPosition(Point{2560, 720});
    split.warmUp();
    const std::uint64_t before = allocations();
    for (auto _ : state) split.frame();
    reportAllocations(state, before);
}
BENCHMARK(BM_FrameHandlerWithRouterTick);

// The pointer pushed onto the monitor each tick: routed back to the pane's edge with a
// move, then drawn. The move puts the pointer inside the pane, so it is moved back out
// before every tick.
void BM_RouterTickRouting(benchmark::State& state) {
    RoutedSplit split;
    split.platform.sim.pointer().setPosition(Point{2560, 720});
    split.warmUp();
    const FrameHook tick = split.compositor->onFrame.get();
    auto& pointer = split.platform.sim.pointer();
    const std::uint64_t before = allocations();
    for (auto _ : state) {
        pointer.setPosition(Point{1500, 2000});
        tick();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_RouterTickRouting);

// The pointer on no pane: located nowhere, the layer left hidden.
void BM_RouterTickOutsidePanes(benchmark::State& state) {
    RoutedSplit split;
    split.platform.sim.pointer().setPosition(Point{-100, -100});
    split.warmUp();
    const FrameHook tick = split.compositor->onFrame.get();
    const std::uint64_t before = allocations();
    for (auto _ : state) tick();
    reportAllocations(state, before);
}
BENCHMARK(BM_RouterTickOutsidePanes);

}  // namespace
}  // namespace vistrel::bench
