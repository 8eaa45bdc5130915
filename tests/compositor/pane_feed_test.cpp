/*
 * Drives a PaneFeed through its life on a simulated desktop: start() asks the capture service for
 * its content until the pane's display is listed, creates a stream and starts it, and the stream's
 * frames then become the layer's contents. stop() may come before, during or after that. Waiting
 * uses the simulated clock, so a wait of seconds has an exact length and moves on only while a
 * test runs the main loop. Delays and failures of a start are scripted before it runs, and the
 * service's records of queries and streams are read afterwards.
 */
#include "compositor/pane_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "sim_desktop.h"

namespace vistrel {
namespace {

class PaneFeedTest : public ::testing::Test {
protected:
    // Both panes measure 1280 x 1440 points, but only the first is HiDPI. The same point size must
    // therefore give a capture of 2560 x 2880 pixels for pane 0 and 1280 x 1440 for pane 1.
    void SetUp() override {
        desk.addMonitor(5120, 1440, 5120, 1440, {0, 1440});
        panes = desk.addPanes({{2560, 1280, 1440, true}, {2560, 1280, 1440, false}});
    }

    std::unique_ptr<PaneFeed> makeFeed(std::size_t pane = 0) {
        return std::make_unique<PaneFeed>(desk.sim, layer, *panes[pane]);
    }

    // A function that returns a value cannot use ASSERT_EQ, so a wrong count is recorded without
    // ending the test. The caller has to check the result for null before using it.
    std::shared_ptr<SimCaptureStream> onlyStream() {
        const auto streams = desk.sim.capture().streams();
        EXPECT_EQ(streams.size(), 1u);
        return streams.empty() ? nullptr : streams.front();
    }

