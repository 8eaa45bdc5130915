#include "compositor/physical_probe.h"

#include <cstdio>
#include <variant>

#include "compositor/frame_status.h"
#include "core/async.h"
#include "core/trace.h"

namespace vistrel {

namespace {

constexpr double kProbeSide = 8;  // points and pixels
constexpr std::int32_t kProbeRate = 240;
constexpr std::int32_t kProbeBufferedFrames = 8;

}  // namespace

// Frames arrive on the probe's queue.
class PhysicalProbe::Receiver : public StreamReceiver {
public:
    void frameArrived(const CapturedFrame& frame) override {
        if (!isCompleteFrame(frame) || !frame.pixels) return;
        unsigned value = 0;
        // Row 4, byte 1 of pixel 4: the green of the middle pixel.
        const bool read =
            frame.pixels->readPixels([&value](const std::uint8_t* rows, std::size_t bytesPerRow) {
                value = rows[bytesPerRow * 4 + 17];
            });
        if (!read) return;
        char line[16];
        std::snprintf(line, sizeof line, "phys %u", value);
        Trace::log(line);
    }
    void streamEnded(const Error&) override {}
};

PhysicalProbe::PhysicalProbe(Platform& platform)
    : platform_(platform),
      queue_(std::make_shared<SerialQueue>(kQueueLabel)),
      receiver_(std::make_shared<Receiver>()) {}

PhysicalProbe::~PhysicalProbe() {
    if (!stream_) return;
    CaptureStream& target = *stream_;
    target.stop([stream = std::move(stream_)](Status) {});
}

QCoro::Task<void> PhysicalProbe::start(DisplayId display) {
    // One start at a time: a second caller leaves the stream to the first.
    if (tried_ || starting_) co_return;
    starting_ = true;
    CaptureService& capture = platform_.capture();
    auto content = co_await completionOf<Result<CapturableContent>>(
        [&capture](auto done) { capture.capturableContent(ContentQuery{}, std::move(done)); });
    const CapturableDisplay* found = nullptr;
    if (content) {
        for (const CapturableDisplay& candidate : content->displays) {
            if (candidate.displayId == display) {
                found = &candidate;
                break;
            }
        }
    }
    if (!found) {
        starting_ = false;
        co_return;
    }

    StreamSettings settings;
    settings.pixelWidth = static_cast<std::int64_t>(kProbeSide);
    settings.pixelHeight = static_cast<std::int64_t>(kProbeSide);
    settings.framesPerSecond = kProbeRate;
    settings.bufferedFrames = kProbeBufferedFrames;
    const CaptureSource source{CaptureSource::Display{found->displayId, Rect(0, 0, kProbeSide, kProbeSide)}};
    auto created = capture.createStream(source, settings, receiver_, queue_);
    // Failures to make or to start the stream are ignored; the probe counts as started
    // all the same, so it is not tried again.
    std::shared_ptr<CaptureStream> stream;
    if (created.has_value()) stream = std::move(*created);
    if (stream) {
        (void)co_await completionOf<Status>([&stream](auto done) { stream->start(std::move(done)); });
        stream_ = std::move(stream);
    }
    tried_ = true;
    starting_ = false;
}

}  // namespace vistrel
