#include "platform/x11/x11_accessibility.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vistrel::x11 {

namespace {

constexpr std::uint32_t kNorthWestGravity = 1;
constexpr std::uint32_t kMoveX = 1u << 8;
constexpr std::uint32_t kMoveY = 1u << 9;
constexpr std::uint32_t kSourcePager = 2u << 12;  // a tool acting for the user

class X11Window final : public AccessibilityWindow {
public:
    X11Window(Connection& c, xcb_window_t window, bool viaWindowManager, xcb_atom_t moveResize)
        : c_(c), window_(window), viaWindowManager_(viaWindowManager), moveResize_(moveResize) {}

    std::optional<Point> position() override {
        const auto frame = frameWindow();
        if (!frame) return std::nullopt;
        auto geometry = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, *frame), nullptr));
        if (!geometry) return std::nullopt;
        // The frame is a child of the root: its position is in root coordinates.
        return Point{static_cast<double>(geometry->x), static_cast<double>(geometry->y)};
    }

    bool setPosition(Point topLeft) override {
        if (!c_.ok()) return false;
        const auto x = static_cast<std::int32_t>(topLeft.x);
        const auto y = static_cast<std::int32_t>(topLeft.y);
        if (viaWindowManager_ && moveResize_ != XCB_ATOM_NONE) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window_;
            message.type = moveResize_;
            message.data.data32[0] = kNorthWestGravity | kMoveX | kMoveY | kSourcePager;
            message.data.data32[1] = static_cast<std::uint32_t>(x);
            message.data.data32[2] = static_cast<std::uint32_t>(y);
            xcb_send_event(c_, 0, c_.root(),
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        } else {
            // Without a window manager the window is its own frame; with one that lacks
            // the EWMH request, it receives this as a configure request.
            const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
            xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        }
        xcb_flush(c_);
        return true;
    }

private:
    // The ancestor of the window that is a child of the root.
    std::optional<xcb_window_t> frameWindow() {
        xcb_window_t current = window_;
        for (int depth = 0; depth < 32; ++depth) {
            auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, current), nullptr));
            if (!tree) return std::nullopt;
            if (tree->parent == tree->root || tree->parent == XCB_NONE) return current;
            current = tree->parent;
        }
        return std::nullopt;
    }

    Connection& c_;
    xcb_window_t window_;
    bool viaWindowManager_;
    xcb_atom_t moveResize_;
};

}  // namespace

X11Accessibility::X11Accessibility(Connection& main) : c_(main) {}

xcb_atom_t X11Accessibility::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const xcb_atom_t a = c_.atom(name);
    atoms_[name] = a;
    return a;
}

std::int64_t X11Accessibility::processIdentifier() { return ::getpid(); }

std::optional<xcb_window_t> X11Accessibility::windowManager() {
    const auto check = property32(c_, c_.root(), atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.empty()) return std::nullopt;
    // A stale property of a window manager that has gone names a window that is no
    // longer there, or one that does not point to itself.
    const auto self = property32(c_, check[0], atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (self.empty() || self[0] != check[0]) return std::nullopt;
    return check[0];
}

std::vector<X11Accessibility::TopLevel> X11Accessibility::topLevels() {
    std::vector<xcb_window_t> windows;
    if (windowManager()) {
        for (std::uint32_t w : property32(c_, c_.root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
            windows.push_back(w);
        }
    } else if (auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, c_.root()), nullptr))) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto attributes =
                own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                !attributes->override_redirect && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
                windows.push_back(children[i]);
        }
    }

    const std::uint32_t clientMask = ~xcb_get_setup(c_)->resource_id_mask;
    const xcb_atom_t normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const xcb_atom_t dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    std::vector<TopLevel> result;
    for (xcb_window_t w : windows) {
        TopLevel top;
        top.window = w;
        const std::string wmClass = propertyBytes(c_, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        // WM_CLASS is instance NUL class NUL.
        const std::size_t split = wmClass.find('\0');
        const std::string className =
            split == std::string::npos ? std::string() : std::string(wmClass.c_str() + split + 1);
        const auto pid = property32(c_, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        if (className == kApplicationClass) {
            top.owner = ::getpid();
        } else if (!pid.empty() && pid[0] != 0) {
            top.owner = pid[0];
        } else {
            top.owner = -static_cast<std::int64_t>(w & clientMask);
        }
        const auto types = property32(c_, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        top.regular = types.empty() || types[0] == normal || types[0] == dialog;
        result.push_back(top);
    }
    return result;
}

std::vector<RunningApplication> X11Accessibility::runningApplications() {
    std::vector<RunningApplication> applications;
    for (const TopLevel& top : topLevels()) {
        auto it = std::find_if(applications.begin(), applications.end(),
                               [&](const RunningApplication& a) { return a.processIdentifier == top.owner; });
        if (it == applications.end()) {
            applications.push_back({top.owner, ActivationPolicy::Accessory});
            it = applications.end() - 1;
        }
        if (top.regular) it->activationPolicy = ActivationPolicy::Regular;
    }
    return applications;
}

std::optional<std::vector<std::shared_ptr<AccessibilityWindow>>> X11Accessibility::windows(
    const RunningApplication& application) {
    const bool managed = windowManager().has_value();
    xcb_atom_t moveResize = XCB_ATOM_NONE;
    if (managed) {
        const xcb_atom_t wanted = atom("_NET_MOVERESIZE_WINDOW");
        for (std::uint32_t a : property32(c_, c_.root(), atom("_NET_SUPPORTED"), XCB_ATOM_ATOM)) {
            if (a == wanted) moveResize = wanted;
        }
    }
    std::vector<std::shared_ptr<AccessibilityWindow>> result;
    for (const TopLevel& top : topLevels()) {
        if (top.owner == application.processIdentifier && top.regular) {
            result.push_back(std::make_shared<X11Window>(c_, top.window, managed, moveResize));
        }
    }
    return result;
}

}  // namespace vistrel::x11
