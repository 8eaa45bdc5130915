#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/geometry.h"

namespace vistrel {

class SerialQueue;

// An error of the capture service; `description` is its text for the user.
struct CaptureError {
    std::string description;
};

// The value of an operation that either yields a T or fails with a CaptureError.
template <class T>
using CaptureResult = std::variant<T, CaptureError>;

struct CapturableDisplay {
    DisplayId displayId = 0;
    Rect frame;
};

struct OwningApplication {
    std::optional<std::string> bundleIdentifier;
};

struct CapturableWindow {
    std::uint64_t windowId = 0;
    std::optional<OwningApplication> owningApplication;
    std::string title;
    Rect frame;  // points
};

struct ShareableContent {
    std::vector<CapturableDisplay> displays;
    std::vector<CapturableWindow> windows;
};

// What a stream or a screenshot shows: a whole display without the listed windows, or
// one window alone.
struct ContentFilter {
    struct Display {
        DisplayId display = 0;
        std::vector<std::uint64_t> excludingWindows;
    };
    struct Window {
        std::uint64_t window = 0;
    };
    std::variant<Display, Window> content;
};

// A time value of `value` / `timescale` seconds.
struct TimeValue {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    friend bool operator==(const TimeValue&, const TimeValue&) = default;
};

constexpr std::uint32_t kPixelFormatBGRA = 0x42475241;  // 'BGRA'

struct StreamConfiguration {
    std::uint32_t width = 0;         // pixels
    std::uint32_t height = 0;        // pixels
    std::optional<Rect> sourceRect;  // points; absent: the whole content
    TimeValue minimumFrameInterval;
    std::uint32_t pixelFormat = kPixelFormatBGRA;
    bool showsCursor = true;
    std::int32_t queueDepth = 3;
    bool capturesAudio = false;
    bool ignoreShadowsSingleWindow = true;
    bool shouldBeOpaque = true;
};

enum class StreamOutputType : int { Screen = 0, Audio = 1 };

// The status entry of a frame's attachments: 0 (complete) when it is the integer 0.
enum class FrameStatus : std::int64_t {
    Complete = 0,
    Idle = 1,
    Blank = 2,
    Suspended = 3,
    Started = 4,
    Stopped = 5
};

struct FrameAttachment {
    // The status entry: absent when the attachment has none; a non-integer entry is
    // held as nothing in `integer`.
    struct Status {
        std::optional<std::int64_t> integer;
    };
    std::optional<Status> status;
};

// A surface that a layer can show without copying pixels.
class Surface {
public:
    virtual ~Surface() = default;
    virtual std::int64_t width() const = 0;
    virtual std::int64_t height() const = 0;
};

// A frame's pixels: its backing surface and direct read access to its rows.
class PixelBuffer {
public:
    virtual ~PixelBuffer() = default;
    virtual std::shared_ptr<Surface> surface() = 0;
    // Locks the rows for reading; the base address is null when there is none.
    virtual void lockReadOnly() = 0;
    virtual const std::uint8_t* baseAddress() = 0;
    virtual std::size_t bytesPerRow() = 0;
    virtual void unlockReadOnly() = 0;
};

class SampleBuffer {
public:
    virtual ~SampleBuffer() = default;
    virtual bool isValid() const = 0;
    // The per-frame attachments; absent when the sample carries none.
    virtual std::optional<std::vector<FrameAttachment>> attachments() const = 0;
    virtual std::shared_ptr<PixelBuffer> imageBuffer() const = 0;
};

class CaptureStream;

// Receives a stream's samples on the queue given when it was added.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void didOutputSample(CaptureStream& stream, const std::shared_ptr<SampleBuffer>& sample,
                                 StreamOutputType type) = 0;
};

// Told, on a thread of the service's choosing, when a stream ends by itself.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void didStopWithError(CaptureStream& stream, const CaptureError& error) = 0;
};

// A capture stream. It refers to its outputs and delegate weakly: samples for an
// output that no longer exists are dropped. Completions run on a thread of the
// service's choosing.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Samples of `type` are delivered to `output` on `queue`, which must outlive the
    // stream's deliveries. Returns the error when the output cannot be added.
    virtual std::optional<CaptureError> addOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                  std::shared_ptr<SerialQueue> queue) = 0;
    virtual void startCapture(std::function<void(std::optional<CaptureError>)> completion) = 0;
    virtual void stopCapture(std::function<void(std::optional<CaptureError>)> completion) = 0;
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
    virtual void shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                  std::function<void(CaptureResult<ShareableContent>)> completion) = 0;
    virtual std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                        const StreamConfiguration& configuration,
                                                        std::weak_ptr<StreamDelegate> delegate) = 0;
    // One image of the filter's content.
    virtual void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                              std::function<void(CaptureResult<std::shared_ptr<Bitmap>>)> completion) = 0;
};

}  // namespace vistrel
