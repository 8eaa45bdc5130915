/*
 * Checks isVirtualFramebuffer() on a server state shaped like Xvfb's and on four variations of it.
 * Each case changes a fresh state in one respect, so a different output name, a known refresh
 * rate, or a second or missing output must be enough by itself to turn the answer to false.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/x11/window_manager.h"

namespace vistrel::x11 {
namespace {

// Xvfb as it answers RandR: one output, "screen", whose mode has no timings.
RandrState xvfb() {
    RandrState s;
    s.screenWidth = s.maxWidth = 5120;
    s.screenHeight = s.maxHeight = 1440;
    // The 0 is the refresh rate, which stays unknown without timings.
    s.modes = {{0x21, 5120, 1440, 0, "5120x1440"}};
    s.outputs = {{0x20, "screen", true, 0x1f, 0, 0, {0x21}, {}, {}}};
    return s;
}

TEST(VirtualFramebuffer, IsToldFromAServerWithMonitors) {
    struct Case {
        const char* what;
        std::function<void(RandrState&)> change;
        bool virtualFramebuffer;
    } cases[] = {
        {"Xvfb", [](RandrState&) {}, true},
        {"an output of another name", [](RandrState& s) { s.outputs[0].name = "DP-1"; }, false},
        {"a mode with timings", [](RandrState& s) { s.modes[0].refresh = 59.96; }, false},
        {"a second output",
         [](RandrState& s) {
             s.outputs.push_back({0x22, "HDMI-1", false, 0, 0, 0, {}, {}, {}});
         },
         false},
        {"no output", [](RandrState& s) { s.outputs.clear(); }, false},
    };
    for (const Case& c : cases) {
        RandrState s = xvfb();
        c.change(s);
        EXPECT_EQ(isVirtualFramebuffer(s), c.virtualFramebuffer) << c.what;
    }
}

}  // namespace
}  // namespace vistrel::x11
