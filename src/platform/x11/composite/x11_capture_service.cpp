/*
 * Serves screen capture on X11: lists windows, takes still images and runs streams that deliver a
 * frame when the screen has changed. Stream state is kept on the event thread, where damage events
 * raise a flag and the timer handler decides when to read the damage and hand out frames. A frame
 * carries just its region and changed parts; its pixels are fetched over the separate query
 * connection when the receiver asks. Callbacks run on the engine's completions queue, samples on
 * each stream's own queue. The service must stop the event thread before it drains those queues.
 */
#include "platform/x11/composite/x11_capture_service.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/x11/x11_windows.h"

namespace vistrel {

// Returns tightly packed rows of four bytes per pixel, or nothing if the region is empty or the
// server refuses. X rejects a GetImage that reaches outside the root window, so callers pass a
// region already clipped to the screen.
std::vector<std::uint8_t> readRootPixels(x11::Connection& x, const PixelRect& region) {
    if (region.empty()) return {};
    xcb_connection_t* c = x.get();
    x11::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), static_cast<std::int16_t>(region.x),
                      static_cast<std::int16_t>(region.y), static_cast<std::uint16_t>(region.width),
                      static_cast<std::uint16_t>(region.height), ~0u),
        nullptr));
    // The copy below assumes 32 bits per pixel, and the length check guards it. A 10 x 2 region
    // needs 80 bytes; a server packing 16 bits per pixel would send 40, which counts as a failure
    // instead of being read past its end.
    const std::size_t bytes = static_cast<std::size_t>(region.width) * region.height * 4;
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < bytes) return {};
    std::vector<std::uint8_t> rows(xcb_get_image_data(image.get()), xcb_get_image_data(image.get()) + bytes);
    for (std::size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;  // depth 24: the fourth byte is padding
    return rows;
}

// ---- X11FramePixels ----

bool X11FramePixels::readPixels(
    const std::function<void(const std::uint8_t* rows, std::size_t bytesPerRow)>& read) {
    // The pixels are those on the screen at this call, which can be newer than the frame's
    // delivery. The rows live in a local vector, so `read` must not keep the pointer.
    const std::vector<std::uint8_t> rows = readRootPixels(*x_, surface_->region());
    if (rows.empty()) return false;
    read(rows.data(), static_cast<std::size_t>(surface_->region().width) * 4);
    return true;
}

// ---- X11CaptureStream ----

X11CaptureStream::X11CaptureStream(std::shared_ptr<CaptureEngine> engine, std::uint64_t id, PixelRect region,
                                   double interval, std::weak_ptr<StreamReceiver> receiver,
                                   std::shared_ptr<SerialQueue> queue)
    : engine_(std::move(engine)),
      id_(id),
      region_(region),
      interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(std::max(interval, 0.0)))),
      receiver_(std::move(receiver)),
      queue_(std::move(queue)) {}

// An empty region is reported here and the stream never reaches the engine. Otherwise startStream
// merely posts to the event thread, so a successful completion means the start was queued, not
// that the first frame is on its way.
void X11CaptureStream::start(std::function<void(Status)> completion) {
    if (region_.empty()) {
        // An unknown display or a window that has gone: no frame would ever come.
        engine_->completions().post([completion = std::move(completion)] {
            if (completion) completion(Error{"The content to capture is not on the screen."});
        });
        return;
    }
    engine_->startStream(shared_from_this());
    engine_->completions().post([completion = std::move(completion)] {
        if (completion) completion(Status());
    });
}

void X11CaptureStream::stop(std::function<void(Status)> completion) {
    engine_->stopStream(shared_from_this());
    engine_->completions().post([completion = std::move(completion)] {
        if (completion) completion(Status());
    });
}

// The queued sample holds the stream strongly, so drainOutputs can still find it through its weak
// list, but holds the receiver weakly: a receiver that has gone by then is skipped.
void X11CaptureStream::deliver(CapturedFrame frame) {
    queue_->post([receiver = receiver_, self = shared_from_this(), frame = std::move(frame)] {
        if (auto target = receiver.lock()) target->frameArrived(frame);
    });
}

// Called from the completions queue, not from the stream's own queue, so it may overlap with a
// frameArrived still running there.
void X11CaptureStream::ended(const Error& error) {
    if (auto receiver = receiver_.lock()) receiver->streamEnded(error);
}

