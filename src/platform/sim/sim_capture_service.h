#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/serial_queue.h"
#include "platform/capture_service.h"
#include "platform/sim/sim_display_services.h"

namespace vistrel {

// A frame's backing surface; `serial` tells surfaces apart.
class SimSurface : public Surface {
public:
    SimSurface(std::int64_t width, std::int64_t height);
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::uint64_t serial() const { return serial_; }

private:
    std::int64_t width_, height_;
    std::uint64_t serial_;
};

// BGRA pixels, 4 bytes a pixel, rows top first. The base address is readable only while
// the read lock is held (null otherwise, and always null for a buffer made without
// one); lock and unlock calls are counted so tests can see them balanced.
class SimPixelBuffer : public PixelBuffer {
public:
    SimPixelBuffer(std::int64_t width, std::int64_t height, bool withSurface = true,
                   bool withBaseAddress = true);

    std::shared_ptr<Surface> surface() override { return surface_; }
    void lockReadOnly() override;
    const std::uint8_t* baseAddress() override;
    std::size_t bytesPerRow() override { return bytesPerRow_; }
    void unlockReadOnly() override;

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    void setPixel(std::int64_t x, std::int64_t y, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                  std::uint8_t alpha);
    void fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha);
    const std::shared_ptr<SimSurface>& simSurface() const { return surface_; }
    int locks() const { return locks_.load(); }
    int unlocks() const { return unlocks_.load(); }

private:
    std::int64_t width_, height_;
    std::size_t bytesPerRow_;
    std::shared_ptr<SimSurface> surface_;
    std::vector<std::uint8_t> pixels_;
    bool hasBaseAddress_;
    std::atomic<int> locks_{0}, unlocks_{0};
};

// A sample as tests make them; every factory's frame is 8 x 8 unless sized.
class SimSampleBuffer : public SampleBuffer {
public:
    SimSampleBuffer(bool valid, std::optional<std::vector<FrameAttachment>> attachments,
                    std::shared_ptr<SimPixelBuffer> pixels);

    bool isValid() const override { return valid_; }
    std::optional<std::vector<FrameAttachment>> attachments() const override { return attachments_; }
    std::shared_ptr<PixelBuffer> imageBuffer() const override { return pixels_; }
    const std::shared_ptr<SimPixelBuffer>& pixels() const { return pixels_; }

    // A complete frame (status 0) with pixels and a surface.
    static std::shared_ptr<SimSampleBuffer> complete(std::int64_t width = 8, std::int64_t height = 8);
    // A frame whose status entry is the integer `status` (FrameStatus or any other value).
    static std::shared_ptr<SimSampleBuffer> withStatus(std::int64_t status, std::int64_t width = 8,
                                                       std::int64_t height = 8);
    static std::shared_ptr<SimSampleBuffer> withStatus(FrameStatus status);
    static std::shared_ptr<SimSampleBuffer> withNonIntegerStatus();
    static std::shared_ptr<SimSampleBuffer> withoutStatusEntry();
    static std::shared_ptr<SimSampleBuffer> withEmptyAttachments();
    static std::shared_ptr<SimSampleBuffer> withoutAttachments();
    // The following are complete by their status.
    static std::shared_ptr<SimSampleBuffer> invalid();
    static std::shared_ptr<SimSampleBuffer> withoutPixelBuffer();
    static std::shared_ptr<SimSampleBuffer> withoutSurface();
    static std::shared_ptr<SimSampleBuffer> withoutBaseAddress();

private:
    bool valid_;
    std::optional<std::vector<FrameAttachment>> attachments_;
    std::shared_ptr<SimPixelBuffer> pixels_;
};

class SimCaptureService;

// A stream as created by the code under test. It records its filter, configuration
// and outputs, and holds outputs, delegate and output queues weakly.
class SimCaptureStream : public CaptureStream, public std::enable_shared_from_this<SimCaptureStream> {
public:
    SimCaptureStream(SimCaptureService& service, ContentFilter filter, StreamConfiguration configuration,
                     std::weak_ptr<StreamDelegate> delegate);

