// Cycles of start, apply and stop of the split on the simulated desktop: the time per
// cycle, and afterwards a check that the controller left no thread behind. Build with
// the address sanitizer to have leaks reported at exit as well.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "controller/pane_controller.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel {
namespace {

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

void startApplyStop(benchmark::State& state) {
    SimPlatform sim;
    addCommonMonitor(sim);
    PaneController controller(sim);
    Layout three = controller.layout();
    three.fractions = {0.25, 0.5, 0.25};
    Layout two = three;
    two.fractions = {0.5, 0.5};
    bool cycleFailed = false;

    for (auto _ : state) {
        controller.setLayout(three);
        runToCompletion(sim.mainLoop(), controller.start());
        controller.setLayout(two);
        runToCompletion(sim.mainLoop(), controller.apply());
        cycleFailed |= !controller.isRunning() || controller.panes().size() != 2;
        controller.stop();
    }
    sim.mainLoop().settle();
    if (cycleFailed || controller.lastError()) state.SkipWithError("a cycle did not run the split");
    state.SetLabel("start (3 panes), apply (2 panes), stop");
}

BENCHMARK(startApplyStop)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vistrel

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // A sanitizer's own helper thread starts at the first thread creation: before counting.
    std::thread([] {}).join();
    const std::size_t threadsBefore = vistrel::threadCount();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Every serial queue and frame clock goes with the controller and the desktop.
    const std::size_t threadsAfter = vistrel::threadCount();
    std::printf("threads before: %zu, after: %zu\n", threadsBefore, threadsAfter);
    if (threadsAfter > threadsBefore) {
        std::fprintf(stderr, "bench_controller: %zu thread(s) outlived the controller\n",
                     threadsAfter - threadsBefore);
        return 1;
    }
    return 0;
}
