// The cursor router's trace lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/trace.h"
#include "cursor/cursor_router.h"
#include "sim_desktop.h"
#include "trace_file.h"

namespace vistrel {
namespace {

// Keeps the router's lines in file order, which the test compares exactly. rfind with position 0
// matches only at the start of a line.
std::vector<std::string> routerLines() {
    std::vector<std::string> lines;
    for (const auto& line : test::traceMessages(test::traceFile()))
        if (line.rfind("loc ", 0) == 0 || line.rfind("cursor seed ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(TracedCursorRouter, TracesThePointerEveryTickAndEachNewSeed) {
    ASSERT_TRUE(Trace::enabled());
    test::SimDesktop desk;
    const DisplayId monitor = desk.addMonitor(5120, 2880, 2560, 1440, {0, 1440});
    const auto panes = desk.addPanes({{2560, 2560, 1440}, {2560, 2560, 1440}});
    const auto compositor = std::make_shared<Compositor>(desk.sim);
    desk.run(compositor->show(monitor, panes, 5120, 60));
    const auto router = std::make_shared<CursorRouter>(desk.sim);
    router->start(monitor, panes, 5120, compositor);

    // The seed is set before the first tick, so that tick already sees 12 as new; the second tick
    // sees it again and traces no seed line.
    desk.sim.cursor().setSerial(12);
    desk.sim.pointer().setPosition(Point{100.4, 200.6});
    desk.sim.windows().tick(monitor);
    desk.sim.windows().tick(monitor);
    desk.sim.cursor().setShown(false);
    // Coordinates are traced rounded: 100.4, 200.6 becomes 100,201 and -3.2 becomes -3. This point
    // lies on no display, yet is traced.
    desk.sim.pointer().setPosition(Point{-3.2, 7});
    desk.sim.windows().tick(monitor);
    router->imageLoader().drain();

    EXPECT_EQ(routerLines(), (std::vector<std::string>{"loc 100,201 vis=1", "cursor seed 12",
                                                       "loc 100,201 vis=1", "loc -3,7 vis=0"}));
    router->stop();
}

}  // namespace
}  // namespace vistrel