    // --- the port ---
    std::optional<CaptureError> addOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                          std::shared_ptr<SerialQueue> queue) override;
    void startCapture(std::function<void(std::optional<CaptureError>)> completion) override;
    void stopCapture(std::function<void(std::optional<CaptureError>)> completion) override;

    // --- inspection ---
    const ContentFilter& filter() const { return filter_; }
    // The display of a display filter, 0 for a window filter.
    DisplayId display() const;
    const StreamConfiguration& configuration() const { return configuration_; }
    bool hasDelegate() const { return !delegate_.expired(); }
    std::size_t outputCount();
    bool isCapturing();
    int startCalls();
    int stopCalls();

    // --- scripting ---
    // Queues `sample` to every added output of `type` that still exists, each on its own
    // queue, in any state of the stream; returns how many deliveries were queued.
    int deliver(std::shared_ptr<SampleBuffer> sample, StreamOutputType type = StreamOutputType::Screen);
    // Waits until every delivery queued so far has run. Not from an output queue.
    void waitForDeliveries();
    // deliver, then waitForDeliveries.
    int deliverAndWait(std::shared_ptr<SampleBuffer> sample,
                       StreamOutputType type = StreamOutputType::Screen);
    // The stream ends by itself: the delegate, if it still exists, is told on this
    // thread. Returns whether it was told.
    bool stopWithError(CaptureError error);

private:
    struct Output {
        std::weak_ptr<StreamOutput> output;
        StreamOutputType type;
        std::weak_ptr<SerialQueue> queue;
    };

    SimCaptureService& service_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const std::weak_ptr<StreamDelegate> delegate_;
    std::mutex mutex_;
    std::vector<Output> outputs_;
    bool capturing_ = false;
    int starts_ = 0, stops_ = 0;
};

// A window in the capture content, with the flags the content query filters on.
struct SimCaptureWindow {
    CapturableWindow window;
    bool onScreen = true;
    bool desktop = false;
};

struct SimContentQuery {
    bool excludingDesktopWindows = false;
    bool onScreenWindowsOnly = false;
};

struct SimImageRequest {
    ContentFilter filter;
    StreamConfiguration configuration;
};

// The capture service. The content lists the online displays (virtual ones after the
// display services' capture delay) and the windows added here. Completions of content
// queries, starts, stops and screenshots are queued to the main thread.
class SimCaptureService : public CaptureService {
public:
    SimCaptureService(SimDisplayServices& display, SimMainLoop& loop);

    // --- the port ---
    void shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                          std::function<void(CaptureResult<ShareableContent>)> completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration,
                                                std::weak_ptr<StreamDelegate> delegate) override;
    void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                      std::function<void(CaptureResult<std::shared_ptr<Bitmap>>)> completion) override;

    // --- content ---
    void addWindow(SimCaptureWindow window);
    void clearWindows();
    // While set, every content query fails with this error.
    void failContentQueries(std::optional<CaptureError> error);
    std::vector<SimContentQuery> contentQueries();

    // --- streams ---
    // While set, the operation fails with the error for the streams `which` picks (all
    // when `which` is empty).
    using StreamRule = std::function<bool(const SimCaptureStream&)>;
    void failAddOutput(std::optional<CaptureError> error, StreamRule which = {});
    void failStartCapture(std::optional<CaptureError> error, StreamRule which = {});
    void failStopCapture(std::optional<CaptureError> error, StreamRule which = {});
    // Streams created so far that still exist, in creation order; all of one display.
    std::vector<std::shared_ptr<SimCaptureStream>> streams();
    std::vector<std::shared_ptr<SimCaptureStream>> streams(DisplayId display);
    int streamsCreated();

    // --- screenshots ---
    // What captureImage answers; by default a bitmap of the configured size, opaque white.
    void setImageResult(CaptureResult<std::shared_ptr<Bitmap>> result);
    void setImageResult(std::function<CaptureResult<std::shared_ptr<Bitmap>>(const ContentFilter&,
                                                                             const StreamConfiguration&)>
                            make);
    std::vector<SimImageRequest> imageRequests();

private:
    friend class SimCaptureStream;
    struct Failure {
        std::optional<CaptureError> error;
        StreamRule which;
    };
    // The error of the rule the stream falls under; the rule runs without the lock.
    std::optional<CaptureError> failureFor(Failure SimCaptureService::*rule, const SimCaptureStream& stream);

    SimDisplayServices& display_;
    SimMainLoop& loop_;
    std::mutex mutex_;
    std::vector<SimCaptureWindow> windows_;
    std::optional<CaptureError> contentError_;
    std::vector<SimContentQuery> queries_;
    Failure addOutputFailure_, startFailure_, stopFailure_;
    std::vector<std::weak_ptr<SimCaptureStream>> streams_;
    int created_ = 0;
    std::function<CaptureResult<std::shared_ptr<Bitmap>>(const ContentFilter&, const StreamConfiguration&)>
        image_;
    std::vector<SimImageRequest> imageRequests_;
};

}  // namespace vistrel
