#include "platform/x11/window_manager.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/x11/xcb_util.h"

namespace vistrel::x11 {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::optional<std::string> windowManagerName(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> child = property32(c, root, check, XCB_ATOM_WINDOW);
    if (child.size() != 1) return std::nullopt;
    // A window left by a window manager that has gone does not name itself.
    const std::vector<std::uint32_t> self = property32(c, child.front(), check, XCB_ATOM_WINDOW);
    if (self.size() != 1 || self.front() != child.front()) return std::nullopt;
    std::string name =
        propertyBytes(c, child.front(), internAtom(c, "_NET_WM_NAME"), internAtom(c, "UTF8_STRING"));
    if (name.empty()) name = propertyBytes(c, child.front(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return name;
}

std::optional<std::string> windowManagerRefusal(const std::string& name) {
    const std::string key = lower(name);
    static const char* const ignoring[] = {"mutter", "gnome shell", "kwin", "xfwm4", "marco", "muffin"};
    const bool ignores = std::any_of(std::begin(ignoring), std::end(ignoring), [&key](const char* known) {
        return key.find(known) != std::string::npos;
    });
    if (!ignores) return std::nullopt;
    return "The window manager " + name +
           " ignores RandR monitors and would treat the panes as one screen, so Vistrel does not split here. "
           "Window managers that work: openbox, i3, fluxbox, icewm, awesome, bspwm.";
}

bool isXwayland(xcb_connection_t* c) {
    // Xwayland announces itself with an extension of its own name.
    static const char kName[] = "XWAYLAND";
    auto reply = own(xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kName - 1, kName), nullptr));
    return reply && reply->present;
}

bool isVirtualFramebuffer(const RandrState& state) {
    if (state.outputs.size() != 1 || state.outputs.front().name != "screen") return false;
    for (xcb_randr_mode_t id : state.outputs.front().modes) {
        const RandrMode* mode = state.mode(id);
        if (mode && mode->refresh > 0) return false;
    }
    return true;
}

}  // namespace vistrel::x11
