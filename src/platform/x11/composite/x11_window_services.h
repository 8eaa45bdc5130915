#pragma once

#include <xcb/xcb.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display_services.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/window_services.h"
#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/layer_tree.h"
#include "platform/x11/connection.h"

namespace vistrel {

class X11WindowServices;

// A compositor surface: an override-redirect window over the monitor's root region,
// raised above every other window whenever another one maps or restacks, with an
// empty input shape, painted from its layer tree by a LayerRenderer.
//
// The window is made over a connection of its own, so that another client that closes
// it (xkill closes the connection that owns the window) takes nothing else with it.
// When the window is destroyed or unmapped by anyone else, a new one, over a new
// connection, shows the same layer tree within a few frames. Should that fail, or
// should the window go again and again, the services' `failed` handler is told why
// and the surface shows nothing more.
class X11CompositorSurface : public CompositorSurface {
public:
    // Use make(): the constructor leaves the surface without a window.
    X11CompositorSurface(X11WindowServices& services, DisplayId monitor, Color background);
    ~X11CompositorSurface() override;

    // A surface with its window, or why there is none.
    static Result<std::unique_ptr<X11CompositorSurface>> make(X11WindowServices& services, DisplayId monitor,
                                                              Color background);

    std::shared_ptr<Layer> rootLayer() const override { return root_; }
    void fitMonitor() override;

    // The window now showing the layer tree (none once the surface gave up).
    xcb_window_t window() const { return window_; }

    // More windows lost than this within kReplacementPeriod seconds: another client
    // keeps closing them, and the surface gives up.
    static constexpr int kMaxReplacements = 3;
    static constexpr double kReplacementPeriod = 10.0;

private:
    // Opens a connection and makes the window and its renderer.
    Status build();
    struct Picture {
        std::shared_ptr<x11::Connection> connection;
        xcb_window_t window = XCB_NONE;
    };
    // Stops painting the window and hands it over with its connection.
    Picture release();
    // Destroys a released window; its connection closes as the value goes.
    static void destroy(const Picture& picture);
    // Lets go of the window, its renderer and its connection.
    void dismantle();
    std::function<void()> goneHandler(xcb_window_t window);
    // Whether the window is mapped and viewable, as the server says now.
    bool shown();
    // Main thread: the window went without this surface asking.
    void windowGone(xcb_window_t window);

    X11WindowServices& services_;
    DisplayId monitor_;
    Color background_;
    std::shared_ptr<x11::Connection> connection_;
    xcb_window_t window_ = XCB_NONE;
    PixelRect pixels_;
    std::shared_ptr<X11Layer> root_;
    std::shared_ptr<LayerRenderer> renderer_;
    std::deque<double> replacements_;  // when windows were made again
    // Work posted to the main thread finds the surface through this, or nothing.
    std::shared_ptr<X11CompositorSurface*> self_;
};

class X11WindowServices : public WindowServices {
public:
    // Windows are made and painted over connections of their own to `displayName`;
    // `connection`, which must have Render's formats, serves the other requests.
    // `failed` is told, on the main thread, when a surface cannot show its layers any
    // more, with the reason for the user.
    X11WindowServices(std::string displayName, DisplayServices& display,
                      std::shared_ptr<x11::Connection> connection, std::shared_ptr<EventThread> events,
                      std::function<void(const std::string& message)> failed = {});
    ~X11WindowServices() override;

    std::unique_ptr<CompositorSurface> createSurface(DisplayId monitor, Color background) override;
    std::shared_ptr<Layer> createLayer() override;
    void beginLayerChanges() override;
    void commitLayerChanges() override;
    void paintNow() override;
    std::unique_ptr<FrameClock> createFrameClock(DisplayId display) override;

    const std::string& displayName() const { return displayName_; }
    // A monitor's region of the root window, one pixel a point.
    Rect monitorBounds(DisplayId monitor);

    // Called by surfaces. Main thread. `gone` is called on the event thread, once, when
    // the tracked window is destroyed or unmapped while tracked.
    void track(xcb_window_t window, std::weak_ptr<LayerRenderer> renderer, std::function<void()> gone);
    void untrack(xcb_window_t window);
    void setMapped(xcb_window_t window);
    MainLoop& mainLoop() { return mainLoop_; }
    void surfaceFailed(const std::string& message) {
        if (failed_) failed_(message);
    }

private:
    void handleEvent(const xcb_generic_event_t& event);
    void raiseSurfaces();

    std::string displayName_;
    DisplayServices& display_;
    std::shared_ptr<x11::Connection> connection_;
    std::shared_ptr<EventThread> events_;
    std::function<void(const std::string&)> failed_;
    QtMainLoop mainLoop_;
    struct Tracked {
        std::weak_ptr<LayerRenderer> renderer;
        std::function<void()> gone;
        bool mapped = false;
    };
    std::mutex mutex_;
    std::map<xcb_window_t, Tracked> windows_;
};

}  // namespace vistrel
