/*
 * Checks that the simulated window services record what code does to surfaces, layers, batches and
 * frame clocks, so that other tests can rely on those records. Surfaces and clocks belong to the
 * test through the pointers it is given; the services keep a record that outlives them and is
 * marked as no longer alive. Layer batches are counted per thread, and clock ticks happen when the
 * test calls tick, which returns after the handler has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sim/sim_platform.h"

namespace vistrel {
namespace {

TEST(SimWindows, SurfacesCoverTheirMonitorAndLayersRecordEverything) {
    SimPlatform sim;
    SimWindowServices& windows = sim.windows();
    const DisplayId monitor = addCommonMonitor(sim);
    auto surface = windows.createSurface(monitor, Color::black());
    ASSERT_TRUE(surface);
    const auto root = surface->rootLayer();
    auto a = windows.createLayer();
    auto b = windows.createLayer();
    a->setFrame(Rect(0, 0, 2560, 1440));
    a->setFilter(LayerFilter::Nearest);
    root->addSublayer(a);
    root->addSublayer(b);

    auto records = windows.liveSurfaces();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].monitor, monitor);
    EXPECT_EQ(records[0].frame, Rect(0, 0, 5120, 1440));
    EXPECT_EQ(records[0].rootLayer->frame(), Rect(0, 0, 5120, 1440));
    EXPECT_EQ(records[0].rootLayer->backgroundColor(), Color::black());
    // Sublayers come back in the order they were added, and they are the same objects that
    // createLayer handed out, so later changes show through.
    const auto sublayers = records[0].rootLayer->sublayers();
    ASSERT_EQ(sublayers.size(), 2u);
    EXPECT_EQ(sublayers[0], a);
    EXPECT_EQ(sublayers[0]->frame(), Rect(0, 0, 2560, 1440));
    EXPECT_EQ(sublayers[0]->filter(), LayerFilter::Nearest);
    // A filter that was never set reads as absent, not as some default.
    EXPECT_FALSE(sublayers[1]->filter());

    a->removeFromSuperlayer();
    EXPECT_EQ(records[0].rootLayer->sublayers(),
              std::vector<std::shared_ptr<SimLayer>>{std::static_pointer_cast<SimLayer>(b)});
    EXPECT_FALSE(std::static_pointer_cast<SimLayer>(a)->superlayer());

    // A fit follows the monitor to where it is now.
    sim.display().setOrigin(monitor, {0, 1440});
    surface->fitMonitor();
    EXPECT_EQ(windows.liveSurfaces()[0].frame, Rect(0, 1440, 5120, 1440));
    // The count is 1 after the one call above, so neither creating the surface nor moving its
    // monitor counts as a fit.
    EXPECT_EQ(windows.liveSurfaces()[0].fits, 1);

    surface.reset();
    EXPECT_TRUE(windows.liveSurfaces().empty());
    // The full list keeps the record of a destroyed surface, while liveSurfaces drops it.
    EXPECT_FALSE(windows.surfaces()[0].alive);
    windows.refuseSurfaces();
    EXPECT_FALSE(windows.createSurface(monitor, Color::black()));
}

TEST(SimWindows, BatchesNestPerThreadAndUnwrappedOffMainChangesAreCounted) {
    SimPlatform sim;
    SimWindowServices& windows = sim.windows();
    auto layer = windows.createLayer();
    std::thread worker([&] {
        windows.beginLayerChanges();
        windows.beginLayerChanges();
        layer->setHidden(true);
        windows.commitLayerChanges();
        // The inner commit closes just one level: the depth goes from 2 to 1, and the batch stays
        // open until the second commit.
        EXPECT_EQ(windows.transactionDepthOnThisThread(), 1);
        windows.commitLayerChanges();
        windows.paintNow();
        layer->setHidden(false);  // outside any batch
    });
    worker.join();
    layer->setHidden(true);  // the main thread needs none
    EXPECT_EQ(windows.transactionDepthOnThisThread(), 0);
    // Nested begins count one by one, so the worker's single outer batch gives 2 begun and 2
    // committed.
    EXPECT_EQ(windows.transactionsBegun(), 2);
    EXPECT_EQ(windows.transactionsCommitted(), 2);
    EXPECT_EQ(windows.paints(), 1);
    // Of the three setHidden calls one counts: the first was inside a batch and the last was on
    // the main thread.
    EXPECT_EQ(windows.unwrappedOffMainChanges(), 1);
    // This thread has no batch open, so the commit is counted as unbalanced.
    windows.commitLayerChanges();
    EXPECT_EQ(windows.unbalancedCommits(), 1);
}

TEST(SimWindows, FrameClockTicksOnItsOwnThreadAndNeverAfterStop) {
    SimPlatform sim;
    SimWindowServices& windows = sim.windows();
    const DisplayId monitor = addCommonMonitor(sim);
    auto clock = windows.createFrameClock(monitor);
    ASSERT_TRUE(clock);
    std::atomic<int> calls{0};
    std::thread::id handlerThread;
    clock->setOutputHandler([&] {
        // A plain variable is enough here, because tick returns after the handler has finished and
        // the test reads it after that.
        handlerThread = std::this_thread::get_id();
        ++calls;
    });
    EXPECT_EQ(windows.tick(monitor), 0);  // not started
    clock->start();
    EXPECT_EQ(windows.tick(monitor), 1);
    EXPECT_EQ(calls, 1);  // finished when tick returned
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    // Ticks go by monitor: an id without a clock runs no handler and gives 0.
    EXPECT_EQ(windows.tick(monitor + 1), 0);

    // The clock calls the one handler it was given: state the handler keeps survives.
    int count = 0;
    // The counter n lives inside the handler. If each tick ran a fresh copy, n would start at 0
    // every time and count would end at 1, not 3.
    clock->setOutputHandler([n = 0, &count]() mutable { count = ++n; });
    for (int i = 0; i < 3; ++i) windows.tick(monitor);
    EXPECT_EQ(count, 3);

    // Ticks racing a stop: none runs after stop returns.
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    clock->setOutputHandler([&] {
        if (stopped) ++late;
    });
    std::thread ticker([&] {
        for (int i = 0; i < 200; ++i) windows.tick(monitor);
    });
    clock->stop();
    // Set after stop has returned, so a handler that sees it true has run too late. The 200 ticks
    // give stop many points at which to land.
    stopped = true;
    ticker.join();
    EXPECT_EQ(late, 0);
    clock.reset();
    EXPECT_FALSE(windows.frameClocks()[0].alive);

    windows.refuseFrameClocks();
    EXPECT_FALSE(windows.createFrameClock(monitor));
}

}  // namespace
}  // namespace vistrel