    test::SimDesktop desk;
    std::vector<std::shared_ptr<VirtualPane>> panes;
    // The initializer uses desk, so desk has to stay declared above this member. The order also
    // lets the layer and the panes go before the desktop they came from.
    std::shared_ptr<SimLayer> layer = std::dynamic_pointer_cast<SimLayer>(desk.sim.windows().createLayer());
};

TEST_F(PaneFeedTest, CapturesTheWholeDisplayAtItsPixelSize) {
    struct Case {
        std::size_t pane;
        std::int64_t width, height;
        bool embedsCursor;
    };
    // Pane 1 comes up twice and each round expects exactly one stream for its display, so the
    // stream of the earlier feed, destroyed at the end of the loop body, must no longer be listed
    // by then.
    for (const Case c : {Case{0, 2560, 2880, false}, Case{1, 1280, 1440, false}, Case{1, 1280, 1440, true}}) {
        desk.sim.capture().setCanEmbedCursor(c.embedsCursor);
        auto feed = makeFeed(c.pane);
        desk.run(feed->start(60));
        const auto stream = desk.sim.capture().streams(panes[c.pane]->displayId());
        ASSERT_EQ(stream.size(), 1u);
        const StreamSettings& settings = stream[0]->settings();
        EXPECT_EQ(settings.pixelWidth, c.width);
        EXPECT_EQ(settings.pixelHeight, c.height);
        // The frames carry the cursor only where the capture can draw it itself.
        EXPECT_EQ(settings.showsCursor, c.embedsCursor);
        EXPECT_EQ(settings.bufferedFrames, 6);
        const auto* source = std::get_if<CaptureSource::Display>(&stream[0]->source().content);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->display, panes[c.pane]->displayId());
        EXPECT_FALSE(source->region);
        EXPECT_TRUE(stream[0]->hasReceiver());
        EXPECT_TRUE(stream[0]->isCapturing());
        EXPECT_TRUE(feed->isStreaming());
        const auto queries = desk.sim.capture().contentQueries();
        ASSERT_FALSE(queries.empty());
        EXPECT_TRUE(queries.back().desktopWindows);
        EXPECT_TRUE(queries.back().offScreenWindows);
    }
}

TEST(PaneFeedRate, TheStreamRunsAtTheRoundedRate) {
    const PaneSpec spec{0, 2560, 1280, 1440, false};
    struct Case {
        double fps;
        std::int32_t rate;
    };
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    // The rate goes to the nearest whole number and is then kept between 1 and the largest 32-bit
    // value: 30.49 gives 30, 0.2 would round to 0 but gives 1, and 1e12 gives the maximum.
    for (const Case c : {Case{59.94, 60}, Case{29.5, 30}, Case{144, 144}, Case{60, 60}, Case{30.49, 30},
                         Case{0.5, 1}, Case{0.2, 1}, Case{1e12, most}}) {
        EXPECT_EQ(PaneFeed::settings(spec, c.fps, false)->framesPerSecond, c.rate) << "fps " << c.fps;
    }
    // These rates yield no settings at all. Infinity is refused, although a finite rate that is
    // too large is merely capped.
    for (const double fps : {0.0, -60.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(PaneFeed::settings(spec, fps, false)) << "fps " << fps;
    }
}

// The rate is judged before the wait for the display, so a bad one costs neither a query nor any
// waiting.
TEST_F(PaneFeedTest, UnusableRateFailsBeforeAnyQuery) {
    auto feed = makeFeed();
    EXPECT_FALSE(desk.run(feed->start(0)));
    EXPECT_TRUE(desk.sim.capture().contentQueries().empty());
    EXPECT_FALSE(feed->isStreaming());
}

TEST_F(PaneFeedTest, DisplayListedOnTheFortiethQueryIsCaptured) {
    desk.sim.display().setCaptureDelay(SimDelay::onPoll(40));
    const double start = desk.sim.mainLoop().now();
    auto feed = makeFeed();
    desk.run(feed->start(60));
    EXPECT_TRUE(feed->isStreaming());
    EXPECT_EQ(desk.sim.capture().contentQueries().size(), 40u);
    EXPECT_NEAR(desk.sim.mainLoop().now() - start, 3.9, 1e-9);  // 39 waits of 100 ms
}

TEST_F(PaneFeedTest, DisplayStillMissingAfterFortyQueriesIsAnError) {
    // One query later than the feed is willing to go. The time is 4.0 s here against 3.9 s in the
    // test above, because the fortieth query, when it fails too, is still followed by its wait of
    // 100 ms.
    desk.sim.display().setCaptureDelay(SimDelay::onPoll(41));
    const double start = desk.sim.mainLoop().now();
    auto feed = makeFeed(1);
    const Status started = desk.run(feed->start(60));
    ASSERT_FALSE(started);
    // Messages count panes from one, so the pane with index 1 is called pane 2.
    EXPECT_EQ(started.error().text, "Pane 2 is not visible to the desktop's screen capture");
    EXPECT_EQ(desk.sim.capture().contentQueries().size(), 40u);
    EXPECT_NEAR(desk.sim.mainLoop().now() - start, 4.0, 1e-9);
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 0);
    EXPECT_FALSE(feed->isStreaming());
}

TEST_F(PaneFeedTest, ServiceErrorsArePassedOnUnchanged) {
    struct Case {
        const char* what;
        std::function<void(SimCaptureService&, std::optional<Error>)> script;
        // Tells how far the start got: a refused start of the capture comes after the stream was
        // made, so that case counts one, while the other two fail before a stream exists.
        int streamsCreated;
    };
    const std::vector<Case> cases = {
        {"content query", [](SimCaptureService& c, auto e) { c.failContentQueries(e); }, 0},
        {"stream creation", [](SimCaptureService& c, auto e) { c.failCreateStream(e); }, 0},
        {"start capture", [](SimCaptureService& c, auto e) { c.failStartCapture(e); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A desktop of its own for each case keeps a scripted failure and the stream count from
        // reaching the next one.
        test::SimDesktop fresh;
        fresh.addMonitor(5120, 1440, 5120, 1440, {0, 1440});
        auto pane = fresh.addPanes({{2560, 1280, 1440}});
        c.script(fresh.sim.capture(), Error{"The operation failed"});
        PaneFeed feed(fresh.sim, fresh.sim.windows().createLayer(), *pane[0]);
        const Status started = fresh.run(feed.start(60));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), Error{"The operation failed"});
        EXPECT_FALSE(feed.isStreaming());
        EXPECT_EQ(fresh.sim.capture().streamsCreated(), c.streamsCreated);
    }
}

TEST_F(PaneFeedTest, OnlyCompleteScreenFramesReachTheLayer) {
    auto feed = makeFeed();
    desk.run(feed->start(60));
    const auto stream = onlyStream();
    ASSERT_TRUE(stream);
    // run() has already delivered the frame a stream sends as it begins, so the count taken here
    // leaves that frame's transaction out.
    const int committed = desk.sim.windows().transactionsCommitted();  // the stream's own first frame

    auto first = SimFrame::complete(2560, 2880);
    // Taken before the frame is moved away, this pointer lets the test compare surfaces and see
    // who still holds the pixels.
    const auto firstPixels = SimFrame::pixels(first);
    stream->deliverAndWait(std::move(first));
    EXPECT_EQ(layer->contentsSurface(), firstPixels->surface());

    const std::vector<CapturedFrame> skipped = {
        SimFrame::withStatus(FrameStatus::Idle),
        SimFrame::withoutStatus(),
        SimFrame::withoutPixels(),
        SimFrame::withoutSurface(),
    };
    for (const auto& frame : skipped) stream->deliverAndWait(frame);
    EXPECT_EQ(layer->contentsSurface(), firstPixels->surface());
    // The shown frame's pixels are still held by the feed.
    EXPECT_EQ(firstPixels.use_count(), 2);

    auto second = SimFrame::complete(2560, 2880);
    const auto secondPixels = SimFrame::pixels(second);
    stream->deliverAndWait(std::move(second));
    EXPECT_EQ(layer->contentsSurface(), secondPixels->surface());
    // Only the test's own pointer is left: the feed lets go of the old pixels once the new frame
    // has replaced them.
    EXPECT_EQ(firstPixels.use_count(), 1);
    // Each change was made in a transaction on the feed's queue.
    EXPECT_EQ(desk.sim.windows().unwrappedOffMainChanges(), 0);
    // Six frames were delivered, but the four skipped ones must not commit even an empty
    // transaction.
    EXPECT_EQ(desk.sim.windows().transactionsCommitted() - committed, 2);
}

TEST_F(PaneFeedTest, StreamEndingByItselfIsOnlyLogged) {
    auto feed = makeFeed(1);
    desk.run(feed->start(60));
    const auto stream = onlyStream();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->stopWithError(Error{"The display was disconnected."}));
    const auto lines = desk.sim.console().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Vistrel: capture of pane 2 stopped: The display was disconnected.");
    // isStreaming() tells whether the feed still has its stream, not whether frames arrive. It
    // stays true after the stream has failed, and the feed neither restarts the stream nor stops
    // it.
    EXPECT_TRUE(feed->isStreaming());
    EXPECT_EQ(stream->startCalls(), 1);
    EXPECT_EQ(stream->stopCalls(), 0);
}

