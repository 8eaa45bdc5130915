/*
 * Finds reasons why a display cannot be split, from a window manager's name, a query to the server
 * and the RandR state already read; the checks keep no state and do not depend on each other.
 */
#include "platform/x11/window_manager.h"

#include <algorithm>
#include <cctype>

namespace vistrel::x11 {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be as plain char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::optional<std::string> windowManagerRefusal(const std::string& name) {
    const std::string key = lower(name);
    static const char* const ignoring[] = {"mutter", "gnome shell", "kwin", "xfwm4", "marco", "muffin"};
    const bool ignores = std::any_of(std::begin(ignoring), std::end(ignoring), [&key](const char* known) {
        // A part of the name is enough: "GNOME Shell" becomes "gnome shell" and matches, as would
        // a name with a version after it.
        return key.find(known) != std::string::npos;
    });
    if (!ignores) return std::nullopt;
    return "The window manager " + name +
           " ignores RandR monitors and would treat the panes as one screen, so Vistrel does not split here. "
           "Window managers that work: openbox, i3, fluxbox, icewm, awesome, bspwm.";
}

bool isXwayland(Connection& c) {
    // Xwayland announces itself with an extension of its own name.
    static const char kName[] = "XWAYLAND";
    // The length leaves out the terminating null: 8 bytes are sent.
    auto reply = c.reply(xcb_query_extension_reply, xcb_query_extension(c, sizeof kName - 1, kName));
    return reply && reply->present;
}

bool isVirtualFramebuffer(const RandrState& state) {
    if (state.outputs.size() != 1 || state.outputs.front().name != "screen") return false;
    // An output without modes, or whose ids have no known mode, also counts as virtual.
    for (xcb_randr_mode_t id : state.outputs.front().modes) {
        const RandrMode* mode = state.mode(id);
        if (mode && mode->refresh > 0) return false;
    }
    return true;
}

}  // namespace vistrel::x11
