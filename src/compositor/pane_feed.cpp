/*
 * Streams one virtual display into one layer. Starting polls the capture service until the display
 * is listed, then creates a stream that delivers frames on the feed's own queue to a receiver,
 * which swaps each complete frame's surface into the layer. Stopping may happen at any moment,
 * even while a start is waiting, so a stopped flag is looked at again after each wait before the
 * start goes on.
 */
#include "compositor/pane_feed.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

#include "compositor/frame_status.h"
#include "compositor/layer_transaction.h"
#include "core/async.h"
#include "core/log.h"
#include "core/trace.h"

namespace vistrel {

namespace {

// With the interval below, the waits add up to about 4 seconds (40 × 0.1), on top of the time the
// queries take.
constexpr int kContentQueries = 40;
constexpr double kQueryInterval = 0.1;  // seconds
constexpr std::int32_t kBufferedFrames = 6;

std::string paneName(const PaneSpec& spec) { return "Pane " + std::to_string(spec.index + 1); }

}  // namespace

// The feed's part in the stream's callbacks. Frames arrive on the feed's queue, the
// news of the stream's end on a thread of the service's choosing.
class PaneFeed::Receiver : public StreamReceiver {
public:
    Receiver(Platform& platform, std::shared_ptr<Layer> layer, std::int64_t paneNumber)
        : platform_(platform), layer_(std::move(layer)), paneNumber_(paneNumber) {
        // Formatted once rather than at every frame; "frame pane" and the longest 64-bit number
        // take 30 characters, which fits the 32.
        std::snprintf(frameLine_, sizeof frameLine_, "frame pane%lld", static_cast<long long>(paneNumber_));
    }

    void frameArrived(const CapturedFrame& frame) override {
        // Idle, blank, suspended, started and stopped frames leave the layer as it is.
        if (!isCompleteFrame(frame) || !frame.pixels) return;
        auto surface = frame.pixels->surface();
        if (!surface) return;
        {
            // Commits the new contents without painting at once, unlike the marker change in
            // Compositor::frame.
            LayerTransaction transaction(platform_.windows(), LayerTransaction::Flush::No);
            layer_->setContents(std::move(surface));
        }
        // Held until the next shown frame replaces it: the layer shows its surface.
        current_ = frame.pixels;
        if (Trace::enabled()) Trace::log(frameLine_);
    }

    void streamEnded(const Error& error) override {
        log(platform_.app().console(), LogLevel::Warning,
            "capture of pane " + std::to_string(paneNumber_) + " stopped: " + error.text);
    }

private:
    Platform& platform_;
    std::shared_ptr<Layer> layer_;
    std::int64_t paneNumber_;
    char frameLine_[32];
    std::shared_ptr<FramePixels> current_;  // touched only on the feed's queue
};

PaneFeed::PaneFeed(Platform& platform, std::shared_ptr<Layer> layer, const VirtualPane& pane)
    : platform_(platform),
      displayId_(pane.displayId()),
      spec_(pane.spec()),
      queue_(std::make_shared<SerialQueue>(kQueueLabel)),
      receiver_(std::make_shared<Receiver>(platform, std::move(layer), pane.spec().index + 1)) {}

PaneFeed::~PaneFeed() { stop(); }

Result<StreamSettings> PaneFeed::settings(const PaneSpec& spec, double fps, bool showsCursor) {
    if (!std::isfinite(fps) || fps <= 0) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "%g", fps);
        return Error(paneName(spec) + " cannot be captured at " + rate + " frames per second");
    }
    // std::round rounds halves away from zero.
    const double rounded = std::round(fps);
    // 2^31 - 1 is exact in a double, so the comparison below is exact too.
    const double maxRate = std::numeric_limits<std::int32_t>::max();

    StreamSettings settings;
    const std::int64_t scale = spec.hiDPI ? 2 : 1;
    settings.pixelWidth = scale * spec.pointWidth;
    settings.pixelHeight = scale * spec.pointHeight;
    // Bounded before the cast, since converting a double outside the integer's range is undefined.
    // 59.94 gives 60; 0.3 rounds to 0 and is held at 1.
    settings.framesPerSecond = static_cast<std::int32_t>(rounded < 1         ? 1
                                                         : rounded > maxRate ? maxRate
                                                                             : rounded);
    settings.bufferedFrames = kBufferedFrames;
    settings.showsCursor = showsCursor;
    return settings;
}

// The coroutine uses the feed after every wait, so the feed must outlive it; Compositor::show
// holds its own copies of the feed pointers while it waits.
QCoro::Task<Status> PaneFeed::start(double fps) {
    CaptureService& capture = platform_.capture();
    const Result<StreamSettings> settings = PaneFeed::settings(spec_, fps, capture.canEmbedCursor());
    if (!settings) co_return settings.error();
    for (int attempt = 0;; ++attempt) {
        auto content = co_await completionOf<Result<CapturableContent>>(
            [&capture](auto done) { capture.capturableContent(ContentQuery{}, std::move(done)); });
        if (stopped_) co_return Status();
        if (!content) co_return content.error();

        for (const CapturableDisplay& display : content->displays) {
            if (display.displayId != displayId_) continue;
            auto created = capture.createStream(CaptureSource{CaptureSource::Display{display.displayId, {}}},
                                                *settings, receiver_, queue_);
            if (!created) co_return created.error();
            auto stream = std::move(*created);
            const Status started =
                co_await completionOf<Status>([&stream](auto done) { stream->start(std::move(done)); });
            if (stopped_) {
                // Stopped while the capture was starting: the stream must not run on.
                if (started) stopInBackground(std::move(stream));
                co_return Status();
            }
            if (!started) co_return started;
            // Stored only once the start has succeeded, so isStreaming() stays false until then
            // and a stop during the wait finds nothing here to stop.
            stream_ = std::move(stream);
            co_return Status();
        }

        co_await sleepFor(platform_.app().mainLoop(), kQueryInterval);
        if (stopped_) co_return Status();
        // Attempts run from 0 to 39, so the last one also waits its interval before the error is
        // returned.
        if (attempt == kContentQueries - 1)
            co_return Error(paneName(spec_) + platform_.texts().notCapturableSuffix);
    }
}

// Safe to repeat, as the destructor does after an explicit stop: the second call finds no stream.
// The flag is set first and never cleared, which is what ends a start still waiting.
void PaneFeed::stop() {
    stopped_ = true;
    auto stream = std::move(stream_);
    stream_.reset();
    if (stream) stopInBackground(std::move(stream));
}

void PaneFeed::stopInBackground(std::shared_ptr<CaptureStream> stream) {
    // Nobody waits for the stop, and its result is ignored; the completion keeps the
    // stream until it is done.
    CaptureStream& target = *stream;
    // Called through the reference because the capture moves the pointer out of `stream`, which
    // may then be null before the call is made.
    target.stop([stream = std::move(stream)](Status) {});
}

}  // namespace vistrel
