// The X server's memory a split holds: Xorg's resident set (VmRSS) with no split, while
// a split runs (the pointer moved across the panes meanwhile, so the cursor is drawn in
// every pane) and after it stopped, for a direct and a composited split on a private
// Xorg with openbox. The dummy driver keeps pixmaps in the server's own memory, so what
// the compositor allocates shows in the resident set.
//
//   bench_x11_memory [seconds]   (how long each split runs; default 3)
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "xorg_fixture.h"

using namespace std::chrono_literals;
using vistrel::PixelRect;
using vistrel::testing::DesktopSession;
using vistrel::testing::XorgServer;

namespace {

// A line "VmRSS: N kB" of /proc/<pid>/status, in MiB.
double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

void measure(XorgServer& server, DesktopSession& session, const char* kind,
             std::vector<std::string> arguments, std::chrono::milliseconds runFor) {
    std::this_thread::sleep_for(500ms);
    const double before = residentMiB(server.pid());
    const pid_t app = session.startVistrel(arguments);
    if (!session.waitForSplit(3, 20s)) {
        std::printf("%s: the split did not start\n", kind);
        session.stop(app);
        return;
    }
    // Across every pane, so that the cursor is composed everywhere.
    const std::vector<PixelRect> panes = session.panes();
    vistrel::x11::Connection& x = session.x();
    const auto end = std::chrono::steady_clock::now() + runFor;
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
        const PixelRect& p = panes[static_cast<std::size_t>(step) % panes.size()];
        xcb_warp_pointer(x.get(), XCB_NONE, x.root(), 0, 0, 0, 0, std::int16_t(p.x + (step * 37) % p.width),
                         std::int16_t(p.y + (step * 53) % p.height));
        x.sync();
        std::this_thread::sleep_for(16ms);
    }
    const double during = residentMiB(server.pid());
    session.stop(app);
    std::this_thread::sleep_for(1s);
    const double after = residentMiB(server.pid());
    std::printf(
        "%-10s Xorg resident: %.1f MiB before, %.1f MiB during the split (%+.1f), %.1f MiB after it\n", kind,
        before, during, during - before, after);
}

}  // namespace

int main(int argc, char** argv) {
    const auto runFor = std::chrono::milliseconds(int(1000 * (argc > 1 ? std::atof(argv[1]) : 3.0)));
    XorgServer server(vistrel::testing::kMode5120x1440);
    DesktopSession session(server);
    if (!session.startWindowManager()) {
        std::printf("openbox did not start\n");
        return 1;
    }
    measure(server, session, "direct", {"--layout", "0.25,0.5,0.25", "--start"}, runFor);
    measure(server, session, "scaled", {"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"},
            runFor);
    measure(server, session, "scaled", {"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"},
            runFor);
    return 0;
}
