/*
 * Drives a Compositor against a simulated desktop and checks what it leaves there: surfaces,
 * layers, frame clocks and capture streams. The fixture makes a monitor and a row of panes, show()
 * runs the compositor's task to its end on the simulated main loop, and the tests then read the
 * simulator's records beside the compositor's own state. Those records outlast the objects they
 * describe, so replaced and released ones can be counted too. Work that ends in the background
 * needs desk.settle() before it is checked. Failures are arranged in the simulator before show()
 * is called.
 */
#include "compositor/compositor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "compositor/pane_feed.h"
#include "core/trace.h"
#include "sim_desktop.h"

namespace vistrel {
namespace {

// The cast gives null for a layer of another kind. The tests dereference the result unchecked,
// relying on the compositor being built on the simulator.
std::shared_ptr<SimLayer> simLayer(const std::shared_ptr<Layer>& layer) {
    return std::dynamic_pointer_cast<SimLayer>(layer);
}

// A 5120-pixel monitor shown as 2560 x 1440 points below a row of three panes of
// 1280, 2560 and 1280 pixels.
class CompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitor = desk.addMonitor(5120, 2880, 2560, 1440, {0, 1440});
        panes = desk.addPanes({{1280, 1280, 1440}, {2560, 2560, 1440}, {1280, 1280, 1440}});
    }

    // Passes 5120 as the total pixel width whichever panes are given, and returns once the task
    // has ended, so feeds have started or failed by then.
    Status show(const std::vector<std::shared_ptr<VirtualPane>>& which, double fps = 60) {
        return desk.run(compositor->show(monitor, which, 5120, fps));
    }

    // Returns a copy, so a test must call it again to see a later change. A wrong count fails the
    // test without stopping it, and with no live surface the record is a default one.
    SimSurfaceRecord liveSurface() {
        const auto live = desk.sim.windows().liveSurfaces();
        EXPECT_EQ(live.size(), 1u);
        return live.empty() ? SimSurfaceRecord() : live.front();
    }

    test::SimDesktop desk;
    DisplayId monitor = 0;
    std::vector<std::shared_ptr<VirtualPane>> panes;
    // Declared after desk because it is built on desk.sim, and so destroyed before it.
    std::shared_ptr<Compositor> compositor = std::make_shared<Compositor>(desk.sim);
};

TEST_F(CompositorTest, ConstructionPreparesTheCursorLayerAndShowsNothing) {
    const auto cursor = simLayer(compositor->cursorLayer());
    EXPECT_TRUE(cursor->isHidden());
    EXPECT_FALSE(compositor->isShown());
    EXPECT_TRUE(compositor->rects.get().empty());
    EXPECT_FALSE(compositor->onFrame.get());
    EXPECT_TRUE(desk.sim.windows().surfaces().empty());
}

TEST_F(CompositorTest, PaneLayersTakeTheirPixelShareOfTheScreenWidth) {
    show(panes);
    // A pane's width is its pixels / 5120 * 2560 points: 1280 pixels give 640 and 2560 give 1280.
    // Each x is the sum of the widths before it: 0, 640, 640 + 1280 = 1920.
    const std::vector<Rect> expected = {{0, 0, 640, 1440}, {640, 0, 1280, 1440}, {1920, 0, 640, 1440}};
    ASSERT_EQ(compositor->paneLayers().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto layer = simLayer(compositor->paneLayers()[i]);
        EXPECT_EQ(layer->frame(), expected[i]) << "pane " << i + 1;
        EXPECT_EQ(layer->filter(), LayerFilter::Linear);
        EXPECT_EQ(layer->backgroundColor(), Color::black());
    }
    EXPECT_EQ(compositor->rects.get(), expected);

    // The pane layers, then the cursor layer above them, in the surface's root layer.
    const auto root = liveSurface().rootLayer;
    ASSERT_TRUE(root);
    const auto sublayers = root->sublayers();
    ASSERT_EQ(sublayers.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sublayers[i], compositor->paneLayers()[i]);
    EXPECT_EQ(sublayers[3], compositor->cursorLayer());
}

TEST_F(CompositorTest, FractionalShareIsNotRounded) {
    // 1000 of 5120 pixels on 2560 points: 500 points; 1333 pixels: 666.5 points.
    auto odd = desk.addPanes({{1000, 1000, 1440}, {1333, 1333, 1440}}, {0, 3000});
    // The shares are taken of the 5120 passed to show(), not of the panes' own sum of 2333, so
    // this row ends at 1166.5 points and leaves the rest of the screen uncovered.
    show(odd);
    EXPECT_EQ(compositor->rects.get(), (std::vector<Rect>{{0, 0, 500, 1440}, {500, 0, 666.5, 1440}}));
}