// ---- CaptureEngine ----

CaptureEngine::CaptureEngine(std::shared_ptr<EventThread> events, std::shared_ptr<x11::Connection> query,
                             std::function<void(const std::string&)> lost)
    : events_(std::move(events)), query_(std::move(query)), queryLost_(std::move(lost)) {
    // The server assigns extension event codes per connection setup, so the code is looked up
    // rather than fixed. Without the extension startStream makes no damage object, and a stream
    // gets its first full frame and one idle sample, then nothing more.
    if (const auto* ext = xcb_get_extension_data(events_->connection().get(), &xcb_damage_id);
        ext && ext->present) {
        damageEvent_ = static_cast<std::uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
    }
}

// The handlers hold a plain `this`, so the event thread has to be stopped before the engine goes;
// the service's destructor does that first.
void CaptureEngine::install() {
    events_->addEventHandler([this](const xcb_generic_event_t& e) { handleEvent(e); });
    events_->addTimerHandler([this](Clock::time_point now) { return onTimer(now); });
    events_->addLostHandler([this] { connectionLost(); });
}

// The work runs on the event thread, which is why the running list and the damage state need no
// lock. Starting a running stream again does nothing; after a lost connection the stream is told
// it has ended instead.
void CaptureEngine::startStream(const std::shared_ptr<X11CaptureStream>& stream) {
    events_->post([this, stream] {
        if (stream->running_) return;
        if (lost_) {
            completions_.post([stream] { stream->ended(Error("The X server connection was lost.")); });
            return;
        }
        xcb_connection_t* c = events_->connection().get();
        // One damage object on the root serves all streams; the first start makes it and the last
        // stop destroys it. At the non-empty level the server sends one event when damage begins
        // and stays quiet until the damage is subtracted, so fetchDamage has to empty it to get
        // another.
        if (!damage_ && damageEvent_) {
            damage_ = events_->connection().generateId();
            xcb_damage_create(c, damage_, events_->connection().root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            region_ = events_->connection().generateId();
            xcb_xfixes_create_region(c, region_, 0, nullptr);
        }
        stream->running_ = true;
        // The first frame shows the whole region.
        stream->pending_.assign(1, stream->region_);
        // Time zero makes the first frame due at the next timer pass instead of one interval after
        // the start.
        stream->lastDelivery_ = {};
        // No idle sample goes out before a complete frame has cleared this flag.
        stream->idleSent_ = true;
        running_.push_back(stream);
    });
}

// Also posted, so it takes effect after starts posted earlier. Samples already on the stream's
// queue are still delivered.
void CaptureEngine::stopStream(const std::shared_ptr<X11CaptureStream>& stream) {
    events_->post([this, stream] {
        stream->running_ = false;
        std::erase(running_, stream);
        if (running_.empty() && damage_) {
            xcb_damage_destroy(events_->connection().get(), damage_);
            xcb_xfixes_destroy_region(events_->connection().get(), region_);
            damage_ = region_ = 0;
            // A flag left over from the destroyed object would look like fresh damage to the next
            // stream that starts.
            damagePending_ = false;
        }
    });
}

// Only raises a flag; onTimer reads the damage later, so a burst of drawing costs one round trip.
// The mask removes the bit that marks events sent by another client.
void CaptureEngine::handleEvent(const xcb_generic_event_t& event) {
    if (damageEvent_ && (event.response_type & 0x7f) == damageEvent_) damagePending_ = true;
}

// Subtracting with no repair region moves all the damage into `region_` and empties the damage
// object, which rearms its event; it must come before the fetch. The server has then forgotten
// these parts, so each running stream takes its share now, even if its next frame is not due.
void CaptureEngine::fetchDamage() {
    xcb_connection_t* c = events_->connection().get();
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    x11::Reply<xcb_xfixes_fetch_region_reply_t> r(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
    damagePending_ = false;
    if (!r) return;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
    const int n = xcb_xfixes_fetch_region_rectangles_length(r.get());
    for (auto& stream : running_) {
        std::vector<PixelRect> changed;
        for (int i = 0; i < n; ++i) {
            const PixelRect part =
                PixelRect{rects[i].x, rects[i].y, rects[i].width, rects[i].height}.intersected(
                    stream->region_);
            // `pending_` gathers parts until the next frame, while `changed` holds this read
            // alone, for layers that follow the stream without waiting for a frame. A rectangle at
            // x 90, 20 wide, gives a stream covering x 0 to 100 the part at 90, 10 wide.
            addRect(stream->pending_, part);
            addRect(changed, part);
        }
        stream->live_->changed(changed);
    }
}

// Returns when to be called next, or nothing if no stream waits for a time. With an interval of
// 100 ms and a frame at 0, damage at 30 ms stays unread if no layer follows the stream, and the
// pass at 100 ms reads it and delivers. Had nothing changed, that pass would send a single idle
// sample and ask for no further wake-up.
std::optional<CaptureEngine::Clock::time_point> CaptureEngine::onTimer(Clock::time_point now) {
    if (running_.empty()) return std::nullopt;
    // The pixels come over the query connection: once it is gone no frame can.
    if (!lost_ && !query_->ok()) {
        queryConnectionLost();
        return std::nullopt;
    }
    if (damagePending_ && damage_) {
        // Damage is read (one round trip) only once some stream could show it: in a
        // frame, or at once on a layer that follows the stream.
        const bool anyDue = std::any_of(running_.begin(), running_.end(), [&](const auto& s) {
            return now >= s->lastDelivery_ + s->interval_ || s->live_->followed();
        });
        if (anyDue) fetchDamage();
    }
    std::optional<Clock::time_point> next;
    auto wakeAt = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    for (auto& s : running_) {
        const Clock::time_point due = s->lastDelivery_ + s->interval_;
        if (!s->pending_.empty()) {
            if (now >= due) {
                auto surface =
                    std::make_shared<X11Surface>(s->region_, std::move(s->pending_), s->id_, s->live_);
                // A moved-from vector has no promised contents, so it is emptied explicitly;
                // leftovers would trigger another frame.
                s->pending_.clear();
                s->deliver({FrameStatus::Complete, std::make_shared<X11FramePixels>(query_, surface)});
                s->lastDelivery_ = now;
                s->idleSent_ = false;
                // Even with no new damage a pass is needed one interval later, to send the idle
                // sample.
                wakeAt(now + s->interval_);
            } else {
                wakeAt(due);
            }
        } else if (!s->idleSent_) {
            if (now >= due && !damagePending_) {
                s->deliver({FrameStatus::Idle, nullptr});
                s->idleSent_ = true;
            } else {
                wakeAt(due);
            }
        } else if (damagePending_) {
            // Damage still unread here means no stream was due above, so this time lies ahead and
            // the wake-up cannot spin.
            wakeAt(due);
        }
    }
    return next;
}

// Handles the query connection failing while events still arrive. The check on `lost_` keeps
// `queryLost_` from being called twice, or after the event connection was lost first.
void CaptureEngine::queryConnectionLost() {
    if (lost_) return;
    connectionLost();
    if (queryLost_) queryLost_("capture");
}

// Ends each running stream once: the list is cleared, and `lost_` makes startStream turn later
// starts away. The posted work holds the stream, so it outlives its removal from the list.
void CaptureEngine::connectionLost() {
    lost_ = true;
    for (auto& stream : running_) {
        completions_.post([stream] { stream->ended(Error("The X server connection was lost.")); });
        stream->running_ = false;
    }
    running_.clear();
}

// Lists streams from creation, started or not, without keeping them alive. Dropping expired
// entries on each call keeps the list from growing.
void CaptureEngine::track(const std::weak_ptr<X11CaptureStream>& stream) {
    std::lock_guard guard(streamsMutex_);
    std::erase_if(streams_, [](const auto& s) { return s.expired(); });
    streams_.push_back(stream);
}

// The streams are copied out under the lock and drained without it, since queued work may create a
// stream, and track would then wait for the same lock.
void CaptureEngine::drainOutputs() {
    std::vector<std::shared_ptr<X11CaptureStream>> live;
    {
        std::lock_guard guard(streamsMutex_);
        for (const auto& s : streams_) {
            if (auto stream = s.lock()) live.push_back(std::move(stream));
        }
    }
    // A stream with samples still queued is alive: each queued sample holds it.
    for (const auto& stream : live) {
        // Draining a queue from its own work would wait for itself.
        if (!stream->queue_->isCurrent()) stream->queue_->drain();
    }
}

// ---- X11CaptureService ----

X11CaptureService::X11CaptureService(DisplayServices& display, std::shared_ptr<EventThread> events,
                                     std::shared_ptr<x11::Connection> query,
                                     std::function<void(const std::string&)> lost)
    : display_(display),
      events_(std::move(events)),
      query_(std::move(query)),
      engine_(std::make_shared<CaptureEngine>(events_, query_, std::move(lost))) {
    engine_->install();
}

// The order matters. With the event thread stopped, no handler can queue more samples; the
// completions are drained next because window lists and still images post work that uses this
// object.
X11CaptureService::~X11CaptureService() {
    events_->stop();
    engine_->releaseStreams();
    engine_->completions().drain();
    // The outputs' work may still call into the other services of the platform, which
    // must outlive it.
    engine_->drainOutputs();
}

// Displays are read on the calling thread, while the window list, which needs round trips, is made
// on the completions queue, where the completion also runs.
void X11CaptureService::capturableContent(const ContentQuery& query,
                                          std::function<void(Result<CapturableContent>)> completion) {
    CapturableContent content;
    for (DisplayId id : display_.onlineDisplays()) content.displays.push_back({id, display_.bounds(id)});
    engine_->completions().post(
        [this, content = std::move(content), query, completion = std::move(completion)]() mutable {
            if (!query_->ok()) {
                completion(Error{"The X server connection was lost."});
                return;
            }
            content.windows = listWindows(query);
            completion(std::move(content));
        });
}

std::vector<CapturableWindow> X11CaptureService::listWindows(const ContentQuery& query) {
    x11::Windows windows(*query_);
    const bool managed = windows.windowManager().has_value();
    std::vector<x11::TopLevelWindow> tops = windows.topLevels();
    std::reverse(tops.begin(), tops.end());  // front to back
    const xcb_atom_t desktopType = query_->ewmh()._NET_WM_WINDOW_TYPE_DESKTOP;
    std::vector<CapturableWindow> out;
    for (const x11::TopLevelWindow& top : tops) {
        // Input-only windows have no pixels to capture.
        if (!top.inputOutput) continue;
        // Override-redirect windows, such as menus and tooltips, are dropped only when no window
        // manager is found.
        if (!managed && top.overrideRedirect) continue;
        if (!query.offScreenWindows && top.mapState != XCB_MAP_STATE_VIEWABLE) continue;
        if (!query.desktopWindows && top.type == desktopType) continue;
        CapturableWindow window;
        window.windowId = top.window;
        if (!top.wmClass.empty()) window.application = top.wmClass;
        window.title = top.title;
        window.frame = Rect(top.rect.x, top.rect.y, top.rect.width, top.rect.height);
        out.push_back(std::move(window));
    }
    return out;
}

// Gives the source's area in root pixels, clipped to the screen. Nothing is returned if the window
// or the root's geometry cannot be read, but the result can also be an empty region, so callers
// must handle both.
std::optional<PixelRect> X11CaptureService::regionOf(const CaptureSource& source) {
    PixelRect region;
    std::optional<Rect> part;
    if (const auto* d = std::get_if<CaptureSource::Display>(&source.content)) {
        part = d->region;
        const Rect b = display_.bounds(d->display);
        region = {static_cast<std::int32_t>(std::lround(b.minX())),
                  static_cast<std::int32_t>(std::lround(b.minY())),
                  static_cast<std::int32_t>(std::lround(b.width())),
                  static_cast<std::int32_t>(std::lround(b.height()))};
    } else {
        const auto& w = std::get<CaptureSource::Window>(source.content);
        const auto frame = x11::Windows(*query_).frameRect(static_cast<xcb_window_t>(w.window));
        if (!frame) return std::nullopt;
        region = {frame->x, frame->y, frame->width, frame->height};
    }
    if (part) {
        // The region is in the display's points, one pixel each on X.
        const Rect& s = *part;
        // The part is relative to the display's corner and cut at its edges: on a 1920 x 1080
        // display at x 1920, a part at x 1800, 400 wide, starts at 3720 and keeps 120 pixels.
        region = PixelRect{region.x + static_cast<std::int32_t>(std::lround(s.minX())),
                           region.y + static_cast<std::int32_t>(std::lround(s.minY())),
                           static_cast<std::int32_t>(std::lround(s.width())),
                           static_cast<std::int32_t>(std::lround(s.height()))}
                     .intersected(region);
    }
    // The screen's size now: the connection's setup data keeps the size it had when the
    // connection was made, and a split resizes the screen.
    x11::Reply<xcb_get_geometry_reply_t> root(
        xcb_get_geometry_reply(query_->get(), xcb_get_geometry(query_->get(), query_->root()), nullptr));
    if (!root) return std::nullopt;
    // Windows may hang over the screen's edge, and readRootPixels needs a region inside the root.
    // A frame at x -50, 200 wide, becomes x 0, 150 wide.
    return region.intersected({0, 0, root->width, root->height});
}

// The region is worked out once, at creation. Content that cannot be found gives an empty region
// and still a stream; start then reports the error.
Result<std::shared_ptr<CaptureStream>> X11CaptureService::createStream(const CaptureSource& source,
                                                                       const StreamSettings& settings,
                                                                       std::weak_ptr<StreamReceiver> receiver,
                                                                       std::shared_ptr<SerialQueue> queue) {
    if (!queue) return Error{"A capture stream needs a queue for its frames."};
    const PixelRect region = regionOf(source).value_or(PixelRect{});
    // 50 frames per second give 0.02 s; zero or less gives no minimum gap, so a change is
    // delivered at the next timer pass.
    const double interval = settings.framesPerSecond > 0 ? 1.0 / settings.framesPerSecond : 0.0;
    auto stream = std::make_shared<X11CaptureStream>(engine_, engine_->nextStreamId(), region, interval,
                                                     std::move(receiver), std::move(queue));
    engine_->track(stream);
    return std::shared_ptr<CaptureStream>(std::move(stream));
}

// All the work, round trips included, runs on the completions queue. The image is never scaled:
// the asked size can only add a border around a window.
void X11CaptureService::captureImage(const CaptureSource& source, const ImageSettings& settings,
                                     std::function<void(Result<std::shared_ptr<Bitmap>>)> completion) {
    engine_->completions().post([this, source, settings, completion = std::move(completion)] {
        const auto region = regionOf(source);
        if (!region || region->empty()) {
            completion(Error{"The content to capture is not on the screen."});
            return;
        }
        const std::vector<std::uint8_t> bgra = readRootPixels(*query_, *region);
        if (bgra.empty()) {
            completion(Error{"The X server did not return the screen's pixels."});
            return;
        }
        // A single window keeps transparent surroundings up to the asked size when its
        // transparency is kept; the window sits in the middle.
        const bool padded =
            std::holds_alternative<CaptureSource::Window>(source.content) && settings.keepsTransparency;
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = padded ? std::max<std::int64_t>(settings.pixelWidth, region->width) : region->width;
        bitmap->height =
            padded ? std::max<std::int64_t>(settings.pixelHeight, region->height) : region->height;
        // Each pixel is either opaque or all zero, so its colour values are the same premultiplied
        // or not.
        bitmap->premultiplied = true;
        bitmap->rgba.assign(static_cast<std::size_t>(bitmap->width * bitmap->height * 4), 0);
        // A 500 x 400 window in an asked 800 x 600 gets offsets 150 and 100. An odd leftover pixel
        // falls to the right or bottom, and without padding both offsets are 0.
        const std::int64_t ox = (bitmap->width - region->width) / 2,
                           oy = (bitmap->height - region->height) / 2;
        for (std::int64_t y = 0; y < region->height; ++y) {
            for (std::int64_t x = 0; x < region->width; ++x) {
                const std::uint8_t* s = &bgra[static_cast<std::size_t>((y * region->width + x) * 4)];
                std::uint8_t* d =
                    &bitmap->rgba[static_cast<std::size_t>(((y + oy) * bitmap->width + x + ox) * 4)];
                // The screen's bytes come blue first and the bitmap wants red first: 10, 20, 30
                // becomes 30, 20, 10.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 255;
            }
        }
        completion(bitmap);
    });
}

}  // namespace vistrel
