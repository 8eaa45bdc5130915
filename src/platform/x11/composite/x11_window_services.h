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

// An override-redirect window: above every other window while at the shielding
// level, transparent to input when it ignores mouse events, painted from its layer
// tree by a LayerRenderer.
class X11Window : public Window {
public:
    X11Window(X11WindowServices& services, Rect frame);
    ~X11Window() override;

    void setLevel(WindowLevel level) override;
    void setCollectionBehavior(std::uint64_t behavior) override;
    void setIgnoresMouseEvents(bool ignores) override;
    void setOpaque(bool opaque) override;
    void setHasShadow(bool shadow) override;
    void setBackgroundColor(Color color) override;
    void setReleasedWhenClosed(bool released) override;
    void setSharingType(int type) override;
    std::shared_ptr<Layer> setLayerBackedContentView(Rect frame, Color background) override;
    void setFrame(Rect frame, bool display) override;
    Rect frame() const override;
    void orderFrontRegardless() override;
    void orderOut() override;

private:
    X11WindowServices& services_;
    xcb_connection_t* c_;
    xcb_window_t window_;
    Rect frame_;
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

    std::unique_ptr<Window> createWindow(Rect contentRect, std::uint64_t styleMask, int backing,
                                         bool defer) override;
    std::shared_ptr<Layer> createLayer() override;
    void beginTransaction() override;
    void setDisableActions(bool disable) override;
    void commitTransaction() override;
    void flushTransaction() override;
    std::unique_ptr<FrameClock> createFrameClock(DisplayId display) override;
    double mediaTime() override;

    x11::Connection& connection() { return *connection_; }
    // A window frame in global points (origin bottom-left of the main display, y
    // upwards) as a rectangle of root pixels.
    PixelRect toRoot(Rect frame);

    // Called by windows. Main thread.
    void track(xcb_window_t window, std::weak_ptr<LayerRenderer> renderer);
    void untrack(xcb_window_t window);
    void setShielding(xcb_window_t window, bool shielding, bool mapped);

private:
    void handleEvent(const xcb_generic_event_t& event);
    void raiseShielding();

    std::string displayName_;
    DisplayServices& display_;
    std::shared_ptr<x11::Connection> connection_;
    std::shared_ptr<EventThread> events_;
    struct Tracked {
        std::weak_ptr<LayerRenderer> renderer;
        bool shielding = false;
        bool mapped = false;
    };
    std::mutex mutex_;
    std::map<xcb_window_t, Tracked> windows_;
};

}  // namespace vistrel