TEST_F(CompositorTest, ASurfaceCoversTheMonitor) {
    show(panes);
    const SimSurfaceRecord surface = liveSurface();
    EXPECT_EQ(surface.monitor, monitor);
    EXPECT_EQ(surface.frame, desk.sim.display().bounds(monitor));
    EXPECT_EQ(surface.background, Color::black());
    EXPECT_EQ(surface.rootLayer->frame(), Rect(0, 0, 2560, 1440));
    EXPECT_EQ(surface.rootLayer->backgroundColor(), Color::black());

    // One running frame clock on the monitor and one running stream per pane.
    const auto clocks = desk.sim.windows().frameClocks();
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_EQ(clocks[0].display, monitor);
    EXPECT_TRUE(clocks[0].started && clocks[0].hasHandler && !clocks[0].stopped);
    ASSERT_EQ(compositor->feeds().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(compositor->feeds()[i]->isStreaming());
        const auto streams = desk.sim.capture().streams(panes[i]->displayId());
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_TRUE(streams[0]->isCapturing());
    }
}

TEST_F(CompositorTest, TracingOffAddsNoMarkerAndStartsNoProbe) {
    // Tracing is a state of the whole process, and the checks below hold only with it off, so the
    // test stops here if it is on.
    ASSERT_FALSE(Trace::enabled());
    show(panes);
    for (const auto& layer : liveSurface().rootLayer->sublayers())
        EXPECT_NE(layer, compositor->markerLayer());
    EXPECT_EQ(compositor->probe(), nullptr);
    // The panes have streams of their own; one on the monitor itself would belong to the probe.
    EXPECT_EQ(desk.sim.capture().streams(monitor).size(), 0u);
    // Ticks leave the marker alone.
    const int changes = simLayer(compositor->markerLayer())->changes();
    // The result of 1 shows that the tick reached a clock, so the unchanged count below is not
    // just the effect of a tick that went nowhere.
    EXPECT_EQ(desk.sim.windows().tick(monitor), 1);
    EXPECT_EQ(simLayer(compositor->markerLayer())->changes(), changes);
}

TEST_F(CompositorTest, EmptyPaneListShowsTheCursorLayerAlone) {
    show({});
    // Being shown does not depend on having panes: here isShown() is true while the rectangles are
    // empty.
    EXPECT_TRUE(compositor->isShown());
    const auto sublayers = liveSurface().rootLayer->sublayers();
    ASSERT_EQ(sublayers.size(), 1u);
    EXPECT_EQ(sublayers[0], compositor->cursorLayer());
    EXPECT_TRUE(compositor->paneLayers().empty());
    EXPECT_TRUE(compositor->feeds().empty());
    EXPECT_TRUE(compositor->rects.get().empty());
}

TEST_F(CompositorTest, ShowingTwiceLeavesOneOfEverything) {
    show(panes);
    // A copy, since the second show() replaces the compositor's list and the old layers must still
    // be reachable to check that they were detached.
    const auto firstLayers = compositor->paneLayers();
    show(panes);
    desk.settle();  // the first feeds' streams wind down

    // Both surfaces stay on record, the replaced one as no longer alive, so two records go with
    // one live surface.
    EXPECT_EQ(desk.sim.windows().surfaces().size(), 2u);
    const SimSurfaceRecord window = liveSurface();
    EXPECT_EQ(window.rootLayer->sublayers().size(), 4u);
    EXPECT_EQ(compositor->paneLayers().size(), 3u);
    EXPECT_EQ(compositor->feeds().size(), 3u);
    EXPECT_EQ(compositor->rects.get().size(), 3u);
    for (const auto& layer : firstLayers) EXPECT_EQ(simLayer(layer)->superlayer(), nullptr);
    EXPECT_EQ(desk.sim.capture().streams().size(), 3u);
    int running = 0;
    // Stopped clocks stay in the list, so only those alive and not stopped are counted; the
    // condition adds 1 or 0.
    for (const auto& clock : desk.sim.windows().frameClocks()) running += clock.alive && !clock.stopped;
    EXPECT_EQ(running, 1);
}

