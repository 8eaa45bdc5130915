#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cursor_services.h"
#include "platform/pointer_services.h"
#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/x11_surface.h"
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

// The pointer through the core protocol. With XInput 2 a reader that asks every refresh
// gets the position without a round trip: while someone reads it, the event thread
// keeps it. From the first raw motion on it reads it from the server kLead before the
// reader is due to ask again (once a refresh however fast the mouse reports) until the
// pointer has been still for a few refreshes, and every `recheck` for warps by other
// clients, which move the pointer without raw motion. The event thread
// makes the warps as well, so that its readings and the warps reach the server in one
// order. Once nobody has asked for kIdle it stops (no wake-ups for a pointer nobody
// watches), and the next read waits for one reading by the event thread. Without
// XInput 2 every read is a round trip on the request connection. X lets any client warp
// the pointer, and the pointer follows the mouse again right after a warp.
class X11PointerServices : public PointerServices {
public:
    static constexpr std::chrono::milliseconds kLead{2};
    static constexpr std::chrono::milliseconds kRecheck{50};
    static constexpr std::chrono::milliseconds kIdle{1000};

    // Asks for XInput 2 on the event thread's connection, so it is made before the
    // thread starts, as are the handlers install() adds. `recheck` is kRecheck but in
    // tests of raw motion alone.
    X11PointerServices(std::shared_ptr<EventThread> events, std::shared_ptr<x11::Connection> requests,
                       std::chrono::milliseconds recheck = kRecheck);

    std::optional<Point> position() override;
    bool canMovePointer() override { return true; }
    void movePointer(Point to) override;
    // With XFixes pointer barriers along the edges between the areas and the rest.
    bool keepWithin(const std::vector<Rect>& areas) override;

    void install();
    // Whether reads are answered from the kept position now.
    bool keepsPosition() const;

private:
    struct Kept;

    std::shared_ptr<EventThread> events_;
    std::shared_ptr<x11::Connection> requests_;
    // Shared with the event thread's handlers, which outlive this object.
    std::shared_ptr<Kept> kept_;
    std::vector<std::uint32_t> barriers_;  // main thread
};

// A pointer barrier: a horizontal or vertical line of pixels, both ends included.
struct BarrierLine {
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const BarrierLine&, const BarrierLine&) = default;
};

// The barriers that keep the pointer within the union of `areas`, inside their bounding
// box (whose edges the screen's own edges hold): one along each run of edge between a
// part of the union and a part outside it. A vertical barrier at x keeps the pointer
// on either side of the line between columns x - 1 and x; it spans the rows of that
// edge only, so that the pointer passes where both sides belong to the union.
std::vector<BarrierLine> barrierLines(const std::vector<PixelRect>& areas);

}  // namespace vistrel
