/*
 * Plays a screen capture backend from memory. Starts, stops, content queries and image requests
 * settle their outcome during the call, from scripted errors and results, and then post the
 * completion to the main loop, so a caller never hears back before its call returns unless that
 * loop runs on another thread. Frames take another path: a stream posts them to its receiver's
 * serial queue. The service keeps its streams weakly, while each stream refers back to the service
 * by plain reference, so the service must outlive them. Failures have to be scripted before the
 * call they are to affect.
 */
#include "platform/sim/sim_capture_service.h"

#include <algorithm>
#include <utility>

namespace vistrel {

namespace {

// Atomic because surfaces share no lock. The counter is raised before it is read, so the first
// surface gets 1.
std::atomic<std::uint64_t> surfaceSerials{0};

CapturedFrame frameOf(std::optional<FrameStatus> status, std::shared_ptr<SimFramePixels> pixels) {
    return CapturedFrame{status, std::move(pixels)};
}

}  // namespace

SimSurface::SimSurface(std::int64_t width, std::int64_t height)
    : width_(width), height_(height), serial_(++surfaceSerials) {}

// Members are initialised in the order the class declares them, so bytesPerRow_ must stay declared
// before pixels_, whose size is computed from it. Rows have no padding: an 8 x 8 picture has 32
// bytes a row and 256 in all, zeroed at first, which is transparent black.
SimFramePixels::SimFramePixels(std::int64_t width, std::int64_t height, bool withSurface, bool readable)
    : width_(width),
      height_(height),
      bytesPerRow_(static_cast<std::size_t>(width) * 4),
      surface_(withSurface ? std::make_shared<SimSurface>(width, height) : nullptr),
      pixels_(bytesPerRow_ * static_cast<std::size_t>(height)),
      readable_(readable) {}

// The rows are lent, not copied: `read` runs before this returns, and not at all when the answer
// is false.
bool SimFramePixels::readPixels(
    const std::function<void(const std::uint8_t* rows, std::size_t bytesPerRow)>& read) {
    if (!readable_) return false;
    read(pixels_.data(), bytesPerRow_);
    return true;
}

void SimFramePixels::setPixel(std::int64_t x, std::int64_t y, std::uint8_t blue, std::uint8_t green,
                              std::uint8_t red, std::uint8_t alpha) {
    // Points outside the picture are dropped silently, which keeps the offset below inside the
    // buffer.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // In a picture 8 pixels wide, pixel (3, 2) starts at byte 2 * 32 + 3 * 4 = 76.
    std::uint8_t* pixel =
        pixels_.data() + static_cast<std::size_t>(y) * bytesPerRow_ + static_cast<std::size_t>(x) * 4;
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
    pixel[3] = alpha;
}

void SimFramePixels::fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha) {
    for (std::int64_t y = 0; y < height_; ++y)
        for (std::int64_t x = 0; x < width_; ++x) setPixel(x, y, blue, green, red, alpha);
}

CapturedFrame SimFrame::complete(std::int64_t width, std::int64_t height) {
    return frameOf(FrameStatus::Complete, std::make_shared<SimFramePixels>(width, height));
}

CapturedFrame SimFrame::withStatus(FrameStatus status) {
    return frameOf(status, std::make_shared<SimFramePixels>(8, 8));
}

CapturedFrame SimFrame::withoutStatus() {
    return frameOf(std::nullopt, std::make_shared<SimFramePixels>(8, 8));
}

CapturedFrame SimFrame::withoutPixels() { return frameOf(FrameStatus::Complete, nullptr); }

CapturedFrame SimFrame::withoutSurface() {
    return frameOf(FrameStatus::Complete, std::make_shared<SimFramePixels>(8, 8, false, true));
}

CapturedFrame SimFrame::unreadable() {
    return frameOf(FrameStatus::Complete, std::make_shared<SimFramePixels>(8, 8, true, false));
}

