// The X11 platform's services and the capture work still queued when it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/serial_queue.h"
#include "platform/x11/x11_platform.h"
#include "waits.h"
#include "xorg_fixture.h"

namespace vistrel::testing {
namespace {

// Stands for a pane feed: a frame's handling reaches the window services a moment
// after it began.
class SlowOutput final : public StreamReceiver {
public:
    explicit SlowOutput(Platform& platform) : platform_(platform) {}
    void streamEnded(const Error&) override {}
    void frameArrived(const CapturedFrame&) override {
        if (entered.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform_.windows().beginLayerChanges();
        platform_.windows().commitLayerChanges();
        finished = true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};

private:
    Platform& platform_;
};

// A quit while a feed starts: the platform goes while a capture queue handles a frame.
TEST(X11PlatformLifetime, CaptureWorkInFlightEndsBeforeTheServicesGo) {
    XorgServer& server = XorgServer::shared();
    server.reset();
    auto opened = X11Platform::open(server.displayName());
    ASSERT_TRUE(opened) << opened.error().text;
    auto platform = std::move(*opened);
    const auto displays = platform->display().onlineDisplays();
    ASSERT_FALSE(displays.empty());

    auto queue = std::make_shared<SerialQueue>("pane.feed");
    auto output = std::make_shared<SlowOutput>(*platform);
    auto created = platform->capture().createStream({CaptureSource::Display{displays.front(), {}}},
                                                    StreamSettings{}, output, queue);
    ASSERT_TRUE(created.has_value());
    auto stream = std::move(*created);
    stream->start({});
    ASSERT_TRUE(waitUntil([&] { return output->entered.load(); }, std::chrono::seconds(10)));

    platform.reset();
    EXPECT_TRUE(output->finished);
}

}  // namespace
}  // namespace vistrel::testing
