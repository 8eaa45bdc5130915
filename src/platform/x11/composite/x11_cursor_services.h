#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/cursor_services.h"
#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/x_connection.h"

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

// The system cursor through XFixes: the image of the cursor shown now, its change
// serial as the seed (a new serial per cursor object) and its visibility, which a
// fully transparent image turns off. Serial and visibility follow the server's cursor
// notifications, so reading them costs no round trip.
class X11CursorServices : public CursorServices {
public:
    X11CursorServices(std::shared_ptr<EventThread> events, std::shared_ptr<XConnection> query);
    ~X11CursorServices() override;

    std::function<std::int32_t()> mainConnectionFunction() override;
    std::function<bool(std::int32_t connection)> cursorIsVisibleFunction() override;
    std::function<std::int32_t()> currentCursorSeedFunction() override;
    std::optional<SystemCursorInfo> currentSystemCursor() override;

    // Called on the event thread before it starts.
    void install();

private:
    struct Shared {
        std::atomic<std::int32_t> seed{0};
        std::atomic<bool> visible{true};
    };
    void refresh(XConnection& x);

    std::shared_ptr<EventThread> events_;
    std::shared_ptr<XConnection> query_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::uint8_t cursorEvent_ = 0;
};

}  // namespace vistrel