TEST_F(CompositorTest, MissingScreenFailsBeforeAnythingIsMade) {
    // The display keeps its id but has no screen, so show() has to give up before it makes a
    // surface or publishes rectangles.
    desk.sim.display().setScreen(monitor, SimScreen::Missing);
    const Status shown = show(panes);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text, "Physical monitor not found among the desktop's screens");
    EXPECT_FALSE(compositor->isShown());
    EXPECT_TRUE(desk.sim.windows().surfaces().empty());
    EXPECT_TRUE(compositor->rects.get().empty());
}

TEST_F(CompositorTest, ARefusedSurfaceFailsTheShowWithAText) {
    desk.sim.windows().refuseSurfaces();
    const Status shown = show(panes);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text,
              "The physical monitor cannot show the panes: the desktop made no surface on it");
    EXPECT_FALSE(compositor->isShown());
    EXPECT_TRUE(compositor->rects.get().empty());
    // This counts streams ever created, so it also rules out one that was started and then cleaned
    // up.
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 0);
}

TEST_F(CompositorTest, FeedFailureEndsShowWithThatErrorAndLeavesTheRestUp) {
    // Feeds start one after another in pane order, so a second pane that never becomes visible to
    // capture separates a feed that ran, one that failed and one never reached.
    desk.sim.display().setCaptureDelay("Pane 2", SimDelay::never());
    const Status shown = show(panes);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text, "Pane 2 is not visible to the desktop's screen capture");
    // The window stays up for the caller's tear-down; the first feed runs, the third
    // was never started.
    EXPECT_TRUE(compositor->isShown());
    EXPECT_TRUE(compositor->feeds()[0]->isStreaming());
    EXPECT_FALSE(compositor->feeds()[1]->isStreaming());
    EXPECT_FALSE(compositor->feeds()[2]->isStreaming());
    // Only the stream of pane 1 was made: pane 2 failed while waiting to become visible, before it
    // had a stream.
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 1);
}

TEST_F(CompositorTest, NoFrameClockIsNoError) {
    desk.sim.windows().refuseFrameClocks();
    show(panes);
    EXPECT_TRUE(compositor->isShown());
    // A refused clock leaves the panes on screen, and hasFrameClock() is what tells the two
    // situations apart.
    EXPECT_FALSE(compositor->hasFrameClock());
}

