#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/x11/connection.h"
#include "platform/x11/x11_windows.h"

namespace vistrel::x11 {

// The WM_CLASS class that this application's windows carry: Qt names the class after
// the application name, "Vistrel".
inline constexpr const char* kApplicationClass = "Vistrel";

// Other applications' windows over EWMH and the core protocol. X lets every client
// move windows, so the process always counts as trusted.
//
// Applications are the owners of the managed top-level windows (the window manager's
// client list when one runs, the viewable children of the root otherwise): the process of
// _NET_WM_PID, else the X client (given a negative identifier). An application is
// regular when it has a normal window (no type, normal or dialog: not docks, desktops,
// toolbars or menus); its windows are those normal ones. Windows of class "Vistrel"
// belong to this process. A position is the frame's top-left corner in root
// coordinates; a move is a _NET_MOVERESIZE_WINDOW request when the window manager
// supports it, a configure request otherwise.
class X11Accessibility final : public AccessibilityServices {
public:
    explicit X11Accessibility(Connection& main);

    bool isProcessTrusted() override { return true; }
    void promptForTrust() override {}
    std::int64_t processIdentifier() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<std::vector<std::shared_ptr<AccessibilityWindow>>> windows(
        const RunningApplication& application) override;

private:
    struct TopLevel {
        xcb_window_t window = 0;
        std::int64_t owner = 0;
        bool regular = false;
    };
    std::vector<TopLevel> topLevels();

    Connection& c_;
    Windows windows_;
};

}  // namespace vistrel::x11
