#include "compositor/pane_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/capture_failure.h"
#include "core/pane_error.h"
#include "sim_desktop.h"

namespace vistrel {
namespace {

class PaneFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        desk.addMonitor(5120, 1440, 5120, 1440, {0, 1440});
        panes = desk.addPanes({{2560, 1280, 1440, true}, {2560, 1280, 1440, false}});
    }

    std::unique_ptr<PaneFeed> makeFeed(std::size_t pane = 0) {
        return std::make_unique<PaneFeed>(desk.sim, layer, *panes[pane]);
    }

    std::shared_ptr<SimCaptureStream> onlyStream() {
        const auto streams = desk.sim.capture().streams();
        EXPECT_EQ(streams.size(), 1u);
        return streams.empty() ? nullptr : streams.front();
    }

    test::SimDesktop desk;
    std::vector<std::shared_ptr<VirtualPane>> panes;
    std::shared_ptr<SimLayer> layer = std::dynamic_pointer_cast<SimLayer>(desk.sim.windows().createLayer());
};

TEST_F(PaneFeedTest, CapturesTheWholeDisplayAtItsPixelSize) {
    struct Case {
        std::size_t pane;
        std::uint32_t width, height;
    };
    for (const Case c : {Case{0, 2560, 2880}, Case{1, 1280, 1440}}) {
        auto feed = makeFeed(c.pane);
        desk.run(feed->start(60));
        const auto stream = desk.sim.capture().streams(panes[c.pane]->displayId());
        ASSERT_EQ(stream.size(), 1u);
        const StreamConfiguration& config = stream[0]->configuration();
        EXPECT_EQ(config.width, c.width);
        EXPECT_EQ(config.height, c.height);
        EXPECT_EQ(config.pixelFormat, kPixelFormatBGRA);
        EXPECT_FALSE(config.showsCursor);
        EXPECT_EQ(config.queueDepth, 6);
        EXPECT_FALSE(config.capturesAudio);
        EXPECT_FALSE(config.sourceRect);
        const auto* filter = std::get_if<ContentFilter::Display>(&stream[0]->filter().content);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->display, panes[c.pane]->displayId());
        EXPECT_TRUE(filter->excludingWindows.empty());
        EXPECT_TRUE(stream[0]->hasDelegate());
        EXPECT_EQ(stream[0]->outputCount(), 1u);
        EXPECT_TRUE(stream[0]->isCapturing());
        EXPECT_TRUE(feed->isStreaming());
        const auto queries = desk.sim.capture().contentQueries();
        ASSERT_FALSE(queries.empty());
        EXPECT_FALSE(queries.back().excludingDesktopWindows);
        EXPECT_FALSE(queries.back().onScreenWindowsOnly);
    }
}

TEST(PaneFeedRate, MinimumFrameIntervalIsOneOverTheRoundedRate) {
    const PaneSpec spec{0, 2560, 1280, 1440, false};
    struct Case {
        double fps;
        std::int32_t timescale;
    };
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    for (const Case c : {Case{59.94, 60}, Case{29.5, 30}, Case{144, 144}, Case{60, 60}, Case{30.49, 30},
                         Case{0.5, 1}, Case{0.2, 1}, Case{1e12, most}}) {
        EXPECT_EQ(PaneFeed::configuration(spec, c.fps).minimumFrameInterval, (TimeValue{1, c.timescale}))
            << "fps " << c.fps;
    }
    for (const double fps : {0.0, -60.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(PaneFeed::configuration(spec, fps), PaneError) << "fps " << fps;
    }
}

TEST_F(PaneFeedTest, UnusableRateFailsBeforeAnyQuery) {
    auto feed = makeFeed();
    EXPECT_THROW(desk.run(feed->start(0)), PaneError);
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
    desk.sim.display().setCaptureDelay(SimDelay::onPoll(41));
    const double start = desk.sim.mainLoop().now();
    auto feed = makeFeed(1);
    try {
        desk.run(feed->start(60));
        FAIL() << "start succeeded";
    } catch (const PaneError& error) {
        EXPECT_EQ(error.message, "Pane 2 is not visible to ScreenCaptureKit");
    }
    EXPECT_EQ(desk.sim.capture().contentQueries().size(), 40u);
    EXPECT_NEAR(desk.sim.mainLoop().now() - start, 4.0, 1e-9);
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 0);
    EXPECT_FALSE(feed->isStreaming());
}