TEST_F(CompositorTest, FrameHookRunsOncePerRefresh) {
    std::atomic<int> calls{0};
    // Set before show(), so the test also proves that showing keeps a hook that is already there.
    compositor->onFrame.set([&calls] { ++calls; });
    show(panes);
    EXPECT_EQ(desk.sim.windows().tick(monitor), 1);
    EXPECT_EQ(desk.sim.windows().tick(monitor), 1);
    EXPECT_EQ(calls.load(), 2);
    // A hook may replace itself while it runs: the lock is not held around the call.
    compositor->onFrame.set([this, &calls] {
        ++calls;
        compositor->onFrame.set(nullptr);
    });
    // Two ticks but one more call: the first runs the hook, which clears itself, and the second
    // finds none, so the count goes from 2 to 3.
    desk.sim.windows().tick(monitor);
    desk.sim.windows().tick(monitor);
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(CompositorTest, RefitFollowsTheScreenOnlyWhenItMoved) {
    compositor->refit(monitor);  // before any show: nothing
    EXPECT_TRUE(desk.sim.windows().surfaces().empty());

    show(panes);
    // The simulator counts how often a surface was fitted to its screen. Comparing with this
    // starting value shows whether a refit did anything, even where the frame would look the same.
    const int framesSet = liveSurface().fits;
    compositor->refit(monitor);
    EXPECT_EQ(liveSurface().fits, framesSet);

    // The monitor moves from y 1440 to 1500. The unknown id comes first, while that move is still
    // pending, to show that a refit for another display does not pick it up.
    desk.sim.display().setOrigin(monitor, {0, 1500});
    compositor->refit(monitor + 1000);  // unknown display: nothing
    EXPECT_EQ(liveSurface().fits, framesSet);
    compositor->refit(monitor);
    EXPECT_EQ(liveSurface().fits, framesSet + 1);
    EXPECT_EQ(liveSurface().frame, desk.sim.display().bounds(monitor));
    compositor->refit(monitor);  // once fitted, not again
    EXPECT_EQ(liveSurface().fits, framesSet + 1);
    // Layers and rectangles stay as they are.
    EXPECT_EQ(compositor->rects.get().size(), 3u);
    EXPECT_EQ(compositor->paneLayers()[1]->frame(), Rect(640, 0, 1280, 1440));
}

TEST_F(CompositorTest, TearDownReleasesEverythingButTheHookAndMarker) {
    compositor->onFrame.set([] {});
    show(panes);
    // Copies of the layers and streams are taken now because tearDown() empties the compositor's
    // lists, and their final state could not be read afterwards.
    const auto layers = compositor->paneLayers();
    auto streams = desk.sim.capture().streams();
    ASSERT_EQ(streams.size(), 3u);
    // The cursor layer starts hidden, so it is shown first; otherwise the check below would pass
    // even if tearDown() never hid it.
    simLayer(compositor->cursorLayer())->setHidden(false);

    compositor->tearDown();
    EXPECT_FALSE(compositor->isShown());
    EXPECT_TRUE(desk.sim.windows().liveSurfaces().empty());
    // The record of the surface remains after the surface is gone, marked as not alive, so index 0
    // is still valid.
    EXPECT_FALSE(desk.sim.windows().surfaces()[0].alive);
    EXPECT_FALSE(compositor->hasFrameClock());
    EXPECT_TRUE(desk.sim.windows().frameClocks()[0].stopped);
    for (const auto& layer : layers) EXPECT_EQ(simLayer(layer)->superlayer(), nullptr);
    EXPECT_TRUE(compositor->paneLayers().empty());
    EXPECT_TRUE(compositor->rects.get().empty());
    EXPECT_EQ(simLayer(compositor->cursorLayer())->superlayer(), nullptr);
    EXPECT_TRUE(compositor->cursorLayer()->isHidden());
    EXPECT_TRUE(compositor->feeds().empty());
    // Weak references watch the streams without keeping them alive, so they can show later that
    // nothing else holds on to them.
    std::vector<std::weak_ptr<SimCaptureStream>> stopped;
    for (const auto& stream : streams) {
        EXPECT_EQ(stream->stopCalls(), 1);
        stopped.push_back(stream);
    }
    EXPECT_TRUE(compositor->onFrame.get());

    // The streams wind down in the background.
    streams.clear();
    desk.settle();
    for (const auto& stream : stopped) EXPECT_TRUE(stream.expired());
}

TEST_F(CompositorTest, TearDownWhenHiddenDoesNothing) {
    // Called twice, before any show(), because callers may tear down without knowing whether
    // something is shown.
    compositor->tearDown();
    compositor->tearDown();
    EXPECT_TRUE(desk.sim.windows().surfaces().empty());
    EXPECT_TRUE(compositor->cursorLayer()->isHidden());
}

TEST_F(CompositorTest, TearDownWhileFeedsStartEndsTheShowWithoutStartingMore) {
    // Pane 2 shows up only after a second; the stop comes first.
    desk.sim.display().setCaptureDelay("Pane 2", SimDelay::after(1.0));
    // The task is kept instead of run to its end, so that the test can step in while it waits. At
    // 0.5 s pane 1 streams and pane 2, due at 1.0 s, is still awaited.
    auto task = compositor->show(monitor, panes, 5120, 60);
    desk.sim.mainLoop().runFor(0.5);
    ASSERT_TRUE(compositor->feeds()[0]->isStreaming());
    compositor->tearDown();
    // The interrupted show() still has to come to an end. The loop runs it on, and it must notice
    // the tear-down instead of starting pane 2.
    desk.run(std::move(task));
    desk.settle();

    EXPECT_FALSE(compositor->isShown());
    // One stream was ever made, that of pane 1, and the next check shows that it is gone as well.
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 1);
    EXPECT_TRUE(desk.sim.capture().streams().empty());
}

TEST_F(CompositorTest, NoFeedQueueOutlivesTheCompositor) {
    show(panes);
    // Counts threads by name, one feed queue per pane. The count is awaited because threads start
    // and end in their own time.
    EXPECT_EQ(test::awaitThreadsNamed("pane.feed", 3), 3);
    show(panes);  // the first feeds are gone with their queues
    EXPECT_EQ(test::awaitThreadsNamed("pane.feed", 3), 3);
    // No tearDown() comes first, so destroying the compositor has to end the feed queues by
    // itself.
    compositor.reset();
    EXPECT_EQ(test::awaitThreadsNamed("pane.feed", 0), 0);
    desk.settle();
}

}  // namespace
}  // namespace vistrel
