#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry.h"
#include "platform/permission.h"

namespace vistrel {

// A top-level window of the desktop, as the window moves see it.
struct DesktopWindow {
    // The backend's handle of the window, for move().
    std::uint64_t handle = 0;
    // Its frame's top-left corner in desktop coordinates; nothing when it cannot be read.
    std::optional<Point> topLeft;
    // A window an application works in: not a dock, panel, desktop, menu or tool window,
    // nor a window of a program running in the background.
    bool ordinary = true;
    // One of this application's own windows.
    bool own = false;
};

// Moves of other clients' windows. Main thread only.
class WindowMoves {
public:
    virtual ~WindowMoves() = default;
    // Whether the desktop lets this application move other clients' windows.
    virtual Permission& permission() = 0;
    // The top-level windows in the desktop's order; the windows of a client that does
    // not answer are left out.
    virtual std::vector<DesktopWindow> windows() = 0;
    // Asks for the window's frame to have its top-left corner at `topLeft`, keeping its
    // size. False only when the request could not be made; whether the window obeyed is
    // not known.
    virtual bool move(std::uint64_t handle, Point topLeft) = 0;
    // Shows one of this application's own windows and brings it to the front, put inside
    // `within` (a part of one display) unless it lies there already. False where the
    // desktop does not let this application do so: then the window is where the desktop
    // maps it.
    virtual bool present(std::uint64_t handle, const Rect& within) {
        (void)handle;
        (void)within;
        return false;
    }
};

}  // namespace vistrel
