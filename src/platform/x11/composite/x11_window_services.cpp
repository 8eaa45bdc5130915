/*
 * Shows a monitor's layer tree in an override-redirect window that lets input through, and keeps
 * that window on top, fitted to the monitor and alive. A surface paints over a connection of its
 * own, while events arrive on the shared event thread, which finds the window in a table under a
 * mutex and either marks its renderer dirty or reports the window lost. A loss is passed to the
 * main loop, where the surface builds a new window or, after too many losses, gives up through
 * surfaceFailed. Building goes from window to renderer to tracking to mapping, and a window is
 * untracked before it is destroyed.
 */
#include "platform/x11/composite/x11_window_services.h"

#include <unistd.h>
#include <xcb/shape.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/x11/composite/frame_clock.h"

namespace vistrel {

// ---- X11CompositorSurface ----

namespace {

PixelRect pixelsOf(Rect bounds) {
    return {static_cast<std::int32_t>(std::lround(bounds.minX())),
            static_cast<std::int32_t>(std::lround(bounds.minY())),
            static_cast<std::int32_t>(std::lround(bounds.width())),
            static_cast<std::int32_t>(std::lround(bounds.height()))};
}

// Packs the colour as 0xRRGGBB and drops alpha. Channels are clamped first, so a value out of
// range cannot spill into its neighbour: red 1, green 0.5, blue 0 gives 0xFF8000.
std::uint32_t pixelOf(Color color) {
    const auto channel = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return channel(color.red) << 16 | channel(color.green) << 8 | channel(color.blue);
}

}  // namespace

// Makes only the state that outlives a window: the root layer, which is attached to each new
// renderer in turn, and self_, a shared cell pointing back here that late callbacks watch. The
// window itself comes from build(), which can fail.
X11CompositorSurface::X11CompositorSurface(X11WindowServices& services, DisplayId monitor, Color background)
    : services_(services),
      monitor_(monitor),
      background_(background),
      pixels_(pixelsOf(services.monitorBounds(monitor))),
      self_(std::make_shared<X11CompositorSurface*>(this)) {
    root_ = std::make_shared<X11Layer>();
    root_->setFrame(Rect(0, 0, pixels_.width, pixels_.height));
    root_->setBackgroundColor(background);
}

Result<std::unique_ptr<X11CompositorSurface>> X11CompositorSurface::make(X11WindowServices& services,
                                                                         DisplayId monitor,
                                                                         Color background) {
    auto surface = std::make_unique<X11CompositorSurface>(services, monitor, background);
    // A failed build leaves connection_ empty, so the destructor that runs on this return finds
    // nothing to take down.
    if (Status built = surface->build(); !built) return std::move(built).error();
    return surface;
}

// Clears the cell first, so a loss notice still queued in the main loop finds no surface to call.
X11CompositorSurface::~X11CompositorSurface() {
    *self_ = nullptr;
    dismantle();
}

// Serves both the first window and each replacement, and expects connection_ to be empty. It opens
// a new connection every time, because a window closed by killing its client takes the old
// connection with it.
Status X11CompositorSurface::build() {
    auto opened = x11::Connection::open(services_.displayName());
    if (!opened) return std::move(opened).error();
    const std::shared_ptr<x11::Connection> connection = std::move(*opened);
    if (!connection->renderFormats()) return Error("the X server no longer offers Render");
    xcb_connection_t* c = connection->get();
    const xcb_window_t window = connection->generateId();
    // X reads the values in the order of the mask bits: background pixel first, then
    // override-redirect. The background pixel lets the server fill the window before the first
    // paint.
    const std::uint32_t values[] = {pixelOf(background_), 1};
    // X refuses a window of zero width or height, so an empty monitor rectangle still gets one
    // pixel.
    xcb_create_window(
        c, XCB_COPY_FROM_PARENT, window, connection->root(), static_cast<std::int16_t>(pixels_.x),
        static_cast<std::int16_t>(pixels_.y), static_cast<std::uint16_t>(std::max(pixels_.width, 1)),
        static_cast<std::uint16_t>(std::max(pixels_.height, 1)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // WM_CLASS is two strings, instance and class, each ended by a NUL. sizeof counts the last NUL
    // too, giving 16 bytes, while the title below is sent without its NUL, as 18.
    static const char wmClass[] = "vistrel\0Vistrel";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    static const char title[] = "Vistrel compositor";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection->ewmh()._NET_WM_PID, XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    // An empty input shape: every pointer event goes to the windows below.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0,
                         nullptr);
    // A round trip, not a flush: the event connection selects the window's exposures
    // next, and the server may take its request before this connection's creation,
    // which would leave every later exposure unpainted.
    connection->sync();

    // No step from here on returns an error, so the members are set either all together or not at
    // all.
    connection_ = std::move(connection);
    window_ = window;
    renderer_ = std::make_shared<LayerRenderer>(connection_, window_, pixels_.width, pixels_.height);
    renderer_->start();
    root_->attachRenderer(renderer_);
    // Tracked before it is mapped, so that handleEvent knows the window as ours when its map
    // notice arrives. The paint requested next does not depend on an exposure.
    services_.track(window_, renderer_, goneHandler(window_));
    renderer_->requestPaint();

    // Override-redirect, so no window manager moves it; kept above every other window.
    xcb_map_window(c, window_);
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(c);
    // raiseSurfaces passes over a window until this mark is set.
    services_.setMapped(window_);
    return {};
}

// Detaches the surface from its window without destroying it, so that the caller decides when the
// window goes. With window_ cleared, late notices about the old id no longer match. When there is
// no connection the result is an empty Picture, which destroy ignores.
X11CompositorSurface::Picture X11CompositorSurface::release() {
    Picture old{std::move(connection_), window_};
    window_ = XCB_NONE;
    if (!old.connection) return old;
    services_.untrack(old.window);
    root_->detachRenderer();
    renderer_->shutdown();
    renderer_.reset();
    return old;
}

// The window may already be gone. The requests are unchecked, so the server's error then comes
// back as an event on this connection and not as a failure here.
void X11CompositorSurface::destroy(const Picture& picture) {
    if (!picture.connection) return;
    xcb_connection_t* c = picture.connection->get();
    xcb_unmap_window(c, picture.window);
    xcb_destroy_window(c, picture.window);
    xcb_flush(c);
}

// Can be repeated: after the first call release returns an empty Picture. The destructor relies on
// this when windowGone has already given up.
void X11CompositorSurface::dismantle() { destroy(release()); }

// The handler runs on the event thread and only queues work, since the surface belongs to the main
// loop. It holds the cell weakly, as the surface may be destroyed before the queued call runs, and
// carries the window id so that windowGone can tell a stale notice. The services are held by
// reference and must outlive it.
std::function<void()> X11CompositorSurface::goneHandler(xcb_window_t window) {
    return [&services = services_, weak = std::weak_ptr(self_), window] {
        services.mainLoop().after(0, [weak, window] {
            if (const auto self = weak.lock(); self && *self) (*self)->windowGone(window);
        });
    };
}

// Costs a round trip. A missing reply, as for a destroyed window or a broken connection, counts as
// not shown.
bool X11CompositorSurface::shown() {
    xcb_connection_t* c = connection_->get();
    x11::Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Runs on the main loop. It drops stale notices, then checks with the server, and only then spends
// one of the limited replacements.
void X11CompositorSurface::windowGone(xcb_window_t window) {
    if (window != window_ || !connection_) return;
    // A window made again can have the id of the one that went (a killed connection's
    // ids are given out anew), and news of the old one can come after it is made.
    if (shown()) {
        // handleEvent used up the handler when it reported the loss, so it is registered again
        // here; otherwise the next loss would go unnoticed.
        services_.track(window_, renderer_, goneHandler(window_));
        return;
    }
    // Times are appended in order, so the oldest is in front and trimming can stop at the first
    // recent one. Were kMaxReplacements 3, three losses within the period would be replaced and
    // the fourth would end the split, hence the + 1 in the message.
    const double now = services_.mainLoop().now();
    while (!replacements_.empty() && now - replacements_.front() > kReplacementPeriod)
        replacements_.pop_front();
    if (static_cast<int>(replacements_.size()) >= kMaxReplacements) {
        dismantle();
        services_.surfaceFailed(
            "Another program closed the window that shows the panes (\u201CVistrel "
            "compositor\u201D) " +
            std::to_string(kMaxReplacements + 1) + " times within " +
            std::to_string(static_cast<int>(kReplacementPeriod)) +
            " seconds, so the split was stopped and the desktop put back.");
        return;
    }
    replacements_.push_back(now);
    // The old connection stays open until the new one is made, so the new window's id
    // differs from the old one's while the old one can still be seen.
    const Picture old = release();
    const Status built = build();
    destroy(old);
    // connection_ stays empty after a failed build, so later notices and fitMonitor's window
    // requests are skipped.
    if (!built) {
        services_.surfaceFailed(
            "Another program closed the window that shows the panes (\u201CVistrel "
            "compositor\u201D), and a new one could not be made (" +
            built.error().text + "), so the split was stopped and the desktop put back.");
        return;
    }
    // Everything is painted again on the new window.
    renderer_->addDirtyPixels({0, 0, pixels_.width, pixels_.height});
    renderer_->requestPaint();
}

// The root layer, the window and the renderer each hold the monitor's size, so all three have to
// change together.
void X11CompositorSurface::fitMonitor() {
    pixels_ = pixelsOf(services_.monitorBounds(monitor_));
    root_->setFrame(Rect(0, 0, pixels_.width, pixels_.height));
    if (!connection_) return;
    // Again in mask bit order: x, y, width, height. A negative position survives the cast, because
    // the server reads the low 16 bits as signed.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(pixels_.x),
                                    static_cast<std::uint32_t>(pixels_.y),
                                    static_cast<std::uint32_t>(std::max(pixels_.width, 1)),
                                    static_cast<std::uint32_t>(std::max(pixels_.height, 1))};
    xcb_configure_window(
        connection_->get(), window_,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
        values);
    xcb_flush(connection_->get());
    renderer_->resize(pixels_.width, pixels_.height);
}

// ---- X11WindowServices ----

X11WindowServices::X11WindowServices(std::string displayName, DisplayServices& display,
                                     std::shared_ptr<x11::Connection> connection,
                                     std::shared_ptr<EventThread> events,
                                     std::function<void(const std::string& message)> failed)
    : displayName_(std::move(displayName)),
      display_(display),
      connection_(std::move(connection)),
      events_(std::move(events)),
      failed_(std::move(failed)) {
    events_->addEventHandler([this](const xcb_generic_event_t& e) { handleEvent(e); });
    // Stacking changes of other top-level windows, to keep the surfaces on top.
    events_->post([this] {
        x11::Connection& x = events_->connection();
        // An event mask belongs to one client and one window, and a new one replaces the old. Any
        // other selection on the root over this connection has to include this bit, or the
        // surfaces would no longer learn of windows mapped above them.
        const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, mask);
    });
}

// The event handler and the posted tasks hold a bare `this`, so the thread is stopped before the
// members are destroyed.
X11WindowServices::~X11WindowServices() { events_->stop(); }

std::unique_ptr<CompositorSurface> X11WindowServices::createSurface(DisplayId monitor, Color background) {
    // The port has no word for why: the compositor names the missing surface itself.
    return X11CompositorSurface::make(*this, monitor, background).value_or(nullptr);
}

std::shared_ptr<Layer> X11WindowServices::createLayer() { return std::make_shared<X11Layer>(); }

void X11WindowServices::beginLayerChanges() { LayerBatch::current().begin(); }

void X11WindowServices::commitLayerChanges() {
    if (LayerBatch::current().commit()) layer_transaction::requestPaints();
}

void X11WindowServices::paintNow() { layer_transaction::flushPaints(); }

std::unique_ptr<FrameClock> X11WindowServices::createFrameClock(DisplayId display) {
    const auto mode = display_.currentMode(display);
    // Without a current mode there is no refresh rate to run the clock at, so callers must expect
    // null.
    if (!mode) return nullptr;
    return std::make_unique<X11FrameClock>(displayName_, display_.bounds(display), mode->refreshRate);
}

Rect X11WindowServices::monitorBounds(DisplayId monitor) { return display_.bounds(monitor); }

// Registers a window, or swaps the renderer and handler of one already known. The table holds the
// renderer weakly, so tracking does not keep it alive.
void X11WindowServices::track(xcb_window_t window, std::weak_ptr<LayerRenderer> renderer,
                              std::function<void()> gone) {
    bool first = false;
    {
        std::lock_guard guard(mutex_);
        // Has to be looked up before the next line, where operator[] inserts the entry.
        first = windows_.find(window) == windows_.end();
        windows_[window].renderer = std::move(renderer);
        windows_[window].gone = std::move(gone);
    }
    if (first) {
        // The server sends events to the connection that selected them, so the request is posted
        // to the event thread and not made on the surface's own connection. Once per entry is
        // enough.
        events_->post([this, window] {
            const std::uint32_t mask[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            xcb_change_window_attributes(events_->connection().get(), window, XCB_CW_EVENT_MASK, mask);
        });
    }
}

void X11WindowServices::untrack(xcb_window_t window) {
    std::lock_guard guard(mutex_);
    windows_.erase(window);
}

void X11WindowServices::setMapped(xcb_window_t window) {
    std::lock_guard guard(mutex_);
    // Uses find, not operator[], so that a window untracked in the meantime is not entered again
    // without a renderer.
    if (auto it = windows_.find(window); it != windows_.end()) it->second.mapped = true;
}

// Collects the ids under the lock and sends the requests after releasing it.
void X11WindowServices::raiseSurfaces() {
    std::vector<xcb_window_t> raise;
    {
        std::lock_guard guard(mutex_);
        for (auto& [w, t] : windows_) {
            if (t.mapped) raise.push_back(w);
        }
    }
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    for (xcb_window_t w : raise)
        xcb_configure_window(events_->connection().get(), w, XCB_CONFIG_WINDOW_STACK_MODE, above);
}

void X11WindowServices::handleEvent(const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client with SendEvent; masking it lets them take
    // the same branches.
    const std::uint8_t type = event.response_type & 0x7f;
    auto isOurs = [&](xcb_window_t w) {
        std::lock_guard guard(mutex_);
        return windows_.count(w) != 0;
    };
    if (type == XCB_EXPOSE) {
        const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
        std::shared_ptr<LayerRenderer> renderer;
        {
            std::lock_guard guard(mutex_);
            // Locking the weak pointer keeps the renderer alive through the calls below, even if
            // the surface lets go of it on the main thread.
            if (auto it = windows_.find(e.window); it != windows_.end())
                renderer = it->second.renderer.lock();
        }
        if (renderer) {
            // Exposed areas are relative to the window's corner, as is the full repaint in
            // windowGone.
            renderer->addDirtyPixels({e.x, e.y, e.width, e.height});
            renderer->requestPaint();
        }
    } else if (type == XCB_MAP_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (e.event == connection_->root() && !isOurs(e.window)) raiseSurfaces();
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        // Raising a surface itself causes a configure notice. Without the isOurs test each raise
        // would set off another.
        if (e.event == connection_->root() && !isOurs(e.window)) raiseSurfaces();
    } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
        // Either from the root's substructure, selected before any surface was made,
        // so even a window closed at once is seen. A surface untracks its window
        // before it unmaps it itself.
        const xcb_window_t parent = type == XCB_UNMAP_NOTIFY
                                        ? reinterpret_cast<const xcb_unmap_notify_event_t&>(event).event
                                        : reinterpret_cast<const xcb_destroy_notify_event_t&>(event).event;
        const xcb_window_t window = type == XCB_UNMAP_NOTIFY
                                        ? reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window
                                        : reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
        // The window's own structure selection delivers the same news again with the window as
        // `event`. Only the root's copy is used.
        if (parent != connection_->root()) return;
        std::function<void()> gone;
        {
            std::lock_guard guard(mutex_);
            if (auto it = windows_.find(window); it != windows_.end()) {
                it->second.mapped = false;
                // Destroying a mapped window sends an unmap and then a destroy notice. Taking the
                // handler out at the first makes the second find none, so one loss is reported
                // once.
                gone = std::move(it->second.gone);
                it->second.gone = nullptr;
            }
        }
        // Called after the lock is released, so that a handler may use the table itself.
        if (gone) gone();
    }
}

}  // namespace vistrel
