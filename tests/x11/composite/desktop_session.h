#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/x11/composite/x11_surface.h"
#include "platform/x11/connection.h"
#include "test_connection.h"
#include "waits.h"

namespace vistrel::testing {

class XorgServer;

// A desktop on a private X server for end-to-end runs: a home of its own for the
// processes it starts (so no user preferences are touched), a window manager on
// request, the vistrel application, and screen reads of the physical output.
class DesktopSession {
public:
    explicit DesktopSession(XorgServer& server);
    ~DesktopSession();  // stops every process it started, by pid

    const std::string& home() const { return home_; }
    x11::Connection& x() { return *x_; }

    // Starts a program with the session's environment plus `extra`; output goes to
    // `<home>/<name>.log`.
    pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra = {});
    // SIGTERM, then SIGKILL after `grace`; returns the exit status (or -1).
    int stop(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    bool running(pid_t pid);
    // Leaves a child that the caller has reaped itself out of the stop at the end.
    void forget(pid_t pid);

    // Starts a window manager (openbox when none is named) and waits until it manages
    // the screen; its pid, or 0 when it did not.
    pid_t startWindowManager(const std::vector<std::string>& argv = {"openbox", "--sm-disable"});
    // Starts vistrel with `arguments`; its trace goes to `tracePath` when given.
    pid_t startVistrel(const std::vector<std::string>& arguments, const std::string& tracePath = {});

    // The RandR monitors named "Pane N", in pane order.
    std::vector<PixelRect> panes();
    // The area of the root window the physical output shows: below the pane row while
    // a composited split runs, the output's own mode at the origin otherwise.
    PixelRect physicalArea();
    // Waits until `count` pane monitors exist and the split shows them: the compositor's
    // window is mapped, or the panes lie over the output (a direct split).
    bool waitForSplit(std::size_t count, std::chrono::milliseconds limit);
    // True while pane monitors lie over the output itself, with no row above it.
    bool directSplit();
    bool compositorMapped();
    // The compositor's mapped window, XCB_NONE when there is none.
    xcb_window_t compositorWindow();

    // The physical output's pixels and single pixels, read from the server.
    std::vector<std::uint8_t> read(const PixelRect& area);
    struct Rgb {
        std::uint8_t r = 0, g = 0, b = 0;
        friend bool operator==(const Rgb&, const Rgb&) = default;
        friend std::ostream& operator<<(std::ostream& o, const Rgb& c) {
            return o << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
        }
    };
    Rgb pixel(int x, int y);
    // Writes `area` of the screen as a PNG file.
    bool savePng(const PixelRect& area, const std::string& path);

    std::string vistrelPath() const;

private:
    XorgServer& server_;
    std::string home_;
    std::unique_ptr<x11::Connection> x_;
    std::vector<ChildProcess> children_;
    ChildProcess* child(pid_t pid);
};

// A square cursor of `size` pixels in one ARGB colour (0 alpha: a blank cursor), with
// its hot spot at (hotX, hotY).
xcb_cursor_t makeSolidCursor(x11::Connection& x, std::uint32_t argb, std::uint16_t size, std::uint16_t hotX,
                             std::uint16_t hotY);

}  // namespace vistrel::testing
