/*
 * Sorts the top-level windows of the X server by owner and presents the owners as applications
 * whose windows can be located and moved. topLevels() asks for the list afresh on each call and
 * settles owner and kind of each window. runningApplications() and windows() both build on it, so
 * an identifier from the first finds its windows in the second. The window objects handed out
 * borrow the connection and the Windows helper, so they must not outlive the X11Accessibility they
 * came from.
 */
#include "platform/x11/x11_accessibility.h"

#include <unistd.h>

#include <algorithm>

namespace vistrel::x11 {

namespace {

class X11Window final : public AccessibilityWindow {
public:
    X11Window(Connection& c, Windows& windows, xcb_window_t window)
        : c_(c), windows_(windows), window_(window) {}

    std::optional<Point> position() override {
        const auto rect = windows_.frameRect(window_);
        if (!rect) return std::nullopt;
        return Point{static_cast<double>(rect->x), static_cast<double>(rect->y)};
    }

    bool setPosition(Point topLeft) override {
        if (!c_.ok()) return false;
        // The casts cut fractions toward zero, so 10.9 becomes 10. The true returned below means
        // the move was requested; its outcome is not looked at.
        windows_.requestMove(window_, static_cast<std::int32_t>(topLeft.x),
                             static_cast<std::int32_t>(topLeft.y));
        return true;
    }

private:
    Connection& c_;
    Windows& windows_;
    xcb_window_t window_;
};

}  // namespace

X11Accessibility::X11Accessibility(Connection& main) : c_(main), windows_(main) {}

std::int64_t X11Accessibility::processIdentifier() { return ::getpid(); }

std::vector<X11Accessibility::TopLevel> X11Accessibility::topLevels() {
    const bool managed = windows_.windowManager().has_value();
    // The server gives each client a range of resource ids, and the bits outside the mask tell the
    // clients apart. With mask 0x001fffff, window 0x02600007 belongs to client 0x02600000.
    const std::uint32_t clientMask = ~xcb_get_setup(c_)->resource_id_mask;
    const xcb_atom_t normal = windows_.ewmh()._NET_WM_WINDOW_TYPE_NORMAL;
    const xcb_atom_t dialog = windows_.ewmh()._NET_WM_WINDOW_TYPE_DIALOG;
    std::vector<TopLevel> result;
    for (const TopLevelWindow& w : windows_.topLevels()) {
        // Without a window manager, what the user sees of an application is its
        // mapped, ordinary windows.
        if (!managed && (w.mapState != XCB_MAP_STATE_VIEWABLE || w.overrideRedirect || !w.inputOutput))
            continue;
        TopLevel top;
        top.window = w.window;
        // The class is tested before the pid, so this program's windows count as its own whatever
        // pid they carry.
        if (w.wmClass == kApplicationClass) {
            top.owner = ::getpid();
        } else if (w.pid && *w.pid != 0) {
            top.owner = *w.pid;
        } else {
            // Negative, so it cannot equal a process id; windows of one client still share it.
            top.owner = -static_cast<std::int64_t>(w.window & clientMask);
        }
        top.regular = w.type == XCB_ATOM_NONE || w.type == normal || w.type == dialog;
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
            // push_back may have moved the elements, so the iterator is taken anew.
            it = applications.end() - 1;
        }
        // One regular window is enough to raise the application, and a later one of another kind
        // does not lower it again.
        if (top.regular) it->activationPolicy = ActivationPolicy::Regular;
    }
    return applications;
}

std::optional<std::vector<std::shared_ptr<AccessibilityWindow>>> X11Accessibility::windows(
    const RunningApplication& application) {
    // An application that has gone gives an empty list, not nullopt.
    std::vector<std::shared_ptr<AccessibilityWindow>> result;
    for (const TopLevel& top : topLevels()) {
        if (top.owner == application.processIdentifier && top.regular) {
            result.push_back(std::make_shared<X11Window>(c_, windows_, top.window));
        }
    }
    return result;
}

}  // namespace vistrel::x11
