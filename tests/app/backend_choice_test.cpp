/*
 * Checks chooseBackend against a table of desktops. Each row takes one of two working sets of
 * facts, changes the few that matter to it, and names the backend expected or fragments of the
 * refusal. The facts are plain values filled in here, so a row can describe a desktop that the
 * test machine does not have.
 */
#include "app/backend_choice.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// Both the X and the Wayland display are reachable here, so the unchanged row also proves that a
// running Xwayland does not draw the choice to X11.
DesktopFacts gnomeWayland() {
    DesktopFacts f;
    f.sessionType = "wayland";
    f.display = ":0";  // Xwayland
    f.xDisplayReachable = true;
    f.waylandDisplay = "wayland-0";
    f.waylandDisplayReachable = true;
    f.sessionBusReachable = true;
    f.mutterCanSplit = true;
    f.x11Built = f.gnomeBuilt = true;
    return f;
}

// The Wayland and mutter fields keep their defaults; a row that needs them sets them itself.
DesktopFacts xorg() {
    DesktopFacts f;
    f.sessionType = "x11";
    f.display = ":0";
    f.xDisplayReachable = true;
    f.sessionBusReachable = true;
    f.x11Built = f.gnomeBuilt = true;
    return f;
}

// Takes the facts by value, so a change stays within its own row. The type of `change` is a
// template parameter because each lambda has its own type.
template <class F>
DesktopFacts with(DesktopFacts facts, F change) {
    change(facts);
    return facts;
}

TEST(BackendChoice, FollowsTheSessionTypeAndWhatTheDesktopOffers) {
    struct Case {
        const char* name;
        DesktopFacts facts;
        std::optional<Backend> backend;  // nothing: none can be used
        // Words the message must hold (empty when a backend is chosen).
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"GNOME on Wayland, Xwayland running too", gnomeWayland(), Backend::Gnome, {}},
        {"Xorg", xorg(), Backend::X11, {}},
        {"a tty session with an X server",
         with(xorg(), [](auto& f) { f.sessionType = "tty"; }),
         Backend::X11,
         {}},
        {"no session type with an X server",
         with(xorg(), [](auto& f) { f.sessionType.clear(); }),
         Backend::X11,
         {}},
        // Mutter on X11 is the X11 backend's business, which says what the window manager does.
        {"mutter's services on an X11 session",
         with(xorg(), [](auto& f) { f.mutterCanSplit = true; }),
         Backend::X11,
         {}},
        {"Wayland without mutter (KDE Plasma, sway)",
         with(gnomeWayland(), [](auto& f) { f.mutterCanSplit = false; }),
         std::nullopt,
         {"Wayland", "not on the session bus", "KDE Plasma", "openbox", "VISTREL_PLATFORM=sim"}},
        {"Wayland, mutter lacking a service",
         with(gnomeWayland(),
              [](auto& f) {
                  f.mutterCanSplit = false;
                  // The reason given here has to reach the message. The row before leaves it unset
                  // and expects the general advice on other desktops instead.
                  f.mutterMissing = "mutter's RemoteDesktop is not on the session bus";
              }),
         std::nullopt,
         {"mutter cannot make the split", "RemoteDesktop is not on the session bus"}},
        {"Wayland, the compositor not answering",
         with(gnomeWayland(), [](auto& f) { f.waylandDisplayReachable = false; }),
         std::nullopt,
         {"cannot be reached (WAYLAND_DISPLAY=wayland-0)"}},
        {"Wayland without a session bus",
         with(gnomeWayland(),
              [](auto& f) {
                  f.sessionBusReachable = false;
                  // Cleared along with the bus, yet the message must name the bus address
                  // variable, the cause, and not only mutter.
                  f.mutterCanSplit = false;
              }),
         std::nullopt,
         {"DBUS_SESSION_BUS_ADDRESS"}},
        {"Wayland, a build without the GNOME backend",
         with(gnomeWayland(), [](auto& f) { f.gnomeBuilt = false; }),
         std::nullopt,
         {"no GNOME backend"}},
        {"X11 session, the server not answering",
         with(xorg(), [](auto& f) { f.xDisplayReachable = false; }),
         std::nullopt,
         {"no X display is reachable (DISPLAY=:0)"}},
        {"no display at all",
         with(xorg(),
              [](auto& f) {
                  f.sessionType.clear();
                  // With an empty name the message must still show the variable, ending in
                  // "DISPLAY=)", where the row above gets "DISPLAY=:0)".
                  f.display.clear();
                  f.xDisplayReachable = false;
              }),
         std::nullopt,
         {"DISPLAY=)", "an X session", "GNOME's Wayland session", "--status answer without one"}},
        {"a build without X11",
         with(xorg(), [](auto& f) { f.x11Built = false; }),
         std::nullopt,
         {"no X11 backend", "XDG_SESSION_TYPE=x11"}},
    };
    for (const auto& c : cases) {
        const Result<Backend> choice = chooseBackend(c.facts);
        const std::string message = choice ? std::string() : choice.error().text;
        // Comparing optionals covers both ways to fail: a wrong backend, and a refusal where a
        // backend was due or the reverse.
        EXPECT_EQ(choice ? std::optional(*choice) : std::nullopt, c.backend) << c.name << ": " << message;
        // A refusal with an empty text fails here, even in a row that lists no words.
        EXPECT_EQ(message.empty(), c.backend.has_value()) << c.name;
        for (const auto& words : c.says) {
            EXPECT_NE(message.find(words), std::string::npos) << c.name << ": " << message;
        }
    }
}

}  // namespace
}  // namespace vistrel
