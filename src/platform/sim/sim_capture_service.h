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

// A frame's picture: BGRA pixels, 4 bytes a pixel, rows top first, with a surface of
// its own unless made without one; pixels made unreadable refuse every read.
class SimFramePixels : public FramePixels {
public:
    SimFramePixels(std::int64_t width, std::int64_t height, bool withSurface = true, bool readable = true);

    std::shared_ptr<Surface> surface() override { return surface_; }
    bool readPixels(
        const std::function<void(const std::uint8_t* rows, std::size_t bytesPerRow)>& read) override;

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    void setPixel(std::int64_t x, std::int64_t y, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                  std::uint8_t alpha);
    void fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha);
    const std::shared_ptr<SimSurface>& simSurface() const { return surface_; }

private:
    std::int64_t width_, height_;
    std::size_t bytesPerRow_;
    std::shared_ptr<SimSurface> surface_;
    std::vector<std::uint8_t> pixels_;
    bool readable_;
};

// Frames as tests make them; every factory's picture is 8 x 8 unless sized.
struct SimFrame {
    // A complete frame with pixels and a surface.
    static CapturedFrame complete(std::int64_t width = 8, std::int64_t height = 8);
    static CapturedFrame withStatus(FrameStatus status);
    static CapturedFrame withoutStatus();
    // The following are complete by their status.
    static CapturedFrame withoutPixels();
    static CapturedFrame withoutSurface();
    static CapturedFrame unreadable();
    // The picture of a frame made here.
    static std::shared_ptr<SimFramePixels> pixels(const CapturedFrame& frame);
};

class SimCaptureService;

// A stream as created by the code under test. It records its source and settings, and
// holds its receiver and queue weakly.
class SimCaptureStream : public CaptureStream, public std::enable_shared_from_this<SimCaptureStream> {
public:
    SimCaptureStream(SimCaptureService& service, CaptureSource source, StreamSettings settings,
                     std::weak_ptr<StreamReceiver> receiver, std::weak_ptr<SerialQueue> queue);

    // --- the port ---
    void start(std::function<void(Status)> completion) override;
    void stop(std::function<void(Status)> completion) override;

    // --- inspection ---
    const CaptureSource& source() const { return source_; }
    // The display of a display source, 0 for a window.
    DisplayId display() const;
    const StreamSettings& settings() const { return settings_; }
    bool hasReceiver() const { return !receiver_.expired(); }
    bool isCapturing();
    int startCalls();
    int stopCalls();

    // --- scripting ---
    // Queues `frame` to the receiver on its queue, in any state of the stream, when both
    // still exist; returns whether it was queued.
    bool deliver(CapturedFrame frame);
    // Waits until every delivery queued so far has run. Not from the receiver's queue.
    void waitForDeliveries();
    // deliver, then waitForDeliveries.
    bool deliverAndWait(CapturedFrame frame);
    // The stream ends by itself: the receiver, if it still exists, is told on this
    // thread. Returns whether it was told.
    bool stopWithError(Error error);

private:
    // The picture a stream sends as it begins: of the settings' pixel size, or of the
    // source's size in points when they give none.
    CapturedFrame firstFrame();

    SimCaptureService& service_;
    const CaptureSource source_;
    const StreamSettings settings_;
    const std::weak_ptr<StreamReceiver> receiver_;
    const std::weak_ptr<SerialQueue> queue_;
    std::mutex mutex_;
    bool capturing_ = false;
    int starts_ = 0, stops_ = 0;
};

// A window in the capture content, with the flags the content query filters on.
struct SimCaptureWindow {
    CapturableWindow window;
    bool onScreen = true;
    bool desktop = false;
};

struct SimImageRequest {
    CaptureSource source;
    ImageSettings settings;
};

// The capture service. The content lists the online displays (virtual ones after the
// display services' capture delay) and the windows added here. Completions of content
// queries, starts, stops and images are queued to the main thread. Streams cannot embed
// the cursor unless setCanEmbedCursor says so.
class SimCaptureService : public CaptureService {
public:
    SimCaptureService(SimDisplayServices& display, SimMainLoop& loop);

    // --- the port ---
    void capturableContent(const ContentQuery& query,
                           std::function<void(Result<CapturableContent>)> completion) override;
    Result<std::shared_ptr<CaptureStream>> createStream(const CaptureSource& source,
                                                        const StreamSettings& settings,
                                                        std::weak_ptr<StreamReceiver> receiver,
                                                        std::shared_ptr<SerialQueue> queue) override;
    void captureImage(const CaptureSource& source, const ImageSettings& settings,
                      std::function<void(Result<std::shared_ptr<Bitmap>>)> completion) override;
    bool canEmbedCursor() override;

    // --- content ---
    void addWindow(SimCaptureWindow window);
    void clearWindows();
    // While set, every content query fails with this error.
    void failContentQueries(std::optional<Error> error);
    std::vector<ContentQuery> contentQueries();

    // --- streams ---
    void setCanEmbedCursor(bool can);
    // While set, no stream can be made: createStream answers the error.
    void failCreateStream(std::optional<Error> error);
    // While set, the operation fails with the error for the streams `which` picks (all
    // when `which` is empty).
    using StreamRule = std::function<bool(const SimCaptureStream&)>;
    void failStartCapture(std::optional<Error> error, StreamRule which = {});
    void failStopCapture(std::optional<Error> error, StreamRule which = {});
    // Streams created so far that still exist, in creation order; all of one display.
    std::vector<std::shared_ptr<SimCaptureStream>> streams();
    std::vector<std::shared_ptr<SimCaptureStream>> streams(DisplayId display);
    int streamsCreated();

    // --- images ---
    // What captureImage answers; by default a bitmap of the asked size, opaque white.
    using ImageMaker =
        std::function<Result<std::shared_ptr<Bitmap>>(const CaptureSource&, const ImageSettings&)>;
    void setImageResult(Result<std::shared_ptr<Bitmap>> result);
    void setImageResult(ImageMaker make);
    std::vector<SimImageRequest> imageRequests();

private:
    friend class SimCaptureStream;
    struct Failure {
        std::optional<Error> error;
        StreamRule which;
    };
    // Whether the source is on the desktop now: an online display, a listed window.
    bool shows(const CaptureSource& source);
    // The error of the rule the stream falls under; the rule runs without the lock.
    std::optional<Error> failureFor(Failure SimCaptureService::*rule, const SimCaptureStream& stream);

    SimDisplayServices& display_;
    SimMainLoop& loop_;
    std::mutex mutex_;
    std::vector<SimCaptureWindow> windows_;
    std::optional<Error> contentError_;
    std::vector<ContentQuery> queries_;
    bool canEmbedCursor_ = false;
    std::optional<Error> createError_;
    Failure startFailure_, stopFailure_;
    std::vector<std::weak_ptr<SimCaptureStream>> streams_;
    int created_ = 0;
    ImageMaker image_;
    std::vector<SimImageRequest> imageRequests_;
};

}  // namespace vistrel
