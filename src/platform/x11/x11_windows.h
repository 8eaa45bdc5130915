#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection.h"

namespace vistrel::x11 {

// A rectangle of the root window in pixels.
struct WindowRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// A top-level window as the desktop shows it: a managed client (with a window manager)
// or a child of the root (without one).
struct TopLevelWindow {
    xcb_window_t window = XCB_NONE;
    // Its ancestor that is a child of the root: the window manager's frame, or the
    // window itself.
    xcb_window_t frame = XCB_NONE;
    // The frame's outer rectangle (borders included) in root coordinates.
    WindowRect rect;
    // _NET_WM_PID, when set.
    std::optional<std::uint32_t> pid;
    // The class of WM_CLASS (its second string).
    std::string wmClass;
    // _NET_WM_NAME, else WM_NAME.
    std::string title;
    // The first _NET_WM_WINDOW_TYPE, none when unset.
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t mapState = XCB_MAP_STATE_UNMAPPED;
    bool overrideRedirect = false;
    bool inputOutput = false;
};

// The window queries of this backend, over EWMH and ICCCM on one connection (whose
// EWMH atoms were interned as it opened). Every listing sends its requests first and
// then collects the replies, so it costs a few round trips, not a few per window. XCB
// connections are thread-safe: the object may serve any thread.
class Windows {
public:
    explicit Windows(Connection& connection) : c_(connection) {}

    xcb_ewmh_connection_t& ewmh() { return c_.ewmh(); }
    xcb_window_t root() const { return c_.root(); }

    // The window manager's check window, or nothing when none runs: a stale property
    // of one that has gone names a window that is no longer there, or one that does
    // not name itself.
    std::optional<xcb_window_t> windowManager();
    // The running window manager's name as it publishes it on its check window
    // (_NET_WM_NAME, else WM_NAME); nothing when none runs.
    std::optional<std::string> windowManagerName();
    // Whether the window manager announces `atom` in _NET_SUPPORTED.
    bool supports(xcb_atom_t atom);

    // The top-level windows from the bottom of the stack to the top: the window
    // manager's client list (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST) when one
    // runs, the children of the root otherwise. Windows that go while they are read
    // are left out.
    std::vector<TopLevelWindow> topLevels();

    // The ancestor of `window` that is a child of the root, or nothing when the window
    // has gone.
    std::optional<xcb_window_t> frameOf(xcb_window_t window);
    // The outer rectangle of the frame of `window`, or nothing when it has gone.
    std::optional<WindowRect> frameRect(xcb_window_t window);

    // Asks for the frame of `window` to be at (x, y): through the window manager
    // (_NET_MOVERESIZE_WINDOW) when one runs and supports it, otherwise as a configure
    // request (which a window manager without the EWMH request receives as such).
    void requestMove(xcb_window_t window, std::int32_t x, std::int32_t y);

private:
    std::vector<xcb_window_t> framesOf(const std::vector<xcb_window_t>& windows);
    std::vector<std::optional<WindowRect>> rectsOf(const std::vector<xcb_window_t>& frames);

    Connection& c_;
};

}  // namespace vistrel::x11
