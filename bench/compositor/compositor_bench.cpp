// The compositor's per-frame handler with tracing off, run inline on the benchmark's
// thread: the clock read, the hook copied out of its lock, and the hook when set.
#include <cstdlib>

#include "bench_support.h"

namespace vistrel::bench {
namespace {

// The simulated clock read alone: the part of the handler's time that is not its own.
void BM_SimulatedClock(benchmark::State& state) {
    ThreePaneSplit split;
    MainLoop& loop = split.platform.app().mainLoop();
    for (auto _ : state) benchmark::DoNotOptimize(loop.now());
}
BENCHMARK(BM_SimulatedClock);

void BM_FrameHandlerWithoutHook(benchmark::State& state) {
    ThreePaneSplit split;
    split.frame();
    const std::uint64_t before = allocations();
    for (auto _ : state) split.frame();
    reportAllocations(state, before);
}
BENCHMARK(BM_FrameHandlerWithoutHook);

void BM_FrameHandlerWithEmptyHook(benchmark::State& state) {
    ThreePaneSplit split;
    int calls = 0;
    split.compositor->onFrame.set([&calls] { benchmark::DoNotOptimize(++calls); });
    split.frame();
    const std::uint64_t before = allocations();
    for (auto _ : state) split.frame();
    reportAllocations(state, before);
}
BENCHMARK(BM_FrameHandlerWithEmptyHook);

}  // namespace
}  // namespace vistrel::bench
