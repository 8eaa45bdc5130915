/*
 * Exercises the simulated capture service: queries for what can be captured, and streams that hand
 * frames to a receiver on a serial queue. Two threads matter here. Start completions and query
 * results come through the main loop, which a test runs itself, while frames arrive on the
 * stream's queue. A test therefore scripts a delay or failure first, makes the call, settles the
 * loop and, where frames are expected, drains the queue before it looks at the receiver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/async.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel {

// gtest finds this by argument-dependent lookup, so it stands in vistrel and not in the unnamed
// namespace below.
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }

namespace {

// Notes what reached it and on which queue. The plain fields have no lock, so a test reads them
// only after a call that waits for the delivery.
class Recorder : public StreamReceiver {
public:
    void frameArrived(const CapturedFrame& frame) override {
        onQueue = queue && queue->isCurrent();
        frame.pixels->readPixels([this](const std::uint8_t* rows, std::size_t bytesPerRow) {
            // Row 4, and in it byte 17: pixel 4 begins at byte 4 * 4 = 16 and green is its second
            // byte. The frame must be at least 5 by 5 pixels.
            green = rows[bytesPerRow * 4 + 17];
        });
        // Counted last, so whoever sees the new count also sees the fields written before it.
        ++samples;
    }
    void streamEnded(const Error& error) override { stopped = error.text; }

    std::shared_ptr<SerialQueue> queue;
    std::atomic<int> samples{0};
    bool onQueue = false;
    // Stays -1 if no pixels were read, which no byte value can equal.
    int green = -1;
    std::string stopped;
};

// Turns the callback interface into something to await. The service is held by reference and must
// outlive the task; the callers run it to completion within the same statement.
QCoro::Task<Result<CapturableContent>> query(CaptureService& capture) {
    co_return co_await completionOf<Result<CapturableContent>>(
        [&capture](auto done) { capture.capturableContent(ContentQuery{}, std::move(done)); });
}

TEST(SimCapture, VirtualDisplayVisibleFromTheConfiguredQuery) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    // The count is in queries: 1 to 39 list the monitor alone and the 40th lists the virtual
    // display too. One more query before the loop would shift it.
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
    // The pixel that Recorder reads, with green 20.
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
    // The refused creation does not count.
    EXPECT_EQ(sim.capture().streamsCreated(), 1);
}

TEST(SimCapture, ScriptedStartFailureReachesTheCompletionOnTheMainThread) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    sim.capture().failStartCapture(Error{"start refused"});
    auto stream = *sim.capture().createStream(CaptureSource{CaptureSource::Display{monitor, {}}}, {}, {},
                                              std::make_shared<SerialQueue>("pane.feed"));
    // Keeps three outcomes apart: empty while nothing was called, then a Status that is either
    // success or an error. That is why the checks below test the optional first and the Status
    // inside it second.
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

// Keeps the picture sizes of the frames it gets.
class Sizes : public StreamReceiver {
public:
    void frameArrived(const CapturedFrame& frame) override {
        // A frame may come without pixels or without a surface, and then adds no size.
        const auto surface = frame.pixels ? frame.pixels->surface() : nullptr;
        // Frames come on the queue while the test reads the list on its own thread.
        std::lock_guard hold(lock);
        if (surface) sizes.push_back(Size{double(surface->width()), double(surface->height())});
    }
    void streamEnded(const Error&) override {}
    std::mutex lock;
    std::vector<Size> sizes;
};

// A stream that begins sends the picture it shows at once, after its start completion:
// of the settings' pixel size, or of the source's own size when they give none. A start
// that fails (scripted, or of something the desktop does not show), or one of a stream
// already running, sends nothing.
TEST(SimCapture, AStreamThatBeginsSendsItsPictureAtOnce) {
    SimPlatform sim;
    const DisplayId monitor = addCommonMonitor(sim);
    sim.capture().addWindow({CapturableWindow{7, std::nullopt, "Notes", Rect(10, 10, 300, 200)}});
    struct Case {
        const char* name;
        CaptureSource source;
        std::int64_t pixelWidth, pixelHeight;  // of the settings
        // An empty list also means that the start must report failure. Creating the stream
        // succeeds even for a source that does not exist, and only the start fails.
        std::vector<Size> sent;
        bool scriptedFailure = false;
    };
    const Case cases[] = {
        {"the settings' size", {CaptureSource::Display{monitor, std::nullopt}}, 2560, 720, {{2560, 720}}},
        {"a whole display", {CaptureSource::Display{monitor, std::nullopt}}, 0, 0, {{5120, 1440}}},
        {"a region", {CaptureSource::Display{monitor, Rect(0, 0, 8, 8)}}, 0, 0, {{8, 8}}},
        {"a window", {CaptureSource::Window{7}}, 0, 0, {{300, 200}}},
        {"a start that fails", {CaptureSource::Display{monitor, std::nullopt}}, 0, 0, {}, true},
        {"a display the desktop does not have",
         {CaptureSource::Display{monitor + 1, std::nullopt}},
         8,
         8,
         {}},
        {"a window it does not list", {CaptureSource::Window{8}}, 8, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every round, so the scripted failure of one case is cleared for the next. Within
        // its own case it must hold for both starts, or the second would send a picture.
        sim.capture().failStartCapture(c.scriptedFailure ? std::optional<Error>(Error("no")) : std::nullopt);
        auto queue = std::make_shared<SerialQueue>("pane.feed");
        auto receiver = std::make_shared<Sizes>();
        StreamSettings settings;
        settings.pixelWidth = c.pixelWidth;
        settings.pixelHeight = c.pixelHeight;
        auto stream = *sim.capture().createStream(c.source, settings, receiver, queue);
        bool completed = false;
        stream->start([&](Status started) {
            EXPECT_EQ(started.has_value(), !c.sent.empty());
            // A frame queued too early would be delivered by this drain, so an empty list after it
            // proves that the picture had not been sent yet.
            queue->drain();
            std::lock_guard hold(receiver->lock);
            EXPECT_TRUE(receiver->sizes.empty()) << "a frame came before the start completed";
            completed = true;
        });
        sim.mainLoop().settle();
        ASSERT_TRUE(completed);
        // The second start finds a running stream, or fails as the first did. Either way the list
        // must not grow.
        stream->start([](Status) {});
        sim.mainLoop().settle();
        // Drained before the lock is taken: the receiver needs that lock to finish, so the other
        // order could hang.
        queue->drain();
        std::lock_guard hold(receiver->lock);
        EXPECT_EQ(receiver->sizes, c.sent);
    }
}

}  // namespace
}  // namespace vistrel
