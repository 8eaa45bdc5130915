/*
 * Finds the top-level windows of an X server, with their frames, rectangles and properties, and
 * asks for moves. Whether a window manager runs decides the path: topLevels() reads its client
 * list and climbs to the frames with framesOf(), or else takes the root's children as they are,
 * and requestMove() chooses its request the same way. Lookups over many windows send their
 * requests together and then read the replies in the same order. Windows can vanish at any moment,
 * so a failed reply means a missing window, not an error.
 */
#include "platform/x11/x11_windows.h"

#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vistrel::x11 {

namespace {

// Deeper nesting than this under the root is no frame any window manager makes.
constexpr int kMaxFrameDepth = 64;

// Text up to its first NUL, as properties of one string are often terminated.
std::string firstString(const char* data, std::size_t length) {
    // Without a NUL the search ends at data + length and the whole text is kept; "ab\0cd" gives
    // "ab".
    return std::string(data, std::find(data, data + length, '\0'));
}

}  // namespace

std::optional<xcb_window_t> Windows::windowManager() {
    xcb_ewmh_connection_t& ewmh = c_.ewmh();
    xcb_window_t check = XCB_NONE;
    if (!xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root()),
                                                &check, nullptr)) {
        return std::nullopt;
    }
    // The property on the root can outlive the window manager that set it. A running one also
    // keeps a window that names itself in the same property, so a window that is gone, or that
    // names another, counts as no window manager.
    xcb_window_t self = XCB_NONE;
    if (!xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check), &self,
                                                nullptr) ||
        self != check) {
        return std::nullopt;
    }
    return check;
}

std::optional<std::string> Windows::windowManagerName() {
    const std::optional<xcb_window_t> check = windowManager();
    if (!check) return std::nullopt;
    xcb_ewmh_get_utf8_strings_reply_t name;
    if (xcb_ewmh_get_wm_name_reply(&c_.ewmh(), xcb_ewmh_get_wm_name(&c_.ewmh(), *check), &name, nullptr)) {
        std::string text(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        if (!text.empty()) return text;
    }
    xcb_icccm_get_text_property_reply_t legacy;
    // An empty text means that a window manager runs but gives no name; nothing at all means that
    // none runs.
    if (!xcb_icccm_get_wm_name_reply(c_, xcb_icccm_get_wm_name(c_, *check), &legacy, nullptr)) return "";
    std::string text(legacy.name, legacy.name_len);
    xcb_icccm_get_text_property_reply_wipe(&legacy);
    return text;
}

bool Windows::supports(xcb_atom_t atom) {
    xcb_ewmh_connection_t& ewmh = c_.ewmh();
    xcb_ewmh_get_atoms_reply_t supported;
    if (!xcb_ewmh_get_supported_reply(&ewmh, xcb_ewmh_get_supported(&ewmh, c_.screenNumber()), &supported,
                                      nullptr)) {
        return false;
    }
    const bool found = std::find(supported.atoms, supported.atoms + supported.atoms_len, atom) !=
                       supported.atoms + supported.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&supported);
    return found;
}

// The result matches the input index by index, with XCB_NONE for a window whose frame was not
// found. For a client C inside B inside F, the first pass moves from C to B, the second from B to
// F, and the third finds that F's parent is the root and keeps F.
std::vector<xcb_window_t> Windows::framesOf(const std::vector<xcb_window_t>& windows) {
    // Walks all windows up one level per round trip.
    std::vector<xcb_window_t> current = windows;
    std::vector<bool> done(windows.size(), false);
    for (int depth = 0; depth < kMaxFrameDepth; ++depth) {
        std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> asked;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (!done[i]) asked.emplace_back(i, xcb_query_tree(c_, current[i]));
        }
        if (asked.empty()) return current;
        for (const auto& [i, cookie] : asked) {
            auto tree = own(xcb_query_tree_reply(c_, cookie, nullptr));
            if (!tree) {
                current[i] = XCB_NONE;  // gone
                done[i] = true;
            } else if (tree->parent == tree->root || tree->parent == XCB_NONE) {
                done[i] = true;
            } else {
                current[i] = tree->parent;
            }
        }
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        // Still climbing at the depth limit: the window reached is not known to be a frame, so
        // none is reported.
        if (!done[i]) current[i] = XCB_NONE;
    }
    return current;
}

std::vector<std::optional<WindowRect>> Windows::rectsOf(const std::vector<xcb_window_t>& frames) {
    std::vector<xcb_get_geometry_cookie_t> cookies;
    cookies.reserve(frames.size());
    // XCB_NONE entries are asked about too, which keeps cookies[i] in step with frames[i]; their
    // results are dropped below.
    for (xcb_window_t frame : frames) cookies.push_back(xcb_get_geometry(c_, frame));
    std::vector<std::optional<WindowRect>> rects;
    rects.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto g = own(xcb_get_geometry_reply(c_, cookies[i], nullptr));
        if (frames[i] == XCB_NONE || !g) {
            rects.emplace_back();
        } else {
            // X gives the size without the border but the position of the border's outer corner,
            // so only the size grows: a width of 800 with a border of 2 becomes 804. The position
            // is relative to the parent, which for a frame is the root.
            rects.push_back(
                WindowRect{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width});
        }
    }
    return rects;
}

