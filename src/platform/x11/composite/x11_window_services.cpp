#include "platform/x11/composite/x11_window_services.h"

#include <unistd.h>
#include <xcb/shape.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/x11/composite/frame_clock.h"

namespace vistrel {

// ---- X11Window ----

X11Window::X11Window(X11WindowServices& services, Rect frame)
    : services_(services), c_(services.connection().get()), frame_(frame), pixels_(services.toRoot(frame)) {
    x11::Connection& x = services.connection();
    window_ = x.generateId();
    const std::uint32_t values[] = {x.screen()->black_pixel, 1};
    xcb_create_window(
        c_, XCB_COPY_FROM_PARENT, window_, x.root(), static_cast<std::int16_t>(pixels_.x),
        static_cast<std::int16_t>(pixels_.y), static_cast<std::uint16_t>(std::max(pixels_.width, 1)),
        static_cast<std::uint16_t>(std::max(pixels_.height, 1)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    static const char wmClass[] = "vistrel\0Vistrel";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    static const char title[] = "Vistrel compositor";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, x.ewmh()._NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_flush(c_);
    services_.track(window_, {});
}

X11Window::~X11Window() {
    services_.untrack(window_);
    if (root_) root_->detachRenderer();
    if (renderer_) renderer_->shutdown();
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
}

void X11Window::setLevel(WindowLevel level) {
    services_.setShielding(window_, level == WindowLevel::Shielding, false);
}

// Spaces, shadows, release on close and sharing have no X counterpart: an
// override-redirect window is on every workspace, has no shadow and can be captured.
void X11Window::setCollectionBehavior(std::uint64_t) {}
void X11Window::setHasShadow(bool) {}
void X11Window::setReleasedWhenClosed(bool) {}
void X11Window::setSharingType(int) {}
void X11Window::setOpaque(bool) {}

void X11Window::setIgnoresMouseEvents(bool ignores) {
    if (ignores) {
        // An empty input shape: every pointer event goes to the windows below.
        xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_, 0,
                             0, 0, nullptr);
    } else {
        xcb_shape_mask(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window_, 0, 0, XCB_NONE);
    }
    xcb_flush(c_);
}

void X11Window::setBackgroundColor(Color color) {
    const auto channel = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    const std::uint32_t pixel = channel(color.red) << 16 | channel(color.green) << 8 | channel(color.blue);
    xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXEL, &pixel);
    xcb_flush(c_);
}

std::shared_ptr<Layer> X11Window::setLayerBackedContentView(Rect frame, Color background) {
    if (root_) root_->detachRenderer();
    if (renderer_) renderer_->shutdown();
    root_ = std::make_shared<X11Layer>();
    root_->setFrame(frame);
    root_->setBackgroundColor(background);
    renderer_ =
        std::make_shared<LayerRenderer>(services_.connection(), window_, pixels_.width, pixels_.height);
    renderer_->start();
    root_->attachRenderer(renderer_);
    services_.track(window_, renderer_);
    renderer_->requestPaint();
    return root_;
}

void X11Window::setFrame(Rect frame, bool) {
    frame_ = frame;
    pixels_ = services_.toRoot(frame);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(pixels_.x),
                                    static_cast<std::uint32_t>(pixels_.y),
                                    static_cast<std::uint32_t>(std::max(pixels_.width, 1)),
                                    static_cast<std::uint32_t>(std::max(pixels_.height, 1))};
    xcb_configure_window(
        c_, window_,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
        values);
    xcb_flush(c_);
    if (renderer_) renderer_->resize(pixels_.width, pixels_.height);
}

Rect X11Window::frame() const { return frame_; }

void X11Window::orderFrontRegardless() {
    xcb_map_window(c_, window_);
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(c_);
    services_.setShielding(window_, false, true);
}

void X11Window::orderOut() {
    xcb_unmap_window(c_, window_);
    xcb_flush(c_);
}

// ---- X11WindowServices ----

