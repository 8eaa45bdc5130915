/*
 * Checks the modeline arithmetic without a server, then the fixture against running servers, one
 * as an xcb client and one by process id.
 */
#include "xorg_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vistrel::testing {
namespace {

// The clock is rounded, so the real refresh is slightly off: 312.25 MHz / (3488 * 1493) is about
// 59.96 Hz.
TEST(CvtModeline, MatchesTheServersOwnCalculation) {
    // The values the X server's cvt tool gives for these modes.
    EXPECT_EQ(cvtModeline(2560, 1440, 60),
              "\"2560x1440_60\" 312.25 2560 2752 3024 3488 1440 1443 1448 1493 -hsync +vsync");
    EXPECT_EQ(cvtModeline(1920, 1080, 60),
              "\"1920x1080_60\" 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync");
}

TEST(XorgServer, LightsThePhysicalOutputAtItsMode) {
    XorgServer& server = XorgServer::shared();
    xcb_connection_t* c = xcb_connect(server.displayName().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    EXPECT_EQ(screen->width_in_pixels, 5120);
    EXPECT_EQ(screen->height_in_pixels, 1440);
    // The 1 asks for active monitors only; the caller must free() an xcb reply.
    auto monitors = std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)>(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr), &std::free);
    ASSERT_TRUE(monitors);
    EXPECT_EQ(monitors->nMonitors, 1);
    xcb_disconnect(c);
}

TEST(XorgServer, StopsByPid) {
    // Not shared(), which other tests in this process still need running.
    XorgServer own(kMode2560x1440);
    const pid_t pid = own.pid();
    ASSERT_GT(pid, 0);
    own.stop();
    // Signal 0 only probes, and a zombie still counts as existing, so this passes only once the
    // child is reaped.
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace vistrel::testing