std::optional<xcb_window_t> Windows::frameOf(xcb_window_t window) {
    const xcb_window_t frame = framesOf({window})[0];
    if (frame == XCB_NONE) return std::nullopt;
    return frame;
}

std::optional<WindowRect> Windows::frameRect(xcb_window_t window) {
    const auto frame = frameOf(window);
    if (!frame) return std::nullopt;
    return rectsOf({*frame})[0];
}

std::vector<TopLevelWindow> Windows::topLevels() {
    xcb_ewmh_connection_t& ewmh = c_.ewmh();
    std::vector<xcb_window_t> windows;
    const bool managed = windowManager().has_value();
    if (managed) {
        xcb_ewmh_get_windows_reply_t list;
        // The plain client list is asked for only when the stacking one fails. If both fail, the
        // list stays empty and so does the result.
        if (xcb_ewmh_get_client_list_stacking_reply(
                &ewmh, xcb_ewmh_get_client_list_stacking(&ewmh, c_.screenNumber()), &list, nullptr) ||
            xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, c_.screenNumber()), &list,
                                           nullptr)) {
            windows.assign(list.windows, list.windows + list.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&list);
        }
    } else if (auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, root()), nullptr))) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }

    // Every request for every window first, then the replies.
    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t pid, wmClass, netName, wmName, type;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t w : windows) {
        cookies.push_back({xcb_get_window_attributes(c_, w), xcb_ewmh_get_wm_pid(&ewmh, w),
                           xcb_icccm_get_wm_class(c_, w), xcb_ewmh_get_wm_name(&ewmh, w),
                           xcb_icccm_get_wm_name(c_, w), xcb_ewmh_get_wm_window_type(&ewmh, w)});
    }
    // Without a window manager every child of the root is its own frame.
    const std::vector<xcb_window_t> frames = managed ? framesOf(windows) : windows;
    const auto rects = rectsOf(frames);

    std::vector<TopLevelWindow> result;
    result.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Cookies& k = cookies[i];
        TopLevelWindow top;
        top.window = windows[i];
        top.frame = frames[i];
        auto attributes = own(xcb_get_window_attributes_reply(c_, k.attributes, nullptr));
        std::uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(&ewmh, k.pid, &pid, nullptr)) top.pid = pid;
        xcb_icccm_get_wm_class_reply_t wmClass;
        if (xcb_icccm_get_wm_class_reply(c_, k.wmClass, &wmClass, nullptr)) {
            top.wmClass = wmClass.class_name;
            xcb_icccm_get_wm_class_reply_wipe(&wmClass);
        }
        xcb_ewmh_get_utf8_strings_reply_t netName;
        xcb_icccm_get_text_property_reply_t wmName;
        if (xcb_ewmh_get_wm_name_reply(&ewmh, k.netName, &netName, nullptr)) {
            top.title = firstString(netName.strings, netName.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&netName);
            // The older name was requested along with the rest. Its reply is not needed now, and
            // unless discarded it would stay queued in the connection.
            xcb_discard_reply(c_, k.wmName.sequence);
        } else if (xcb_icccm_get_wm_name_reply(c_, k.wmName, &wmName, nullptr)) {
            top.title = firstString(wmName.name, wmName.name_len);
            xcb_icccm_get_text_property_reply_wipe(&wmName);
        }
        xcb_ewmh_get_atoms_reply_t types;
        if (xcb_ewmh_get_wm_window_type_reply(&ewmh, k.type, &types, nullptr)) {
            // A window may list several types, the preferred one first; only that one is kept.
            if (types.atoms_len > 0) top.type = types.atoms[0];
            xcb_ewmh_get_atoms_reply_wipe(&types);
        }
        // This test comes after all the property replies have been read, since skipping earlier
        // would leave the rest of them queued. A window that went away since it was listed is
        // dropped here, so the result can be shorter than the list and its indices do not follow
        // it.
        if (!attributes || !rects[i]) continue;
        top.rect = *rects[i];
        top.mapState = attributes->map_state;
        top.overrideRedirect = attributes->override_redirect != 0;
        top.inputOutput = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        result.push_back(std::move(top));
    }
    return result;
}

void Windows::requestMove(xcb_window_t window, std::int32_t x, std::int32_t y) {
    xcb_ewmh_connection_t& ewmh = c_.ewmh();
    // Both questions are put to the server on each call, so a window manager that starts, stops or
    // is replaced between moves is noticed.
    if (windowManager() && supports(ewmh._NET_MOVERESIZE_WINDOW)) {
        // Only the X and Y flags are set, so the two zeros for width and height are ignored.
        // North-west gravity makes the position that of the frame's top-left corner, the same
        // point that topLevels() reports.
        xcb_ewmh_request_moveresize_window(
            &ewmh, c_.screenNumber(), window, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
            static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(XCB_EWMH_MOVERESIZE_WINDOW_X |
                                                                XCB_EWMH_MOVERESIZE_WINDOW_Y),
            static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0, 0);
    } else {
        // The protocol carries the values as unsigned words but reads positions as signed: -10
        // travels as 0xfffffff6 and arrives as -10, so places left of or above the root's origin
        // work.
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    }
    // No reply is awaited here, so without the flush the request could sit in the output buffer.
    xcb_flush(c_);
}

}  // namespace vistrel::x11
