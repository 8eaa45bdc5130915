#include "platform/sim/sim_capture_service.h"

#include <algorithm>
#include <utility>

namespace vistrel {

namespace {

std::atomic<std::uint64_t> surfaceSerials{0};

std::vector<FrameAttachment> statusAttachment(std::optional<std::int64_t> status) {
    FrameAttachment attachment;
    attachment.status = FrameAttachment::Status{status};
    return {attachment};
}

}  // namespace

SimSurface::SimSurface(std::int64_t width, std::int64_t height)
    : width_(width), height_(height), serial_(++surfaceSerials) {}

SimPixelBuffer::SimPixelBuffer(std::int64_t width, std::int64_t height, bool withSurface,
                               bool withBaseAddress)
    : width_(width),
      height_(height),
      bytesPerRow_(static_cast<std::size_t>(width) * 4),
      surface_(withSurface ? std::make_shared<SimSurface>(width, height) : nullptr),
      pixels_(bytesPerRow_ * static_cast<std::size_t>(height)),
      hasBaseAddress_(withBaseAddress) {}

void SimPixelBuffer::lockReadOnly() { ++locks_; }

const std::uint8_t* SimPixelBuffer::baseAddress() {
    if (!hasBaseAddress_ || locks_.load() <= unlocks_.load()) return nullptr;
    return pixels_.data();
}

void SimPixelBuffer::unlockReadOnly() { ++unlocks_; }

void SimPixelBuffer::setPixel(std::int64_t x, std::int64_t y, std::uint8_t blue, std::uint8_t green,
                              std::uint8_t red, std::uint8_t alpha) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t* pixel =
        pixels_.data() + static_cast<std::size_t>(y) * bytesPerRow_ + static_cast<std::size_t>(x) * 4;
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
    pixel[3] = alpha;
}

void SimPixelBuffer::fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha) {
    for (std::int64_t y = 0; y < height_; ++y)
        for (std::int64_t x = 0; x < width_; ++x) setPixel(x, y, blue, green, red, alpha);
}

