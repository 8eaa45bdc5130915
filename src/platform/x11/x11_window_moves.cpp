/*
 * Lists the top-level windows as plain handles and positions, and sends moves for those handles.
 * windows() reduces what Windows::topLevels() reports to DesktopWindow entries; move() takes such
 * a handle back and passes it to Windows::requestMove(). Both work over the one connection given
 * at construction.
 */
#include "platform/x11/x11_window_moves.h"

#include <unistd.h>

namespace vistrel::x11 {

X11WindowMoves::X11WindowMoves(Connection& main) : c_(main), windows_(main) {}

std::vector<DesktopWindow> X11WindowMoves::windows() {
    const bool managed = windows_.windowManager().has_value();
    const xcb_atom_t normal = windows_.ewmh()._NET_WM_WINDOW_TYPE_NORMAL;
    const xcb_atom_t dialog = windows_.ewmh()._NET_WM_WINDOW_TYPE_DIALOG;
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::vector<DesktopWindow> result;
    for (const TopLevelWindow& w : windows_.topLevels()) {
        // Without a window manager, what the user sees of an application is its
        // mapped, ordinary windows.
        if (!managed && (w.mapState != XCB_MAP_STATE_VIEWABLE || w.overrideRedirect || !w.inputOutput))
            continue;
        DesktopWindow window;
        window.handle = w.window;
        window.topLeft = Point{static_cast<double>(w.rect.x), static_cast<double>(w.rect.y)};
        window.ordinary = w.type == XCB_ATOM_NONE || w.type == normal || w.type == dialog;
        // Either sign is enough: a window without a process id is judged by its class alone.
        window.own = w.wmClass == kApplicationClass || (w.pid && *w.pid == self);
        result.push_back(window);
    }
    return result;
}

bool X11WindowMoves::move(std::uint64_t handle, Point topLeft) {
    if (!c_.ok()) return false;
    // Fractions are cut toward zero, so 100.7 becomes 100. The result says that the request was
    // made, not that the window moved.
    windows_.requestMove(static_cast<xcb_window_t>(handle), static_cast<std::int32_t>(topLeft.x),
                         static_cast<std::int32_t>(topLeft.y));
    return true;
}

}  // namespace vistrel::x11