TEST_F(PaneFeedTest, ServiceErrorsArePassedOnUnchanged) {
    struct Case {
        const char* what;
        std::function<void(SimCaptureService&, std::optional<CaptureError>)> script;
        int streamsCreated;
    };
    const std::vector<Case> cases = {
        {"content query", [](SimCaptureService& c, auto e) { c.failContentQueries(e); }, 0},
        {"add output", [](SimCaptureService& c, auto e) { c.failAddOutput(e); }, 1},
        {"start capture", [](SimCaptureService& c, auto e) { c.failStartCapture(e); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SimDesktop fresh;
        fresh.addMonitor(5120, 1440, 5120, 1440, {0, 1440});
        auto pane = fresh.addPanes({{2560, 1280, 1440}});
        c.script(fresh.sim.capture(), CaptureError{"The operation failed"});
        PaneFeed feed(fresh.sim, fresh.sim.windows().createLayer(), *pane[0]);
        try {
            fresh.run(feed.start(60));
            ADD_FAILURE() << "start succeeded";
        } catch (const CaptureFailure& failure) {
            EXPECT_STREQ(failure.what(), "The operation failed");
        }
        EXPECT_FALSE(feed.isStreaming());
        EXPECT_EQ(fresh.sim.capture().streamsCreated(), c.streamsCreated);
    }
}

TEST_F(PaneFeedTest, OnlyCompleteScreenFramesReachTheLayer) {
    auto feed = makeFeed();
    desk.run(feed->start(60));
    const auto stream = onlyStream();
    ASSERT_TRUE(stream);

    const auto first = SimSampleBuffer::complete(2560, 2880);
    stream->deliverAndWait(first);
    EXPECT_EQ(layer->contentsSurface(), first->pixels()->surface());

    const std::vector<std::shared_ptr<SimSampleBuffer>> skipped = {
        SimSampleBuffer::withStatus(FrameStatus::Idle),
        SimSampleBuffer::withStatus(FrameStatus::Blank),
        SimSampleBuffer::withStatus(FrameStatus::Suspended),
        SimSampleBuffer::withStatus(FrameStatus::Started),
        SimSampleBuffer::withStatus(FrameStatus::Stopped),
        SimSampleBuffer::withNonIntegerStatus(),
        SimSampleBuffer::withoutStatusEntry(),
        SimSampleBuffer::withEmptyAttachments(),
        SimSampleBuffer::withoutAttachments(),
        SimSampleBuffer::invalid(),
        SimSampleBuffer::withoutPixelBuffer(),
        SimSampleBuffer::withoutSurface(),
    };
    for (const auto& sample : skipped) stream->deliverAndWait(sample);
    // A complete frame of another output type is not for the layer either.
    stream->deliverAndWait(SimSampleBuffer::complete(), StreamOutputType::Audio);
    EXPECT_EQ(layer->contentsSurface(), first->pixels()->surface());
    // The shown frame's pixels are still held by the feed.
    EXPECT_EQ(first->pixels().use_count(), 2);

    const auto second = SimSampleBuffer::complete(2560, 2880);
    stream->deliverAndWait(second);
    EXPECT_EQ(layer->contentsSurface(), second->pixels()->surface());
    EXPECT_EQ(first->pixels().use_count(), 1);
    // Each change was made in a transaction on the feed's queue.
    EXPECT_EQ(desk.sim.windows().unwrappedOffMainChanges(), 0);
    EXPECT_EQ(desk.sim.windows().transactionsWithActionsDisabled(), 2);
}

TEST_F(PaneFeedTest, StreamEndingByItselfIsOnlyLogged) {
    auto feed = makeFeed(1);
    desk.run(feed->start(60));
    const auto stream = onlyStream();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->stopWithError(CaptureError{"The display was disconnected."}));
    const auto lines = desk.sim.console().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Vistrel: capture of pane 2 stopped: The display was disconnected.");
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
    desk.sim.capture().failStopCapture(CaptureError{"ignored"});
    feed->stop();
    EXPECT_FALSE(feed->isStreaming());
    EXPECT_EQ(stream->stopCalls(), 1);
    const std::weak_ptr<SimCaptureStream> weak = stream;
    stream.reset();
    desk.settle();
    EXPECT_TRUE(weak.expired());
    feed.reset();
}

TEST_F(PaneFeedTest, StopWhileWaitingForTheDisplayEndsTheStartQuietly) {
    desk.sim.display().setCaptureDelay(SimDelay::after(1.0));
    auto feed = makeFeed();
    auto task = feed->start(60);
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
    desk.sim.capture().failStartCapture(CaptureError{"unused"}, [&feed](const SimCaptureStream&) {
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
