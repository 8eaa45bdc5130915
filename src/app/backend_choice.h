#pragma once

#include <string>

#include "core/error.h"

namespace vistrel {

// What the environment says about the desktop this process runs on.
struct DesktopFacts {
    std::string sessionType;  // XDG_SESSION_TYPE, empty when unset
    std::string display;      // DISPLAY, empty when unset
    bool xDisplayReachable = false;
    std::string waylandDisplay;  // WAYLAND_DISPLAY, empty when unset
    bool waylandDisplayReachable = false;
    bool sessionBusReachable = false;
    // Mutter's services on the session bus: whether a split can be made with them, and
    // when not, what is missing (empty when mutter is not there at all).
    bool mutterCanSplit = false;
    std::string mutterMissing;
    bool x11Built = false;
    bool gnomeBuilt = false;
};

enum class Backend { X11, Gnome };

// GNOME's when the session is Wayland and mutter offers everything a split needs, X11's
// when the session is not Wayland and an X server answers. A Wayland session never falls
// back to X11: Xwayland's screen layout belongs to the compositor and cannot be split.
// When none can be used, the error names what is missing and what still works.
Result<Backend> chooseBackend(const DesktopFacts& facts);

}  // namespace vistrel
