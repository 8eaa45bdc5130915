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
constexpr std::int32_t kProbeQueueDepth = 8;

}  // namespace

// Frames arrive on the probe's queue; the output type is not examined.
class PhysicalProbe::Receiver : public StreamOutput {
public:
    void didOutputSample(CaptureStream&, const std::shared_ptr<SampleBuffer>& sample,
                         StreamOutputType) override {
        if (!sample || !isCompleteFrame(*sample)) return;
        auto pixels = sample->imageBuffer();
        if (!pixels) return;
        pixels->lockReadOnly();
        const std::uint8_t* base = pixels->baseAddress();
        if (!base) {
            pixels->unlockReadOnly();
            return;
        }
        // Row 4, byte 1 of pixel 4: the green of the middle pixel in BGRA order.
        const unsigned value = base[pixels->bytesPerRow() * 4 + 17];
        pixels->unlockReadOnly();
        char line[16];
        std::snprintf(line, sizeof line, "phys %u", value);
        Trace::log(line);
    }
};

PhysicalProbe::PhysicalProbe(Platform& platform)
    : platform_(platform),
      queue_(std::make_shared<SerialQueue>(kQueueLabel)),
      receiver_(std::make_shared<Receiver>()) {}

PhysicalProbe::~PhysicalProbe() {
    if (!stream_) return;
    CaptureStream& target = *stream_;
    target.stopCapture([stream = std::move(stream_)](std::optional<CaptureError>) {});
}

QCoro::Task<void> PhysicalProbe::start(DisplayId display) {
    // One start at a time: a second caller leaves the stream to the first.
    if (stream_ || starting_) co_return;
    starting_ = true;
    CaptureService& capture = platform_.capture();
    auto content = co_await completionOf<CaptureResult<ShareableContent>>(
        [&capture](auto done) { capture.shareableContent(false, false, std::move(done)); });
    const auto* shareable = std::get_if<ShareableContent>(&content);
    const CapturableDisplay* found = nullptr;
    if (shareable) {
        for (const CapturableDisplay& candidate : shareable->displays) {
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

    StreamConfiguration config;
    config.sourceRect = Rect(0, 0, kProbeSide, kProbeSide);
    config.width = static_cast<std::uint32_t>(kProbeSide);
    config.height = static_cast<std::uint32_t>(kProbeSide);
    config.pixelFormat = kPixelFormatBGRA;
    config.minimumFrameInterval = TimeValue{1, kProbeRate};
    config.showsCursor = false;
    config.queueDepth = kProbeQueueDepth;
    ContentFilter filter{ContentFilter::Display{found->displayId, {}}};
    auto stream = capture.createStream(filter, config, std::weak_ptr<StreamDelegate>());
    // Failures to add the output or to start are ignored; the stream is kept all the
    // same, so the probe is not tried again.
    (void)stream->addOutput(receiver_, StreamOutputType::Screen, queue_);
    (void)co_await completionOf<std::optional<CaptureError>>(
        [&stream](auto done) { stream->startCapture(std::move(done)); });
    stream_ = std::move(stream);
    starting_ = false;
}

}  // namespace vistrel