// Null when the frame has no pixels or when its pixels are of another kind.
std::shared_ptr<SimFramePixels> SimFrame::pixels(const CapturedFrame& frame) {
    return std::dynamic_pointer_cast<SimFramePixels>(frame.pixels);
}

SimCaptureStream::SimCaptureStream(SimCaptureService& service, CaptureSource source, StreamSettings settings,
                                   std::weak_ptr<StreamReceiver> receiver, std::weak_ptr<SerialQueue> queue)
    : service_(service),
      source_(std::move(source)),
      settings_(settings),
      receiver_(std::move(receiver)),
      queue_(std::move(queue)) {}

DisplayId SimCaptureStream::display() const {
    const auto* display = std::get_if<CaptureSource::Display>(&source_.content);
    return display ? display->display : 0;
}

void SimCaptureStream::start(std::function<void(Status)> completion) {
    // This check and the one for the source lock the service's mutex and let it go before the
    // stream's own is taken, so the two are not held together here.
    auto error = service_.failureFor(&SimCaptureService::startFailure_, *this);
    // A stream of nothing on the screen would never show a frame: its start fails.
    if (!error && !service_.shows(source_))
        error = Error("The desktop shows no such display or window.", Error::Kind::Refused);
    bool begins = false;
    {
        std::lock_guard guard(mutex_);
        ++starts_;
        // Starting a stream that already captures succeeds and is counted, but sends no second
        // first frame. A failed start is counted too and leaves capturing_ as it was.
        begins = !error && !capturing_;
        if (!error) capturing_ = true;
    }
    // Like a real desktop's, a stream that begins sends the picture it shows at once,
    // without waiting for it to change.
    service_.loop_.post(
        [completion = std::move(completion), error = std::move(error), begins, stream = weak_from_this()] {
            // The completion runs before the frame is queued, so the caller learns of the start
            // first. It may also stop or release the stream, which is why the stream is locked and
            // its state read only afterwards.
            completion(error ? Status(*error) : Status());
            const auto self = stream.lock();
            if (begins && self && self->isCapturing()) self->deliver(self->firstFrame());
        });
}

bool SimCaptureService::shows(const CaptureSource& source) {
    if (const auto* display = std::get_if<CaptureSource::Display>(&source.content))
        return display_.isOnline(display->display);
    // A source that is not a display has to be a window, or std::get throws.
    const auto window = std::get<CaptureSource::Window>(source.content).window;
    std::lock_guard guard(mutex_);
    // Being listed is enough: the onScreen and desktop flags matter to content queries only.
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const SimCaptureWindow& w) { return w.window.windowId == window; });
}

// When either pixel dimension is missing, both are replaced by the source's size: settings of 640
// x 0 for a display region of 300 x 200 give a frame of 300 x 200.
CapturedFrame SimCaptureStream::firstFrame() {
    Size size{static_cast<double>(settings_.pixelWidth), static_cast<double>(settings_.pixelHeight)};
    if (size.width <= 0 || size.height <= 0) {
        if (const auto* display = std::get_if<CaptureSource::Display>(&source_.content)) {
            size = display->region ? display->region->size : service_.display_.bounds(display->display).size;
        } else {
            // A window taken off the list since the start leaves the size as the settings gave it.
            // If an id is listed twice, the later entry decides.
            const auto window = std::get<CaptureSource::Window>(source_.content).window;
            std::lock_guard guard(service_.mutex_);
            for (const SimCaptureWindow& w : service_.windows_)
                if (w.window.windowId == window) size = w.window.frame.size;
        }
    }
    // Fractions are cut off and each side is at least 1, so 100.9 x 0 becomes 100 x 1.
    return SimFrame::complete(std::max<std::int64_t>(1, static_cast<std::int64_t>(size.width)),
                              std::max<std::int64_t>(1, static_cast<std::int64_t>(size.height)));
}

