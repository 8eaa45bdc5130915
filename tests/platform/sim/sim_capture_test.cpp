#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/async.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel {
namespace {

class Recorder : public StreamReceiver {
public:
    void frameArrived(const CapturedFrame& frame) override {
        onQueue = queue && queue->isCurrent();
        frame.pixels->readPixels([this](const std::uint8_t* rows, std::size_t bytesPerRow) {
            green = rows[bytesPerRow * 4 + 17];
        });
        ++samples;
    }
    void streamEnded(const Error& error) override { stopped = error.text; }

    std::shared_ptr<SerialQueue> queue;
    std::atomic<int> samples{0};
    bool onQueue = false;
    int green = -1;
    std::string stopped;
};

QCoro::Task<Result<CapturableContent>> query(CaptureService& capture) {
    co_return co_await completionOf<Result<CapturableContent>>(
        [&capture](auto done) { capture.capturableContent(ContentQuery{}, std::move(done)); });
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
        const auto& displays = result->displays;
        ASSERT_EQ(displays.size(), q < 40 ? 1u : 2u) << "query " << q;
        EXPECT_EQ(displays.front().displayId, monitor);
    }
    sim.capture().failContentQueries(Error{"not permitted"});
    const auto failed = runToCompletion(sim.mainLoop(), query(sim.capture()));
    EXPECT_EQ(failed.error().text, "not permitted");
}

TEST(SimCapture, FramesRunOnTheReceiversQueueAndOnlyForALiveReceiver) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    auto recorder = std::make_shared<Recorder>();
    recorder->queue = std::make_shared<SerialQueue>("pane.feed");
    const auto created = sim.capture().createStream(CaptureSource{CaptureSource::Display{monitor, {}}}, {},
                                                    recorder, recorder->queue);
    ASSERT_TRUE(created.has_value());
    const auto streams = sim.capture().streams(monitor);
    ASSERT_EQ(streams.size(), 1u);
    SimCaptureStream& simStream = *streams.front();

    auto frame = SimFrame::complete();
    SimFrame::pixels(frame)->setPixel(4, 4, 10, 20, 30, 255);
    EXPECT_TRUE(simStream.deliverAndWait(frame));
    EXPECT_EQ(recorder->samples, 1);
    EXPECT_TRUE(recorder->onQueue);
    EXPECT_EQ(recorder->green, 20);

    EXPECT_TRUE(simStream.stopWithError(Error{"display gone"}));
    EXPECT_EQ(recorder->stopped, "display gone");

    // The receiver is held weakly.
    const auto queue = recorder->queue;
    recorder.reset();
    EXPECT_FALSE(simStream.deliver(SimFrame::complete()));
    EXPECT_FALSE(simStream.stopWithError(Error{"again"}));
    queue->drain();

    // While creation is refused no stream is made.
    sim.capture().failCreateStream(Error{"no more"});
    const auto refused =
        sim.capture().createStream(CaptureSource{CaptureSource::Display{monitor, {}}}, {}, {}, queue);
    EXPECT_EQ(refused.error().text, "no more");
    EXPECT_EQ(sim.capture().streamsCreated(), 1);
}

TEST(SimCapture, ScriptedStartFailureReachesTheCompletionOnTheMainThread) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    sim.capture().failStartCapture(Error{"start refused"});
    auto stream = *sim.capture().createStream(CaptureSource{CaptureSource::Display{monitor, {}}}, {}, {},
                                              std::make_shared<SerialQueue>("pane.feed"));
    std::optional<Status> outcome;
    bool onMain = false;
    const auto main = std::this_thread::get_id();
    stream->start([&](Status started) {
        outcome = std::move(started);
        onMain = std::this_thread::get_id() == main;
    });
    EXPECT_FALSE(outcome);  // queued, not called inline
    sim.mainLoop().settle();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().text, "start refused");
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(sim.capture().streams().front()->isCapturing());
}

}  // namespace
}  // namespace vistrel