TEST_F(PaneFeedTest, StopOfAFeedThatNeverStartedDoesNothing) {
    auto feed = makeFeed();
    feed->stop();
    feed->stop();
    feed.reset();
    desk.settle();
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 0);
    EXPECT_TRUE(desk.sim.console().lines().empty());
}

TEST_F(PaneFeedTest, StopEndsTheStreamInTheBackground) {
    auto feed = makeFeed();
    desk.run(feed->start(60));
    auto stream = onlyStream();
    ASSERT_TRUE(stream);
    // The error is scripted after the start, so it only meets the stop. stop() does not wait for
    // the outcome: the feed reports that it is not streaming at once.
    desk.sim.capture().failStopCapture(Error{"ignored"});
    feed->stop();
    EXPECT_FALSE(feed->isStreaming());
    EXPECT_EQ(stream->stopCalls(), 1);
    const std::weak_ptr<SimCaptureStream> weak = stream;
    // With the test's pointer gone, the weak one expires only if neither the feed nor the service
    // keeps the stream after the stop has finished.
    stream.reset();
    desk.settle();
    EXPECT_TRUE(weak.expired());
    feed.reset();
}

TEST_F(PaneFeedTest, StopWhileWaitingForTheDisplayEndsTheStartQuietly) {
    desk.sim.display().setCaptureDelay(SimDelay::after(1.0));
    auto feed = makeFeed();
    auto task = feed->start(60);
    // With 100 ms between queries, about three fit into 0.25 s, at 0, 0.1 and 0.2. The limit of
    // four below leaves room for one more, but not for polling on until the display appears at 1.0
    // s.
    desk.sim.mainLoop().runFor(0.25);
    feed->stop();
    desk.run(std::move(task));
    EXPECT_FALSE(feed->isStreaming());
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 0);
    EXPECT_LE(desk.sim.capture().contentQueries().size(), 4u);
}

TEST_F(PaneFeedTest, StopWhileTheCaptureStartsStopsTheNewStream) {
    auto feed = makeFeed();
    // The stop arrives while the service is starting the capture.
    desk.sim.capture().failStartCapture(Error{"unused"}, [&feed](const SimCaptureStream&) {
        // Runs inside the feed's own start(), when the stream exists but its capture is not yet
        // under way. The start has to notice the stop once it resumes, and the stream must be
        // stopped exactly once.
        feed->stop();
        return false;
    });
    desk.run(feed->start(60));
    EXPECT_FALSE(feed->isStreaming());
    ASSERT_EQ(desk.sim.capture().streamsCreated(), 1);
    const auto streams = desk.sim.capture().streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->stopCalls(), 1);
}

}  // namespace
}  // namespace vistrel
