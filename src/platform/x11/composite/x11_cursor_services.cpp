/*
 * Reads the cursor image and the pointer position from the X server, and warps the pointer. The
 * cursor's serial and visibility are cached in atomics: the constructor fills them over the query
 * connection, and later the event thread rereads them when a cursor notification arrives, so their
 * getters only load a value. Fetching the image or the pointer position waits for a server reply
 * instead.
 */
#include "platform/x11/composite/x11_cursor_services.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistrel {

namespace {

// The router takes -1 for "no image asked for yet"; serials are kept non-negative.
std::int32_t serialOf(std::uint32_t serial) { return static_cast<std::int32_t>(serial & 0x7fffffff); }

std::int16_t clamp16(double v) {
    return static_cast<std::int16_t>(std::clamp<double>(
        std::lround(v), std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

// Just the size of `rect` counts, its origin is ignored. A size that rounds to zero gives null.
std::shared_ptr<const Bitmap> X11CursorImage::bitmapForRect(Rect rect) const {
    const auto w = static_cast<std::int64_t>(std::lround(rect.width()));
    const auto h = static_cast<std::int64_t>(std::lround(rect.height()));
    if (w <= 0 || h <= 0 || width_ <= 0 || height_ <= 0) return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = w;
    bitmap->height = h;
    bitmap->premultiplied = true;
    bitmap->rgba.resize(static_cast<std::size_t>(w * h * 4));
    for (std::int64_t y = 0; y < h; ++y) {
        // Integer division picks the source row: for 24 rows scaled to 48, rows 0 and 1 read row
        // 0, and row 47 reads row 23.
        const std::int64_t sy = std::min(height_ - 1, y * height_ / h);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t sx = std::min(width_ - 1, x * width_ / w);
            // `argb_` must hold width_ * height_ pixels; currentCursor() checks this before it
            // builds an image.
            const std::uint32_t p = argb_[static_cast<std::size_t>(sy * width_ + sx)];
            std::uint8_t* d = &bitmap->rgba[static_cast<std::size_t>((y * w + x) * 4)];
            // Shifts make the byte order independent of the machine: 0x80402010 is stored as 40 20
            // 10 80. The colours are already premultiplied and stay as they are.
            d[0] = static_cast<std::uint8_t>(p >> 16);
            d[1] = static_cast<std::uint8_t>(p >> 8);
            d[2] = static_cast<std::uint8_t>(p);
            d[3] = static_cast<std::uint8_t>(p >> 24);
        }
    }
    return bitmap;
}

X11CursorServices::X11CursorServices(std::shared_ptr<EventThread> events,
                                     std::shared_ptr<x11::Connection> query)
    : events_(std::move(events)), query_(std::move(query)) {
    // The server assigns extension event codes at run time. Without XFixes `cursorEvent_` stays 0,
    // which the handler takes as "no such event".
    if (const auto* ext = xcb_get_extension_data(events_->connection().get(), &xcb_xfixes_id);
        ext && ext->present) {
        cursorEvent_ = static_cast<std::uint8_t>(ext->first_event + XCB_XFIXES_CURSOR_NOTIFY);
    }
    refresh(*query_);
}

// The handler and the posted task capture `this`, so the thread must stop before the members are
// destroyed.
X11CursorServices::~X11CursorServices() { events_->stop(); }

void X11CursorServices::install() {
    events_->addEventHandler([this](const xcb_generic_event_t& e) {
        // The top bit marks events sent by another client with SendEvent; it is masked off before
        // comparing.
        if (cursorEvent_ && (e.response_type & 0x7f) == cursorEvent_) refresh(events_->connection());
    });
    events_->post([this] {
        x11::Connection& x = events_->connection();
        xcb_xfixes_select_cursor_input(x.get(), x.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        // A change between the first reading and the selection sends no event: read
        // again after it, on the same connection, so no change is missed.
        refresh(x);
    });
}

void X11CursorServices::refresh(x11::Connection& x) {
    x11::Reply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(x.get(), xcb_xfixes_get_cursor_image(x.get()), nullptr));
    // On a failed request the last known serial and visibility stay.
    if (!image) return;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    const int n = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    // One pixel with non-zero alpha is enough to count as shown; an image without pixels counts as
    // hidden.
    shown_ = std::any_of(pixels, pixels + n, [](std::uint32_t p) { return (p >> 24) != 0; });
    serial_ = serialOf(image->cursor_serial);
}

std::optional<bool> X11CursorServices::cursorShown() { return shown_.load(); }

std::optional<std::int32_t> X11CursorServices::cursorSerial() { return serial_.load(); }

std::optional<SystemCursorInfo> X11CursorServices::currentCursor() {
    xcb_connection_t* c = query_->get();
    x11::Reply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    const int n = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    // bitmapForRect() indexes by width and height, so a shorter pixel list is refused here.
    if (n < image->width * image->height) return std::nullopt;
    SystemCursorInfo info;
    info.image = std::make_shared<X11CursorImage>(image->width, image->height,
                                                  std::vector<std::uint32_t>(pixels, pixels + n));
    info.hotSpot = {double(image->xhot), double(image->yhot)};
    return info;
}

std::optional<Point> X11PointerServices::position() {
    x11::Connection& c = *x_;
    auto reply = c.reply(xcb_query_pointer_reply, xcb_query_pointer(c, c.root()));
    // On another screen the coordinates would refer to a different root window.
    if (!reply || !reply->same_screen) return std::nullopt;
    return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

void X11PointerServices::movePointer(Point to) {
    x11::Connection& c = *x_;
    xcb_warp_pointer(c, XCB_NONE, c.root(), 0, 0, 0, 0, clamp16(to.x), clamp16(to.y));
    // A warp has no reply to wait for, so without the flush it could stay in the output buffer.
    xcb_flush(c);
}

}  // namespace vistrel