void SimCaptureStream::stop(std::function<void(Status)> completion) {
    auto error = service_.failureFor(&SimCaptureService::stopFailure_, *this);
    {
        std::lock_guard guard(mutex_);
        ++stops_;
        // A stop that fails leaves the stream capturing, though it is counted. Stopping a stream
        // that is not capturing succeeds.
        if (!error) capturing_ = false;
    }
    service_.loop_.post([completion = std::move(completion), error = std::move(error)] {
        completion(error ? Status(*error) : Status());
    });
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

bool SimCaptureStream::deliver(CapturedFrame frame) {
    const auto queue = queue_.lock();
    // True means queued, not received: the receiver can still go away before the queue reaches the
    // frame.
    if (!queue || receiver_.expired()) return false;
    // Only weak references travel to the queue: whichever side lets go last, the stream
    // and the receiver are never kept alive by a delivery.
    queue->post([receiver = receiver_, frame = std::move(frame)] {
        // The frame is dropped if the receiver is gone by now; otherwise `target` keeps it alive
        // until frameArrived returns.
        if (const auto target = receiver.lock()) target->frameArrived(frame);
    });
    return true;
}

void SimCaptureStream::waitForDeliveries() {
    if (const auto queue = queue_.lock()) queue->drain();
}

bool SimCaptureStream::deliverAndWait(CapturedFrame frame) {
    const bool queued = deliver(std::move(frame));
    // Waits even when this frame was not queued, so earlier deliveries have run in either case
    // while the queue exists.
    waitForDeliveries();
    return queued;
}

// The state changes before the receiver is told, so a receiver that asks isCapturing gets false,
// and the lock is released first so that it may ask. The call bypasses the queue and can overtake
// frames still waiting there. It does not count as a stop call.
bool SimCaptureStream::stopWithError(Error error) {
    {
        std::lock_guard guard(mutex_);
        capturing_ = false;
    }
    const auto receiver = receiver_.lock();
    if (!receiver) return false;
    receiver->streamEnded(error);
    return true;
}

SimCaptureService::SimCaptureService(SimDisplayServices& display, SimMainLoop& loop)
    : display_(display), loop_(loop) {}

void SimCaptureService::capturableContent(const ContentQuery& query,
                                          std::function<void(Result<CapturableContent>)> completion) {
    Result<CapturableContent> result;
    {
        std::lock_guard guard(mutex_);
        // Recorded before the outcome is chosen, so failed queries are listed too.
        queries_.push_back(query);
        if (contentError_) {
            result = *contentError_;
        } else {
            CapturableContent content;
            for (const SimCaptureWindow& window : windows_) {
                // Each flag is tested by itself: a desktop window that is also off screen is
                // listed only when the query asks for both kinds.
                if (!query.desktopWindows && window.desktop) continue;
                if (!query.offScreenWindows && !window.onScreen) continue;
                content.windows.push_back(window.window);
            }
            result = std::move(content);
        }
    }
    // A failed query does not count as a look at the displays.
    if (result) result->displays = display_.captureContentQuery();
    // The result is fixed by now; windows added before the loop runs the completion do not appear
    // in it.
    loop_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

Result<std::shared_ptr<CaptureStream>> SimCaptureService::createStream(const CaptureSource& source,
                                                                       const StreamSettings& settings,
                                                                       std::weak_ptr<StreamReceiver> receiver,
                                                                       std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(mutex_);
    // A refused creation is neither counted nor listed.
    if (createError_) return *createError_;
    // The stream takes the queue weakly as well, so the caller has to keep both queue and receiver
    // alive for frames to arrive.
    auto stream = std::make_shared<SimCaptureStream>(*this, source, settings, std::move(receiver), queue);
    ++created_;
    // Drops the entries of destroyed streams so that the list does not grow with each creation;
    // the order of the rest is kept. created_ still counts the dropped ones.
    streams_.erase(
        std::remove_if(streams_.begin(), streams_.end(), [](const auto& s) { return s.expired(); }),
        streams_.end());
    streams_.push_back(stream);
    return std::shared_ptr<CaptureStream>(std::move(stream));
}

void SimCaptureService::captureImage(const CaptureSource& source, const ImageSettings& settings,
                                     std::function<void(Result<std::shared_ptr<Bitmap>>)> completion) {
    ImageMaker make;
    {
        std::lock_guard guard(mutex_);
        imageRequests_.push_back({source, settings});
        // Copied out so that the maker runs without the lock and may call this service itself.
        make = image_;
    }
    Result<std::shared_ptr<Bitmap>> result;
    if (make) {
        result = make(source, settings);
    } else {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = settings.pixelWidth;
        bitmap->height = settings.pixelHeight;
        // Four bytes a pixel, all 255, are opaque white: 10 x 5 takes 200 bytes.
        bitmap->rgba.assign(static_cast<std::size_t>(bitmap->width * bitmap->height * 4), 255);
        result = std::move(bitmap);
    }
    loop_.post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

bool SimCaptureService::canEmbedCursor() {
    std::lock_guard guard(mutex_);
    return canEmbedCursor_;
}

void SimCaptureService::setCanEmbedCursor(bool can) {
    std::lock_guard guard(mutex_);
    canEmbedCursor_ = can;
}

void SimCaptureService::failCreateStream(std::optional<Error> error) {
    std::lock_guard guard(mutex_);
    createError_ = std::move(error);
}

void SimCaptureService::addWindow(SimCaptureWindow window) {
    std::lock_guard guard(mutex_);
    windows_.push_back(std::move(window));
}

void SimCaptureService::clearWindows() {
    std::lock_guard guard(mutex_);
    windows_.clear();
}

void SimCaptureService::failContentQueries(std::optional<Error> error) {
    std::lock_guard guard(mutex_);
    contentError_ = std::move(error);
}

std::vector<ContentQuery> SimCaptureService::contentQueries() {
    std::lock_guard guard(mutex_);
    return queries_;
}

// Replaces the earlier start rule as a whole; without an error, starts no longer fail by rule,
// whatever `which` holds.
void SimCaptureService::failStartCapture(std::optional<Error> error, StreamRule which) {
    std::lock_guard guard(mutex_);
    startFailure_ = {std::move(error), std::move(which)};
}

void SimCaptureService::failStopCapture(std::optional<Error> error, StreamRule which) {
    std::lock_guard guard(mutex_);
    stopFailure_ = {std::move(error), std::move(which)};
}

// The member pointer selects the start or the stop rule. The rule is copied under the lock and run
// after it, since `which` may call methods such as streams() that take the same non-recursive
// mutex.
std::optional<Error> SimCaptureService::failureFor(Failure SimCaptureService::*rule,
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

// The result owns its streams: holding on to it keeps alive a stream that the code under test has
// already let go.
std::vector<std::shared_ptr<SimCaptureStream>> SimCaptureService::streams() {
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<SimCaptureStream>> live;
    for (const auto& weak : streams_)
        if (auto stream = weak.lock()) live.push_back(std::move(stream));
    return live;
}

std::vector<std::shared_ptr<SimCaptureStream>> SimCaptureService::streams(DisplayId display) {
    // The other overload does the locking, so the mutex must not be held here. Window streams
    // report display 0, so asking for 0 returns them.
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

void SimCaptureService::setImageResult(Result<std::shared_ptr<Bitmap>> result) {
    std::lock_guard guard(mutex_);
    // Every request gets a copy of this one result, so successful answers share the same bitmap.
    image_ = [result](const CaptureSource&, const ImageSettings&) { return result; };
}

// An empty maker brings back the default white bitmap.
void SimCaptureService::setImageResult(ImageMaker make) {
    std::lock_guard guard(mutex_);
    image_ = std::move(make);
}

std::vector<SimImageRequest> SimCaptureService::imageRequests() {
    std::lock_guard guard(mutex_);
    return imageRequests_;
}

}  // namespace vistrel
