#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/async.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel {
namespace {

class Recorder : public StreamOutput, public StreamDelegate {
public:
    void didOutputSample(CaptureStream&, const std::shared_ptr<SampleBuffer>& sample,
                         StreamOutputType) override {
        onQueue = queue && queue->isCurrent();
        auto pixels = sample->imageBuffer();
        pixels->lockReadOnly();
        if (const std::uint8_t* base = pixels->baseAddress()) green = base[pixels->bytesPerRow() * 4 + 17];
        pixels->unlockReadOnly();
        ++samples;
    }
    void didStopWithError(CaptureStream&, const CaptureError& error) override { stopped = error.description; }

    std::shared_ptr<SerialQueue> queue;
    std::atomic<int> samples{0};
    bool onQueue = false;
    int green = -1;
    std::string stopped;
};

QCoro::Task<CaptureResult<ShareableContent>> query(CaptureService& capture) {
    co_return co_await completionOf<CaptureResult<ShareableContent>>(
        [&capture](auto done) { capture.shareableContent(false, false, std::move(done)); });
}

TEST(SimCapture, VirtualDisplayVisibleFromTheConfiguredQuery) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    sim.display().setCaptureDelay(SimDelay::onPoll(40));
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Pane 1";
    auto pane = sim.display().createVirtualDisplay(descriptor);
    for (int q = 1; q <= 40; ++q) {
        const auto result = runToCompletion(sim.mainLoop(), query(sim.capture()));
        const auto& displays = std::get<ShareableContent>(result).displays;
        ASSERT_EQ(displays.size(), q < 40 ? 1u : 2u) << "query " << q;
        EXPECT_EQ(displays.front().displayId, monitor);
    }
    sim.capture().failContentQueries(CaptureError{"not permitted"});
    const auto failed = runToCompletion(sim.mainLoop(), query(sim.capture()));
    EXPECT_EQ(std::get<CaptureError>(failed).description, "not permitted");
}

TEST(SimCapture, SamplesRunOnTheOutputQueueAndOnlyForLiveOutputs) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    auto recorder = std::make_shared<Recorder>();
    recorder->queue = std::make_shared<SerialQueue>("pane.feed");
    auto stream =
        sim.capture().createStream(ContentFilter{ContentFilter::Display{monitor, {}}}, {}, recorder);
    ASSERT_FALSE(stream->addOutput(recorder, StreamOutputType::Screen, recorder->queue));
    const auto streams = sim.capture().streams(monitor);
    ASSERT_EQ(streams.size(), 1u);
    SimCaptureStream& simStream = *streams.front();

    auto sample = SimSampleBuffer::complete();
    sample->pixels()->setPixel(4, 4, 10, 20, 30, 255);
    EXPECT_EQ(simStream.deliverAndWait(sample), 1);
    EXPECT_EQ(recorder->samples, 1);
    EXPECT_TRUE(recorder->onQueue);
    EXPECT_EQ(recorder->green, 20);
    EXPECT_EQ(sample->pixels()->locks(), sample->pixels()->unlocks());
    EXPECT_EQ(simStream.deliverAndWait(sample, StreamOutputType::Audio), 0);

    EXPECT_TRUE(simStream.stopWithError(CaptureError{"display gone"}));
    EXPECT_EQ(recorder->stopped, "display gone");

    // Outputs and delegates are held weakly.
    const auto queue = recorder->queue;
    recorder.reset();
    EXPECT_EQ(simStream.deliver(SimSampleBuffer::complete()), 0);
    EXPECT_FALSE(simStream.stopWithError(CaptureError{"again"}));
    queue->drain();
}

TEST(SimCapture, ScriptedStartFailureReachesTheCompletionOnTheMainThread) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    sim.capture().failStartCapture(CaptureError{"start refused"});
    auto stream = sim.capture().createStream(ContentFilter{ContentFilter::Display{monitor, {}}}, {}, {});
    std::optional<CaptureError> outcome;
    bool onMain = false;
    const auto main = std::this_thread::get_id();
    stream->startCapture([&](std::optional<CaptureError> error) {
        outcome = std::move(error);
        onMain = std::this_thread::get_id() == main;
    });
    EXPECT_FALSE(outcome);  // queued, not called inline
    sim.mainLoop().settle();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->description, "start refused");
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(sim.capture().streams().front()->isCapturing());
}

}  // namespace
}  // namespace vistrel
