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
#include "platform/x11/connection.h"

namespace vistrel {

class CaptureEngine;

// The picture of a root region: the region itself for layers, its pixels read from the
// server (GetImage) when asked for.
class X11FramePixels : public FramePixels {
public:
    X11FramePixels(std::shared_ptr<x11::Connection> x, std::shared_ptr<X11Surface> surface)
        : x_(std::move(x)), surface_(std::move(surface)) {}
    std::shared_ptr<Surface> surface() override { return surface_; }
    bool readPixels(
        const std::function<void(const std::uint8_t* rows, std::size_t bytesPerRow)>& read) override;

private:
    std::shared_ptr<x11::Connection> x_;
    std::shared_ptr<X11Surface> surface_;
};

// A stream of one root region. Complete frames follow the server's damage reports for
// the region, at most one per minimum frame interval; after a quiet interval one idle
// frame says that nothing changed. A layer showing the stream follows every report at
// once through the surfaces' live region.
class X11CaptureStream : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
public:
    X11CaptureStream(std::shared_ptr<CaptureEngine> engine, std::uint64_t id, PixelRect region,
                     double interval, std::weak_ptr<StreamReceiver> receiver,
                     std::shared_ptr<SerialQueue> queue);
    void start(std::function<void(Status)> completion) override;
    void stop(std::function<void(Status)> completion) override;

    const PixelRect& region() const { return region_; }

private:
    friend class CaptureEngine;
    void deliver(CapturedFrame frame);
    void ended(const Error& error);

    std::shared_ptr<CaptureEngine> engine_;
    const std::uint64_t id_;
    const PixelRect region_;
    const std::chrono::steady_clock::duration interval_;
    const std::weak_ptr<StreamReceiver> receiver_;
    const std::shared_ptr<SerialQueue> queue_;
    const std::shared_ptr<LiveRegion> live_ = std::make_shared<LiveRegion>();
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
    CaptureEngine(std::shared_ptr<EventThread> events, std::shared_ptr<x11::Connection> query,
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
    // Event thread: the query connection is closed; its streams end, and `lost` is
    // told once.
    void queryConnectionLost();

private:
    using Clock = std::chrono::steady_clock;
    void handleEvent(const xcb_generic_event_t& event);
    std::optional<Clock::time_point> onTimer(Clock::time_point now);
    void fetchDamage();
    void connectionLost();

    std::shared_ptr<EventThread> events_;
    std::shared_ptr<x11::Connection> query_;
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
                      std::shared_ptr<x11::Connection> query,
                      std::function<void(const std::string&)> lost = {});
    ~X11CaptureService() override;

    void capturableContent(const ContentQuery& query,
                           std::function<void(Result<CapturableContent>)> completion) override;
    Result<std::shared_ptr<CaptureStream>> createStream(const CaptureSource& source,
                                                        const StreamSettings& settings,
                                                        std::weak_ptr<StreamReceiver> receiver,
                                                        std::shared_ptr<SerialQueue> queue) override;
    void captureImage(const CaptureSource& source, const ImageSettings& settings,
                      std::function<void(Result<std::shared_ptr<Bitmap>>)> completion) override;
    // The root window's pixels hold no cursor: the compositor draws it.
    bool canEmbedCursor() override { return false; }

    // The top-level windows, front to back. Any thread.
    std::vector<CapturableWindow> listWindows(const ContentQuery& query);
    const std::shared_ptr<CaptureEngine>& engine() const { return engine_; }

private:
    std::optional<PixelRect> regionOf(const CaptureSource& source);

    DisplayServices& display_;
    std::shared_ptr<EventThread> events_;
    std::shared_ptr<x11::Connection> query_;
    std::shared_ptr<CaptureEngine> engine_;
};

// Reads a root region as BGRA rows (alpha 255); empty when it cannot be read.
std::vector<std::uint8_t> readRootPixels(x11::Connection& x, const PixelRect& region);

}  // namespace vistrel
