#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/window_moves.h"
#include "platform/x11/connection.h"
#include "platform/x11/x11_windows.h"

namespace vistrel::x11 {

// The WM_CLASS class that this application's windows carry: Qt names the class after
// the application name, "Vistrel".
inline constexpr const char* kApplicationClass = "Vistrel";

// Other clients' windows over EWMH and the core protocol. X lets every client move any
// window: there is no permission to ask for.
//
// The windows are the managed top-level windows (the window manager's client list when
// one runs, the viewable input-output children of the root otherwise). A window is
// ordinary when its type is none, normal or dialog (not a dock, desktop, toolbar or
// menu); it is this application's when its class is "Vistrel" or its _NET_WM_PID is
// this process. A position is the frame's top-left corner in root coordinates; a move
// is a _NET_MOVERESIZE_WINDOW request when the window manager supports it, a configure
// request otherwise.
class X11WindowMoves final : public WindowMoves {
public:
    explicit X11WindowMoves(Connection& main);

    Permission& permission() override { return open_; }
    std::vector<DesktopWindow> windows() override;
    bool move(std::uint64_t handle, Point topLeft) override;

private:
    Connection& c_;
    Windows windows_;
    OpenAccess open_;
};

}  // namespace vistrel::x11
