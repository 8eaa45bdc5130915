#include "platform/x11/composite/x11_cursor_services.h"

#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <set>

namespace vistrel {

namespace {

// The router takes -1 for "no image asked for yet"; serials are kept non-negative.
std::int32_t serialOf(std::uint32_t serial) { return static_cast<std::int32_t>(serial & 0x7fffffff); }

std::int16_t clamp16(double v) {
    return static_cast<std::int16_t>(std::clamp<double>(
        std::lround(v), std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// A reader that asks again within this is taken to ask at a steady pace (a refresh);
// until it does, it is taken to ask at the usual refresh.
constexpr std::chrono::milliseconds kSteadyGap{100};
constexpr std::chrono::microseconds kUsualRefresh{16667};
// Readings in a row that find the pointer where it was before it counts as still.
constexpr int kSettle = 6;
// A read that waits for the event thread gives up after this: the thread is stopping.
constexpr std::chrono::milliseconds kStartWait{500};

std::optional<Point> queryPointer(x11::Connection& c) {
    auto reply = c.reply(xcb_query_pointer_reply, xcb_query_pointer(c, c.root()));
    if (!reply || !(*reply)->same_screen) return std::nullopt;
    return Point{static_cast<double>((*reply)->root_x), static_cast<double>((*reply)->root_y)};
}

// Raw motion of every master pointer, which comes whichever window the pointer is in and
// whoever grabs it; or none.
void selectRawMotion(x11::Connection& c, bool on) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
    xcb_input_xi_select_events(c, c.root(), 1, &mask.head);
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

struct X11PointerServices::Kept {
    using Clock = EventThread::Clock;

    // XInput's major opcode; 0 without XInput 2.1. Set before the event thread starts.
    std::uint8_t xinput = 0;
    // True while the event thread keeps the position.
    std::atomic<bool> keeping{false};
    // When position() was last called, and the time since the call before it.
    std::atomic<Clock::rep> lastAsked{0};
    std::atomic<Clock::rep> askGap{Clock::duration(kUsualRefresh).count()};
    Clock::duration recheck;

    std::mutex mutex;
    std::optional<Point> position;
    // A reading is taken only when every warp asked for has been sent on the event
    // thread's connection, and kept only when no warp was asked for while the server
    // answered: the answer came before that warp, whose target stands until the next.
    std::uint64_t warpsAsked = 0;
    std::uint64_t warpsSent = 0;

    // The event thread's own. While the pointer is still, raw motion is selected and
    // tells when it moves; while it moves, raw motion is not selected (a mouse that
    // reports 1,000 times a second would wake the thread 16 times a refresh) and the
    // pointer is read once a refresh, until kSettle readings in a row find it where it
    // was.
    bool selected = false;
    bool moving = false;
    int unchanged = 0;
    std::optional<Point> lastReading;
    Clock::time_point lastRead{};

    void select(x11::Connection& c, bool on) {
        if (on != selected) selectRawMotion(c, on);
        selected = on;
    }

    void startMoving(x11::Connection& c) {
        if (!keeping) return;
        moving = true;
        unchanged = 0;
        select(c, false);
    }

    void read(x11::Connection& c, Clock::time_point now) {
        lastRead = now;
        if (moving && unchanged >= kSettle) {
            // Selected before the query, on the same connection, so that no motion after
            // the answer goes unseen.
            moving = false;
            select(c, true);
        }
        std::uint64_t asked;
        {
            std::lock_guard guard(mutex);
            if (warpsAsked != warpsSent) return;  // the warp's own sending starts the readings
            asked = warpsAsked;
        }
        const std::optional<Point> reading = queryPointer(c);
        unchanged = reading == lastReading ? unchanged + 1 : 0;
        lastReading = reading;
        std::lock_guard guard(mutex);
        if (warpsAsked == asked) position = reading;
    }

    void start(x11::Connection& c) {
        if (!moving) select(c, true);
        read(c, Clock::now());
        keeping = true;
    }

    // The next reading: once a refresh while the pointer moves, just before the reader
    // asks again; after `recheck` otherwise.
    Clock::time_point due(Clock::time_point asked) const {
        Clock::time_point next = lastRead + recheck;
        if (!moving) return next;
        const Clock::duration gap{askGap.load()};
        Clock::time_point before = asked + gap - kLead;
        while (before <= lastRead) before += gap;
        return std::min(next, before);
    }

    std::optional<Clock::time_point> tick(x11::Connection& c, Clock::time_point now) {
        if (!keeping) return std::nullopt;
        const Clock::time_point asked{Clock::duration(lastAsked.load())};
        if (now - asked >= kIdle) {
            select(c, false);
            moving = false;
            keeping = false;
            return std::nullopt;
        }
        if (now >= due(asked)) read(c, now);
        return std::min(due(asked), asked + kIdle);
    }
};

X11PointerServices::X11PointerServices(std::shared_ptr<EventThread> events,
                                       std::shared_ptr<x11::Connection> requests,
                                       std::chrono::milliseconds recheck)
    : events_(std::move(events)), requests_(std::move(requests)), kept_(std::make_shared<Kept>()) {
    kept_->recheck = recheck;
    x11::Connection& c = events_->connection();
    if (const auto* ext = xcb_get_extension_data(c, &xcb_input_id); ext && ext->present) {
        // Raw motion comes during other clients' grabs from 2.1 on.
        auto version = c.reply(xcb_input_xi_query_version_reply, xcb_input_xi_query_version(c, 2, 2));
        if (version && ((*version)->major_version > 2 ||
                        ((*version)->major_version == 2 && (*version)->minor_version >= 1)))
            kept_->xinput = ext->major_opcode;
    }
}

void X11PointerServices::install() {
    if (!kept_->xinput) return;
    EventThread* events = events_.get();
    events->addEventHandler([kept = kept_, events](const xcb_generic_event_t& e) {
        if ((e.response_type & 0x7f) != XCB_GE_GENERIC) return;
        const auto& ge = reinterpret_cast<const xcb_ge_generic_event_t&>(e);
        if (ge.extension == kept->xinput && ge.event_type == XCB_INPUT_RAW_MOTION)
            kept->startMoving(events->connection());
    });
    events->addTimerHandler([kept = kept_, events](EventThread::Clock::time_point now) {
        return kept->tick(events->connection(), now);
    });
}

bool X11PointerServices::keepsPosition() const { return kept_->keeping; }

std::optional<Point> X11PointerServices::position() {
    if (!kept_->xinput) return queryPointer(*requests_);
    const Kept::Clock::rep now = Kept::Clock::now().time_since_epoch().count();
    if (const Kept::Clock::duration gap{now - kept_->lastAsked.exchange(now)};
        gap > kLead && gap < kSteadyGap)
        kept_->askGap = gap.count();
    if (kept_->keeping) {
        std::lock_guard guard(kept_->mutex);
        return kept_->position;
    }
    auto done = std::make_shared<std::promise<std::optional<Point>>>();
    std::future<std::optional<Point>> answer = done->get_future();
    events_->post([kept = kept_, events = events_.get(), done] {
        kept->start(events->connection());
        std::lock_guard guard(kept->mutex);
        done->set_value(kept->position);
    });
    if (answer.wait_for(kStartWait) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // dropped by a stopping event thread
    }
}

void X11PointerServices::movePointer(Point to) {
    const std::int16_t x = clamp16(to.x), y = clamp16(to.y);
    if (!kept_->xinput) {
        x11::Connection& c = *requests_;
        xcb_warp_pointer(c, XCB_NONE, c.root(), 0, 0, 0, 0, x, y);
        xcb_flush(c);
        return;
    }
    {
        std::lock_guard guard(kept_->mutex);
        ++kept_->warpsAsked;
        kept_->position = Point{static_cast<double>(x), static_cast<double>(y)};
    }
    events_->post([kept = kept_, events = events_.get(), x, y] {
        x11::Connection& c = events->connection();
        xcb_warp_pointer(c, XCB_NONE, c.root(), 0, 0, 0, 0, x, y);
        {
            std::lock_guard guard(kept->mutex);
            ++kept->warpsSent;
        }
        // Read where it landed: the server may hold it at a CRTC edge.
        kept->startMoving(c);
    });
}

bool X11PointerServices::keepWithin(const std::vector<Rect>& areas) {
    x11::Connection& x = *requests_;
    xcb_connection_t* c = x.get();
    for (std::uint32_t barrier : barriers_) xcb_xfixes_delete_pointer_barrier(c, barrier);
    barriers_.clear();
    xcb_flush(c);
    if (areas.empty()) return true;
    // Pointer barriers came with XFixes 5.
    x11::Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!version || version->major_version < 5) return false;
    std::vector<PixelRect> pixels;
    for (const Rect& r : areas) {
        const auto left = static_cast<std::int32_t>(std::lround(r.minX()));
        const auto top = static_cast<std::int32_t>(std::lround(r.minY()));
        pixels.push_back({left, top, static_cast<std::int32_t>(std::lround(r.maxX())) - left,
                          static_cast<std::int32_t>(std::lround(r.maxY())) - top});
    }
    std::vector<xcb_void_cookie_t> made;
    for (const BarrierLine& line : barrierLines(pixels)) {
        const std::uint32_t barrier = x.generateId();
        made.push_back(xcb_xfixes_create_pointer_barrier_checked(
            c, barrier, x.root(), static_cast<std::uint16_t>(line.x1), static_cast<std::uint16_t>(line.y1),
            static_cast<std::uint16_t>(line.x2), static_cast<std::uint16_t>(line.y2), 0, 0, nullptr));
        barriers_.push_back(barrier);
    }
    bool held = true;
    for (const xcb_void_cookie_t cookie : made) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            std::free(error);
            held = false;
        }
    }
    if (!held) {
        for (std::uint32_t barrier : barriers_) xcb_xfixes_delete_pointer_barrier(c, barrier);
        barriers_.clear();
        xcb_flush(c);
    }
    return held;
}

std::vector<BarrierLine> barrierLines(const std::vector<PixelRect>& areas) {
    std::set<std::int32_t> xSet, ySet;
    for (const PixelRect& a : areas) {
        if (a.empty()) continue;
        xSet.insert({a.x, a.right()});
        ySet.insert({a.y, a.bottom()});
    }
    const std::vector<std::int32_t> xs(xSet.begin(), xSet.end()), ys(ySet.begin(), ySet.end());
    if (xs.size() < 2 || ys.size() < 2) return {};
    // The grid of every edge: each cell lies wholly inside the union or wholly outside.
    const auto inside = [&](std::size_t i, std::size_t j) {
        return std::any_of(areas.begin(), areas.end(), [&](const PixelRect& a) {
            return !a.empty() && a.x <= xs[i] && xs[i + 1] <= a.right() && a.y <= ys[j] &&
                   ys[j + 1] <= a.bottom();
        });
    };
    std::vector<BarrierLine> lines;
    // Where the cells on either side of a grid line differ, run by run along it.
    const auto along = [&](std::size_t lineCount, std::size_t cellCount, auto differs, auto line) {
        for (std::size_t k = 1; k + 1 < lineCount; ++k) {
            std::optional<std::size_t> from;
            for (std::size_t cell = 0; cell <= cellCount; ++cell) {
                const bool edge = cell < cellCount && differs(k, cell);
                if (edge && !from) from = cell;
                if (!edge && from) {
                    lines.push_back(line(k, *from, cell));
                    from.reset();
                }
            }
        }
    };
    along(
        xs.size(), ys.size() - 1,
        [&](std::size_t i, std::size_t j) { return inside(i - 1, j) != inside(i, j); },
        [&](std::size_t i, std::size_t from, std::size_t to) {
            return BarrierLine{xs[i], ys[from], xs[i], ys[to] - 1};
        });
    along(
        ys.size(), xs.size() - 1,
        [&](std::size_t j, std::size_t i) { return inside(i, j - 1) != inside(i, j); },
        [&](std::size_t j, std::size_t from, std::size_t to) {
            return BarrierLine{xs[from], ys[j], xs[to] - 1, ys[j]};
        });
    return lines;
}

}  // namespace vistrel
