#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/randr_state.h"

namespace vistrel::x11 {

// A setting a window manager follows the panes only with, read through its own client
// program.
struct WindowManagerSetting {
    std::vector<std::string> query;  // the program and its arguments, which print the value
    std::string wanted;              // what they print when the setting is on
    std::string command;             // what the user runs to turn it on
};

// What a window manager does with the panes, which are RandR monitors that carry no
// output, as seen on each one under a split.
struct WindowManagerTraits {
    // The words of the name its EWMH check window publishes (lower case) that name it.
    std::vector<std::string> keys;
    std::string name;  // as its users know it
    // Empty when it treats the panes as monitors. Else what it does with them (why
    // Vistrel does not split there) and what a split under it gives all the same.
    std::string fault;
    std::string anyway;
    std::optional<WindowManagerSetting> setting;
};

// Every window manager whose behaviour with the panes is known, in the order the
// texts list them.
const std::vector<WindowManagerTraits>& knownWindowManagers();

// The known window manager of that published name, or nothing.
const WindowManagerTraits* findWindowManager(const std::string& publishedName);

// Why a split would break the desktop of the window manager that publishes `name`, and
// what a split gives all the same (for a refusal the user may set aside). Nothing when
// it treats the panes as monitors or is not known. `ask` runs a program with its
// arguments and returns what it printed, or nothing when it did not answer.
struct WindowManagerRefusal {
    std::string message;
    std::string anyway;
};
using AskProgram = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
std::optional<WindowManagerRefusal> windowManagerRefusal(const std::string& name, const AskProgram& ask);

// Runs a program briefly (a window manager's client) on the X server `displayName`
// (DISPLAY when empty) and returns its trimmed output, or nothing when it cannot start,
// fails or takes longer than a second or two.
std::optional<std::string> askProgram(const std::vector<std::string>& argv,
                                      const std::string& displayName = {});

// Whether the server is a virtual framebuffer such as Xvfb: its one RandR output,
// "screen", has modes without timings and no layout to change.
bool isVirtualFramebuffer(const RandrState& state);

// Whether the server is Xwayland, whose RandR layout belongs to the Wayland compositor.
bool isXwayland(Connection& c);

}  // namespace vistrel::x11
