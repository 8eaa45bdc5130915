#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/cursor_services.h"
#include "platform/pointer_services.h"
#include "platform/x11/composite/event_thread.h"
#include "platform/x11/connection.h"

namespace vistrel {

// An XFixes cursor image: premultiplied ARGB pixels, one pixel per point.
class X11CursorImage : public CursorImage {
public:
    X11CursorImage(std::int64_t width, std::int64_t height, std::vector<std::uint32_t> argb)
        : width_(width), height_(height), argb_(std::move(argb)) {}
    Size size() const override { return {double(width_), double(height_)}; }
    // Scaled to `rect`'s size by nearest neighbour; the 2x the loader asks for is exact.
    std::shared_ptr<const Bitmap> bitmapForRect(Rect rect) const override;

private:
    std::int64_t width_, height_;
    std::vector<std::uint32_t> argb_;
};

// The cursor through XFixes: the image of the cursor shown now, its change serial (a
// new serial per cursor object) and whether it is shown, which a fully transparent
// image turns off. Serial and visibility follow the server's cursor notifications, so
// reading them costs no round trip.
class X11CursorServices : public CursorServices {
public:
    X11CursorServices(std::shared_ptr<EventThread> events, std::shared_ptr<x11::Connection> query);
    ~X11CursorServices() override;

    std::optional<SystemCursorInfo> currentCursor() override;
    std::optional<bool> cursorShown() override;
    std::optional<std::int32_t> cursorSerial() override;

    // Called on the event thread before it starts.
    void install();

private:
    void refresh(x11::Connection& x);

    std::shared_ptr<EventThread> events_;
    std::shared_ptr<x11::Connection> query_;
    std::atomic<std::int32_t> serial_{0};
    std::atomic<bool> shown_{true};
    std::uint8_t cursorEvent_ = 0;
};

// The pointer through the core protocol, on a connection of its own: the frame clock's
// thread reads and warps it every refresh. X lets any client warp the pointer, and the
// pointer follows the mouse again right after a warp.
class X11PointerServices : public PointerServices {
public:
    explicit X11PointerServices(std::shared_ptr<x11::Connection> connection) : x_(std::move(connection)) {}

    std::optional<Point> position() override;
    bool canMovePointer() override { return true; }
    void movePointer(Point to) override;

private:
    std::shared_ptr<x11::Connection> x_;
};

}  // namespace vistrel
