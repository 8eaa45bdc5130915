/*
 * Picks the display backend from facts gathered beforehand, or returns an error text telling the
 * user why none fits. The session type is tested first, so a Wayland session gets GNOME or a
 * refusal and does not fall back to X11, even with an X display reachable.
 */
#include "app/backend_choice.h"

namespace vistrel {
namespace {

constexpr const char* kSimulatedHint = "; set VISTREL_PLATFORM=sim to run on a simulated desktop";

// Reports only the first obstacle, testing the facts in the order chooseBackend does; call it only
// once one of them has failed, since the last branch assumes mutter is at fault.
std::string waylandRefusal(const DesktopFacts& facts) {
    std::string why;
    if (!facts.gnomeBuilt) {
        why = "this build has no GNOME backend";
    } else if (!facts.waylandDisplayReachable) {
        why = "its compositor cannot be reached (WAYLAND_DISPLAY=" + facts.waylandDisplay + ")";
    } else if (!facts.sessionBusReachable) {
        why =
            "the session bus cannot be reached (DBUS_SESSION_BUS_ADDRESS), so mutter's services cannot be "
            "asked";
    } else if (facts.mutterMissing.empty()) {
        // An empty mutterMissing is read as no mutter services at all; otherwise its text names
        // the obstacle.
        why =
            "mutter's display services are not on the session bus: Vistrel splits monitors on GNOME's "
            "Wayland "
            "session, not yet on KDE Plasma, sway or other Wayland desktops";
    } else {
        why = "mutter cannot make the split: " + facts.mutterMissing;
    }
    return "this is a Wayland session and " + why +
           ". On X11, window managers that honour RandR monitors (openbox, i3, fluxbox, icewm) work" +
           kSimulatedHint;
}

}  // namespace

Result<Backend> chooseBackend(const DesktopFacts& facts) {
    if (facts.sessionType == "wayland") {
        if (facts.gnomeBuilt && facts.waylandDisplayReachable && facts.sessionBusReachable &&
            facts.mutterCanSplit)
            return Backend::Gnome;
        return Error(waylandRefusal(facts));
    }
    // Every session type but the exact string "wayland" lands here, an empty one included.
    if (!facts.x11Built) {
        return Error("this build has no X11 backend and the session is not Wayland (XDG_SESSION_TYPE=" +
                     facts.sessionType + ")" + kSimulatedHint);
    }
    if (facts.display.empty() || !facts.xDisplayReachable) {
        return Error("no X display is reachable (DISPLAY=" + facts.display +
                     "): Vistrel splits a monitor of an X session, run from inside it or with "
                     "DISPLAY naming its server and screen, or of GNOME's Wayland session; "
                     "vistrel --help, --version and --status answer without one");
    }
    return Backend::X11;
}

}  // namespace vistrel