SimSampleBuffer::SimSampleBuffer(bool valid, std::optional<std::vector<FrameAttachment>> attachments,
                                 std::shared_ptr<SimPixelBuffer> pixels)
    : valid_(valid), attachments_(std::move(attachments)), pixels_(std::move(pixels)) {}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withStatus(std::int64_t status, std::int64_t width,
                                                             std::int64_t height) {
    return std::make_shared<SimSampleBuffer>(true, statusAttachment(status),
                                             std::make_shared<SimPixelBuffer>(width, height));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::complete(std::int64_t width, std::int64_t height) {
    return withStatus(static_cast<std::int64_t>(FrameStatus::Complete), width, height);
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withStatus(FrameStatus status) {
    return withStatus(static_cast<std::int64_t>(status));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withNonIntegerStatus() {
    return std::make_shared<SimSampleBuffer>(true, statusAttachment(std::nullopt),
                                             std::make_shared<SimPixelBuffer>(8, 8));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withoutStatusEntry() {
    return std::make_shared<SimSampleBuffer>(true, std::vector<FrameAttachment>(1),
                                             std::make_shared<SimPixelBuffer>(8, 8));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withEmptyAttachments() {
    return std::make_shared<SimSampleBuffer>(true, std::vector<FrameAttachment>(),
                                             std::make_shared<SimPixelBuffer>(8, 8));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withoutAttachments() {
    return std::make_shared<SimSampleBuffer>(true, std::nullopt, std::make_shared<SimPixelBuffer>(8, 8));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::invalid() {
    return std::make_shared<SimSampleBuffer>(false, statusAttachment(0),
                                             std::make_shared<SimPixelBuffer>(8, 8));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withoutPixelBuffer() {
    return std::make_shared<SimSampleBuffer>(true, statusAttachment(0), nullptr);
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withoutSurface() {
    return std::make_shared<SimSampleBuffer>(true, statusAttachment(0),
                                             std::make_shared<SimPixelBuffer>(8, 8, false, true));
}

std::shared_ptr<SimSampleBuffer> SimSampleBuffer::withoutBaseAddress() {
    return std::make_shared<SimSampleBuffer>(true, statusAttachment(0),
                                             std::make_shared<SimPixelBuffer>(8, 8, true, false));
}

SimCaptureStream::SimCaptureStream(SimCaptureService& service, ContentFilter filter,
                                   StreamConfiguration configuration, std::weak_ptr<StreamDelegate> delegate)
    : service_(service),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      delegate_(std::move(delegate)) {}

DisplayId SimCaptureStream::display() const {
    const auto* display = std::get_if<ContentFilter::Display>(&filter_.content);
    return display ? display->display : 0;
}

std::optional<CaptureError> SimCaptureStream::addOutput(std::weak_ptr<StreamOutput> output,
                                                        StreamOutputType type,
                                                        std::shared_ptr<SerialQueue> queue) {
    if (auto error = service_.failureFor(&SimCaptureService::addOutputFailure_, *this)) return error;
    std::lock_guard guard(mutex_);
    outputs_.push_back({std::move(output), type, queue});
    return std::nullopt;
}

void SimCaptureStream::startCapture(std::function<void(std::optional<CaptureError>)> completion) {
    auto error = service_.failureFor(&SimCaptureService::startFailure_, *this);
    {
        std::lock_guard guard(mutex_);
        ++starts_;
        if (!error) capturing_ = true;
    }
    service_.loop_.post(
        [completion = std::move(completion), error = std::move(error)] { completion(error); });
}

void SimCaptureStream::stopCapture(std::function<void(std::optional<CaptureError>)> completion) {
    auto error = service_.failureFor(&SimCaptureService::stopFailure_, *this);
    {
        std::lock_guard guard(mutex_);
        ++stops_;
        if (!error) capturing_ = false;
    }
    service_.loop_.post(
        [completion = std::move(completion), error = std::move(error)] { completion(error); });
}

std::size_t SimCaptureStream::outputCount() {
    std::lock_guard guard(mutex_);
    return outputs_.size();
}

bool SimCaptureStream::isCapturing() {
    std::lock_guard guard(mutex_);
    return capturing_;
}

int SimCaptureStream::startCalls() {
    std::lock_guard guard(mutex_);
    return starts_;
}

int SimCaptureStream::stopCalls() {
    std::lock_guard guard(mutex_);
    return stops_;
}

int SimCaptureStream::deliver(std::shared_ptr<SampleBuffer> sample, StreamOutputType type) {
    std::vector<Output> outputs;
    {
        std::lock_guard guard(mutex_);
        outputs = outputs_;
    }
    int queued = 0;
    const std::weak_ptr<SimCaptureStream> self = weak_from_this();
    for (const Output& output : outputs) {
        if (output.type != type || output.output.expired()) continue;
        const auto queue = output.queue.lock();
        if (!queue) continue;
        // Only weak references travel to the queue: whichever side lets go last, the
        // stream and the output are never kept alive by a delivery.
        queue->async([self, receiver = output.output, sample, type] {
            const auto stream = self.lock();
            const auto target = receiver.lock();
            if (stream && target) target->didOutputSample(*stream, sample, type);
        });
        ++queued;
    }
    return queued;
}

void SimCaptureStream::waitForDeliveries() {
    std::vector<Output> outputs;
    {
        std::lock_guard guard(mutex_);
        outputs = outputs_;
    }
    for (const Output& output : outputs)
        if (const auto queue = output.queue.lock()) queue->drain();
}

int SimCaptureStream::deliverAndWait(std::shared_ptr<SampleBuffer> sample, StreamOutputType type) {
    const int queued = deliver(std::move(sample), type);
    waitForDeliveries();
    return queued;
}

bool SimCaptureStream::stopWithError(CaptureError error) {
    {
        std::lock_guard guard(mutex_);
        capturing_ = false;
    }
    const auto delegate = delegate_.lock();
    if (!delegate) return false;
    delegate->didStopWithError(*this, error);
    return true;
}

SimCaptureService::SimCaptureService(SimDisplayServices& display, SimMainLoop& loop)
    : display_(display), loop_(loop) {}

void SimCaptureService::shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                         std::function<void(CaptureResult<ShareableContent>)> completion) {
    CaptureResult<ShareableContent> result;
    {
        std::lock_guard guard(mutex_);
        queries_.push_back({excludingDesktopWindows, onScreenWindowsOnly});
        if (contentError_) {
            result = *contentError_;
        } else {
            ShareableContent content;
            for (const SimCaptureWindow& window : windows_) {
                if (excludingDesktopWindows && window.desktop) continue;
                if (onScreenWindowsOnly && !window.onScreen) continue;
                content.windows.push_back(window.window);
            }
            result = std::move(content);
        }
    }
    // A failed query does not count as a look at the displays.
    if (auto* content = std::get_if<ShareableContent>(&result))
        content->displays = display_.captureContentQuery();
    loop_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

std::shared_ptr<CaptureStream> SimCaptureService::createStream(const ContentFilter& filter,
                                                               const StreamConfiguration& configuration,
                                                               std::weak_ptr<StreamDelegate> delegate) {
    auto stream = std::make_shared<SimCaptureStream>(*this, filter, configuration, std::move(delegate));
    std::lock_guard guard(mutex_);
    ++created_;
    streams_.erase(
        std::remove_if(streams_.begin(), streams_.end(), [](const auto& s) { return s.expired(); }),
        streams_.end());
    streams_.push_back(stream);
    return stream;
}

void SimCaptureService::captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                                     std::function<void(CaptureResult<std::shared_ptr<Bitmap>>)> completion) {
    std::function<CaptureResult<std::shared_ptr<Bitmap>>(const ContentFilter&, const StreamConfiguration&)>
        make;
    {
        std::lock_guard guard(mutex_);
        imageRequests_.push_back({filter, configuration});
        make = image_;
    }
    CaptureResult<std::shared_ptr<Bitmap>> result;
    if (make) {
        result = make(filter, configuration);
    } else {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = configuration.width;
        bitmap->height = configuration.height;
        bitmap->rgba.assign(static_cast<std::size_t>(bitmap->width * bitmap->height * 4), 255);
        result = std::move(bitmap);
    }
    loop_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

void SimCaptureService::addWindow(SimCaptureWindow window) {
    std::lock_guard guard(mutex_);
    windows_.push_back(std::move(window));
}

void SimCaptureService::clearWindows() {
    std::lock_guard guard(mutex_);
    windows_.clear();
}

void SimCaptureService::failContentQueries(std::optional<CaptureError> error) {
    std::lock_guard guard(mutex_);
    contentError_ = std::move(error);
}

std::vector<SimContentQuery> SimCaptureService::contentQueries() {
    std::lock_guard guard(mutex_);
    return queries_;
}

void SimCaptureService::failAddOutput(std::optional<CaptureError> error, StreamRule which) {
    std::lock_guard guard(mutex_);
    addOutputFailure_ = {std::move(error), std::move(which)};
}

void SimCaptureService::failStartCapture(std::optional<CaptureError> error, StreamRule which) {
    std::lock_guard guard(mutex_);
    startFailure_ = {std::move(error), std::move(which)};
}

void SimCaptureService::failStopCapture(std::optional<CaptureError> error, StreamRule which) {
    std::lock_guard guard(mutex_);
    stopFailure_ = {std::move(error), std::move(which)};
}

std::optional<CaptureError> SimCaptureService::failureFor(Failure SimCaptureService::*rule,
                                                          const SimCaptureStream& stream) {
    Failure failure;
    {
        std::lock_guard guard(mutex_);
        failure = this->*rule;
    }
    if (!failure.error) return std::nullopt;
    if (failure.which && !failure.which(stream)) return std::nullopt;
    return failure.error;
}

std::vector<std::shared_ptr<SimCaptureStream>> SimCaptureService::streams() {
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<SimCaptureStream>> live;
    for (const auto& weak : streams_)
        if (auto stream = weak.lock()) live.push_back(std::move(stream));
    return live;
}

std::vector<std::shared_ptr<SimCaptureStream>> SimCaptureService::streams(DisplayId display) {
    auto all = streams();
    all.erase(
        std::remove_if(all.begin(), all.end(), [display](const auto& s) { return s->display() != display; }),
        all.end());
    return all;
}

int SimCaptureService::streamsCreated() {
    std::lock_guard guard(mutex_);
    return created_;
}

void SimCaptureService::setImageResult(CaptureResult<std::shared_ptr<Bitmap>> result) {
    std::lock_guard guard(mutex_);
    image_ = [result](const ContentFilter&, const StreamConfiguration&) { return result; };
}

void SimCaptureService::setImageResult(
    std::function<CaptureResult<std::shared_ptr<Bitmap>>(const ContentFilter&, const StreamConfiguration&)>
        make) {
    std::lock_guard guard(mutex_);
    image_ = std::move(make);
}

std::vector<SimImageRequest> SimCaptureService::imageRequests() {
    std::lock_guard guard(mutex_);
    return imageRequests_;
}

}  // namespace vistrel
