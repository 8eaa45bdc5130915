#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"

namespace vistrel {

class SerialQueue;

struct CapturableDisplay {
    DisplayId displayId = 0;
    Rect frame;
};

struct CapturableWindow {
    std::uint64_t windowId = 0;
    // The identifier of the application that owns the window, when the desktop tells.
    std::optional<std::string> application;
    std::string title;
    Rect frame;  // points
};

struct CapturableContent {
    std::vector<CapturableDisplay> displays;
    std::vector<CapturableWindow> windows;
};

// Which windows a content query lists besides the displays.
struct ContentQuery {
    bool desktopWindows = true;    // the desktop's own windows (its background, its panels)
    bool offScreenWindows = true;  // windows not shown now
};

// What a stream or an image shows: one display, or one region of it (points from the
// display's top-left corner, y downwards), or one window alone.
struct CaptureSource {
    struct Display {
        DisplayId display = 0;
        std::optional<Rect> region;  // absent: the whole display
    };
    struct Window {
        std::uint64_t window = 0;
    };
    std::variant<Display, Window> content;
};

struct StreamSettings {
    std::int64_t pixelWidth = 0;  // of every frame
    std::int64_t pixelHeight = 0;
    std::int32_t framesPerSecond = 60;  // at most
    // Frames the service may hold for the receiver before it drops the oldest.
    std::int32_t bufferedFrames = 3;
    // The cursor drawn into the frames; only where the service can embed it.
    bool showsCursor = false;
};

struct ImageSettings {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool keepsTransparency = false;  // transparent pixels stay transparent
};

// What a frame says of its picture: only a complete frame carries a new one.
enum class FrameStatus {
    Complete,  // a new picture
    Idle,      // nothing changed since the last frame
};

// A surface that a layer can show without copying pixels.
class Surface {
public:
    virtual ~Surface() = default;
    virtual std::int64_t width() const = 0;
    virtual std::int64_t height() const = 0;
};

// A frame's picture: a surface for layers and, when asked, its pixels.
class FramePixels {
public:
    virtual ~FramePixels() = default;
    // What a layer shows of this picture; null when it has none.
    virtual std::shared_ptr<Surface> surface() = 0;
    // Calls `read` with the rows, top first, 4 bytes a pixel in blue, green, red, alpha
    // order, valid only during the call. False, without calling it, when the pixels
    // cannot be read.
    virtual bool readPixels(
        const std::function<void(const std::uint8_t* rows, std::size_t bytesPerRow)>& read) = 0;
};

struct CapturedFrame {
    // Absent when the service does not say: such a frame is not taken for complete.
    std::optional<FrameStatus> status;
    std::shared_ptr<FramePixels> pixels;  // null for a frame without a picture
};

// Receives one stream's frames, on the queue the stream was made with, and the news of
// its end.
class StreamReceiver {
public:
    virtual ~StreamReceiver() = default;
    virtual void frameArrived(const CapturedFrame& frame) = 0;
    // The stream ended by itself; on a thread of the service's choosing.
    virtual void streamEnded(const Error& error) = 0;
};

// A capture stream. It refers to its receiver weakly: frames for a receiver that no
// longer exists are dropped. Completions run on a thread of the service's choosing.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual void start(std::function<void(Status)> completion) = 0;
    virtual void stop(std::function<void(Status)> completion) = 0;
};

// A bitmap with straight or premultiplied alpha, rows top first, 4 bytes a pixel in
// red, green, blue, alpha order.
struct Bitmap {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool premultiplied = true;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// The screen capture service. Completions run on a thread of the service's choosing.
class CaptureService {
public:
    virtual ~CaptureService() = default;
    // The displays and windows that can be captured now.
    virtual void capturableContent(const ContentQuery& query,
                                   std::function<void(Result<CapturableContent>)> completion) = 0;
    // A stream of `source` whose frames go to `receiver` on `queue`, which must outlive
    // the stream's deliveries; the error when none can be made.
    virtual Result<std::shared_ptr<CaptureStream>> createStream(const CaptureSource& source,
                                                                const StreamSettings& settings,
                                                                std::weak_ptr<StreamReceiver> receiver,
                                                                std::shared_ptr<SerialQueue> queue) = 0;
    // One image of the source.
    virtual void captureImage(const CaptureSource& source, const ImageSettings& settings,
                              std::function<void(Result<std::shared_ptr<Bitmap>>)> completion) = 0;
    // Whether streams can draw the cursor into their frames themselves; where they can,
    // the compositor draws none.
    virtual bool canEmbedCursor() = 0;
};

}  // namespace vistrel
