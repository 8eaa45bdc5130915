#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/serial_queue.h"
#include "platform/capture_service.h"
#include "platform/display_services.h"
#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/x11_surface.h"
#include "platform/x11/composite/x_connection.h"

namespace vistrel {

class CaptureEngine;

// Pixels of a root region, read from the server (GetImage) when the rows are locked.
class X11PixelBuffer : public PixelBuffer {
public:
    X11PixelBuffer(std::shared_ptr<XConnection> x, std::shared_ptr<X11Surface> surface)
        : x_(std::move(x)), surface_(std::move(surface)) {}
    std::shared_ptr<Surface> surface() override { return surface_; }
    void lockReadOnly() override;
    const std::uint8_t* baseAddress() override;
    std::size_t bytesPerRow() override;
    void unlockReadOnly() override;

private:
    std::shared_ptr<XConnection> x_;
    std::shared_ptr<X11Surface> surface_;
    std::mutex mutex_;
    int locks_ = 0;
    std::vector<std::uint8_t> rows_;  // BGRA
};

class X11SampleBuffer : public SampleBuffer {
public:
    X11SampleBuffer(FrameStatus status, std::shared_ptr<PixelBuffer> pixels)
        : status_(status), pixels_(std::move(pixels)) {}
    bool isValid() const override { return true; }
    std::optional<std::vector<FrameAttachment>> attachments() const override {
        return std::vector<FrameAttachment>{{FrameAttachment::Status{static_cast<std::int64_t>(status_)}}};
    }
    std::shared_ptr<PixelBuffer> imageBuffer() const override { return pixels_; }

private:
    FrameStatus status_;
    std::shared_ptr<PixelBuffer> pixels_;
};

// A stream of one root region. Complete frames follow the server's damage reports for
// the region, at most one per minimum frame interval; after a quiet interval one idle
// frame says that nothing changed.
class X11CaptureStream : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
public:
    X11CaptureStream(std::shared_ptr<CaptureEngine> engine, std::uint64_t id, PixelRect region,
                     double interval, std::weak_ptr<StreamDelegate> delegate);
    std::optional<CaptureError> addOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                          std::shared_ptr<SerialQueue> queue) override;
    void startCapture(std::function<void(std::optional<CaptureError>)> completion) override;
    void stopCapture(std::function<void(std::optional<CaptureError>)> completion) override;

    const PixelRect& region() const { return region_; }

private:
    friend class CaptureEngine;
    std::vector<std::shared_ptr<SerialQueue>> outputQueues();
    struct Output {
        std::weak_ptr<StreamOutput> output;
        StreamOutputType type;
        std::shared_ptr<SerialQueue> queue;
    };
    void deliver(const std::shared_ptr<SampleBuffer>& sample);

    std::shared_ptr<CaptureEngine> engine_;
    const std::uint64_t id_;
    const PixelRect region_;
    const std::chrono::steady_clock::duration interval_;
    std::weak_ptr<StreamDelegate> delegate_;
    std::mutex outputsMutex_;
    std::vector<Output> outputs_;
    // Event thread only.
    bool running_ = false;
    std::vector<PixelRect> pending_;
    std::chrono::steady_clock::time_point lastDelivery_{};
    bool idleSent_ = true;
};

// The streams' shared machinery: the damage object on the root window and the
// delivery timing, run on the event thread.
class CaptureEngine : public std::enable_shared_from_this<CaptureEngine> {
public:
    // `lost` is told when the query connection breaks.
    CaptureEngine(std::shared_ptr<EventThread> events, std::shared_ptr<XConnection> query,
                  std::function<void(const std::string&)> lost);
    void install();  // registers the event handlers; before the event thread starts

    void startStream(const std::shared_ptr<X11CaptureStream>& stream);
    void stopStream(const std::shared_ptr<X11CaptureStream>& stream);
    SerialQueue& completions() { return completions_; }
    std::uint64_t nextStreamId() { return ++streamIds_; }
    // Keeps track of `stream` so that drainOutputs() reaches its queues. Any thread.
    void track(const std::weak_ptr<X11CaptureStream>& stream);
    // Waits until every sample handed to an output queue has been handled. Once the
    // event thread has stopped no new ones come. Not on one of those queues.
    void drainOutputs();
    // Lets go of the running streams, which hold this engine: once the event thread
    // has stopped.
    void releaseStreams() { running_.clear(); }

private:
    using Clock = std::chrono::steady_clock;
    void handleEvent(const xcb_generic_event_t& event);
    std::optional<Clock::time_point> onTimer(Clock::time_point now);
    void fetchDamage();
    void connectionLost();

    std::shared_ptr<EventThread> events_;
    std::shared_ptr<XConnection> query_;
    std::function<void(const std::string&)> queryLost_;
    SerialQueue completions_{"capture.completion"};
    std::atomic<std::uint64_t> streamIds_{0};
    std::mutex streamsMutex_;
    std::vector<std::weak_ptr<X11CaptureStream>> streams_;
    // Event thread only.
    std::uint32_t damage_ = 0;
    std::uint32_t region_ = 0;
    std::uint8_t damageEvent_ = 0;
    bool damagePending_ = false;
    bool lost_ = false;
    std::vector<std::shared_ptr<X11CaptureStream>> running_;
};

class X11CaptureService : public CaptureService {
public:
    // `lost` is told, on the event thread, when a connection of the capture breaks.
    X11CaptureService(DisplayServices& display, std::shared_ptr<EventThread> events,
                      std::shared_ptr<XConnection> query, std::function<void(const std::string&)> lost = {});
    ~X11CaptureService() override;

    void shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                          std::function<void(CaptureResult<ShareableContent>)> completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration,
                                                std::weak_ptr<StreamDelegate> delegate) override;
    void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                      std::function<void(CaptureResult<std::shared_ptr<Bitmap>>)> completion) override;

    // The top-level windows, front to back. Any thread.
    std::vector<CapturableWindow> listWindows(bool excludingDesktopWindows, bool onScreenWindowsOnly);

private:
    std::optional<PixelRect> regionOf(const ContentFilter& filter, const StreamConfiguration& configuration);

    DisplayServices& display_;
    std::shared_ptr<EventThread> events_;
    std::shared_ptr<XConnection> query_;
    std::shared_ptr<CaptureEngine> engine_;
};

// Reads a root region as BGRA rows (alpha 255); empty when it cannot be read.
std::vector<std::uint8_t> readRootPixels(XConnection& x, const PixelRect& region);

}  // namespace vistrel
