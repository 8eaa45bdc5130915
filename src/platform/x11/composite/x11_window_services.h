#pragma once

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display_services.h"
#include "platform/window_services.h"
#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/layer_tree.h"
#include "platform/x11/connection.h"

namespace vistrel {

class X11WindowServices;

// A compositor surface: an override-redirect window over the monitor's root region,
// raised above every other window whenever another one maps or restacks, with an
// empty input shape, painted from its layer tree by a LayerRenderer.
class X11CompositorSurface : public CompositorSurface {
public:
    X11CompositorSurface(X11WindowServices& services, DisplayId monitor, Color background);
    ~X11CompositorSurface() override;

    std::shared_ptr<Layer> rootLayer() const override { return root_; }
    void fitMonitor() override;

private:
    X11WindowServices& services_;
    xcb_connection_t* c_;
    DisplayId monitor_;
    xcb_window_t window_;
    PixelRect pixels_;
    std::shared_ptr<X11Layer> root_;
    std::shared_ptr<LayerRenderer> renderer_;
};

class X11WindowServices : public WindowServices {
public:
    // Windows are made and painted over `connection`, which must have Render's formats.
    X11WindowServices(std::string displayName, DisplayServices& display,
                      std::shared_ptr<x11::Connection> connection, std::shared_ptr<EventThread> events);
    ~X11WindowServices() override;

    std::unique_ptr<CompositorSurface> createSurface(DisplayId monitor, Color background) override;
    std::shared_ptr<Layer> createLayer() override;
    void beginLayerChanges() override;
    void commitLayerChanges() override;
    void paintNow() override;
    std::unique_ptr<FrameClock> createFrameClock(DisplayId display) override;
    double mediaTime() override;

    x11::Connection& connection() { return *connection_; }
    // A monitor's region of the root window, one pixel a point.
    Rect monitorBounds(DisplayId monitor);

    // Called by surfaces. Main thread.
    void track(xcb_window_t window, std::weak_ptr<LayerRenderer> renderer);
    void untrack(xcb_window_t window);
    void setMapped(xcb_window_t window);

private:
    void handleEvent(const xcb_generic_event_t& event);
    void raiseSurfaces();

    std::string displayName_;
    DisplayServices& display_;
    std::shared_ptr<x11::Connection> connection_;
    std::shared_ptr<EventThread> events_;
    struct Tracked {
        std::weak_ptr<LayerRenderer> renderer;
        bool mapped = false;
    };
    std::mutex mutex_;
    std::map<xcb_window_t, Tracked> windows_;
};

}  // namespace vistrel