X11WindowServices::X11WindowServices(std::string displayName, DisplayServices& display,
                                     std::shared_ptr<x11::Connection> connection,
                                     std::shared_ptr<EventThread> events)
    : displayName_(std::move(displayName)),
      display_(display),
      connection_(std::move(connection)),
      events_(std::move(events)) {
    events_->addEventHandler([this](const xcb_generic_event_t& e) { handleEvent(e); });
    // Stacking changes of other top-level windows, to keep shielding windows on top.
    events_->post([this] {
        x11::Connection& x = events_->connection();
        const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, mask);
    });
}

X11WindowServices::~X11WindowServices() { events_->stop(); }

std::unique_ptr<Window> X11WindowServices::createWindow(Rect contentRect, std::uint64_t, int, bool) {
    return std::make_unique<X11Window>(*this, contentRect);
}

std::shared_ptr<Layer> X11WindowServices::createLayer() { return std::make_shared<X11Layer>(); }

void X11WindowServices::beginTransaction() { layer_transaction::begin(); }

// Layers have no implicit animations to disable.
void X11WindowServices::setDisableActions(bool) {}

void X11WindowServices::commitTransaction() {
    if (layer_transaction::commit()) layer_transaction::requestPaints();
}

void X11WindowServices::flushTransaction() { layer_transaction::flushPaints(); }

std::unique_ptr<FrameClock> X11WindowServices::createFrameClock(DisplayId display) {
    const auto mode = display_.currentMode(display);
    if (!mode) return nullptr;
    return std::make_unique<X11FrameClock>(displayName_, display_.bounds(display), mode->refreshRate);
}

double X11WindowServices::mediaTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

PixelRect X11WindowServices::toRoot(Rect frame) {
    // Global points put the origin at the main display's bottom-left: the main display
    // is the one at the origin of root coordinates.
    double mainHeight = connection_->screen()->height_in_pixels;
    for (DisplayId id : display_.onlineDisplays()) {
        const Rect b = display_.bounds(id);
        if (b.minX() == 0 && b.minY() == 0) {
            mainHeight = b.height();
            break;
        }
    }
    const auto x = static_cast<std::int32_t>(std::lround(frame.minX()));
    const auto y = static_cast<std::int32_t>(std::lround(mainHeight - frame.maxY()));
    return {x, y, static_cast<std::int32_t>(std::lround(frame.width())),
            static_cast<std::int32_t>(std::lround(frame.height()))};
}

void X11WindowServices::track(xcb_window_t window, std::weak_ptr<LayerRenderer> renderer) {
    bool first = false;
    {
        std::lock_guard guard(mutex_);
        first = windows_.find(window) == windows_.end();
        windows_[window].renderer = std::move(renderer);
    }
    if (first) {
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

void X11WindowServices::setShielding(xcb_window_t window, bool shielding, bool mapped) {
    std::lock_guard guard(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (mapped) {
        it->second.mapped = true;
    } else {
        it->second.shielding = shielding;
    }
}

void X11WindowServices::raiseShielding() {
    std::vector<xcb_window_t> raise;
    {
        std::lock_guard guard(mutex_);
        for (auto& [w, t] : windows_) {
            if (t.shielding && t.mapped) raise.push_back(w);
        }
    }
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    for (xcb_window_t w : raise)
        xcb_configure_window(events_->connection().get(), w, XCB_CONFIG_WINDOW_STACK_MODE, above);
}

void X11WindowServices::handleEvent(const xcb_generic_event_t& event) {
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
            if (auto it = windows_.find(e.window); it != windows_.end())
                renderer = it->second.renderer.lock();
        }
        if (renderer) {
            renderer->addDirtyPixels({e.x, e.y, e.width, e.height});
            renderer->requestPaint();
        }
    } else if (type == XCB_MAP_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (e.event == connection_->root() && !isOurs(e.window)) raiseShielding();
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.event == connection_->root() && !isOurs(e.window)) raiseShielding();
    } else if (type == XCB_UNMAP_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        std::lock_guard guard(mutex_);
        if (auto it = windows_.find(e.window); it != windows_.end() && e.event == e.window)
            it->second.mapped = false;
    }
}

}  // namespace vistrel
