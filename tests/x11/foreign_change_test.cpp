/*
 * Tests how foreignChange compares an Arrangement, taken by arrangementOf from one RandrState,
 * with a later RandrState, and the sentence it returns for the difference. Each case alters its
 * own copy of the arranged state, so cases do not affect one another. An empty result means
 * nothing to report: that covers removing a monitor that is not a pane, a pane losing its primary
 * flag, and scrolling inside a panned output.
 */
#include "platform/x11/foreign_change.h"

#include <gtest/gtest.h>

#include <functional>

namespace vistrel::x11 {
namespace {

// A direct split of three panes over one output: CRTC 10 carries output 20 at mode 30.
RandrState directSplit() {
    RandrState s;
    s.screenWidth = 5120;
    s.screenHeight = 1440;
    // Mode 31 is what the output is switched to later; its 59.97 Hz must be reported rounded, as
    // 60 Hz.
    s.modes = {{30, 5120, 1440, 59.96, "5120x1440"}, {31, 3440, 1440, 59.97, "3440x1440"}};
    RandrCrtc crtc;
    crtc.id = 10;
    crtc.width = 5120;
    crtc.height = 1440;
    crtc.mode = 30;
    crtc.outputs = {20};
    crtc.viewport = Rect(0, 0, 5120, 1440);
    s.crtcs = {crtc};
    // Output 21 is on no CRTC; a case below makes it primary, and another borrows its name for an
    // automatic monitor.
    s.outputs = {{20, "DP-1", true, 10, 1190, 340, {30, 31}, {}, {}},
                 {21, "HDMI-1", false, 0, 0, 0, {31}, {}, {}}};
    s.primary = 20;
    const auto monitor = [](const char* name, bool primary, std::int16_t x, std::uint16_t w) {
        RandrMonitor m;
        m.nameText = name;
        m.primary = primary;
        m.x = x;
        m.width = w;
        m.height = 1440;
        if (primary) m.outputs = {20};
        return m;
    };
    // The panes meet edge to edge: 0 + 1280 = 1280, 1280 + 2560 = 3840, 3840 + 1280 = 5120. The
    // cases rely on this order: index 1 is Pane 2, index 2 is Pane 3, and the monitor that is not
    // a pane comes last.
    s.monitors = {monitor("Pane 1", false, 0, 1280), monitor("Pane 2", true, 1280, 2560),
                  monitor("Pane 3", false, 3840, 1280), monitor("Other", false, 0, 100)};
    return s;
}

TEST(ForeignChange, NamesWhatAnotherClientChanged) {
    const RandrState arranged = directSplit();
    const Arrangement a = arrangementOf(arranged, {"Pane 1", "Pane 2", "Pane 3"});
    ASSERT_EQ(a.panes.size(), 3u);
    ASSERT_TRUE(a.physical);
    EXPECT_EQ(a.physical->id, 10u);

    struct Case {
        const char* what;
        std::function<void(RandrState&)> change;
        std::optional<std::string> reported;
    } cases[] = {
        {"nothing", [](RandrState&) {}, std::nullopt},
        {"a monitor that is not a pane", [](RandrState& s) { s.monitors.pop_back(); }, std::nullopt},
        {"the primary monitor", [](RandrState& s) { s.monitors[1].primary = false; }, std::nullopt},
        {"a pane removed", [](RandrState& s) { s.monitors.erase(s.monitors.begin() + 1); },
         "Another program removed the monitor \u201CPane 2\u201D"},
        {"a pane resized", [](RandrState& s) { s.monitors[2].width = 1000; },
         "Another program moved or resized the monitor \u201CPane 3\u201D"},
        {"the output off",
         [](RandrState& s) {
             // The CRTC then no longer lists the output, yet the report must still name DP-1.
             s.crtcs[0].mode = 0;
             s.crtcs[0].outputs.clear();
         },
         "Another program turned the output DP-1 off"},
        {"another mode", [](RandrState& s) { s.crtcs[0].mode = 31; },
         "Another program switched the output DP-1 to 3440 \u00D7 1440 at 60 Hz"},
        {"the output moved", [](RandrState& s) { s.crtcs[0].y = 200; },
         "Another program moved the output DP-1"},
        {"the screen grown", [](RandrState& s) { s.screenWidth = 6000; },
         "Another program resized the screen to 6000 \u00D7 1440"},
        {"a monitor added",
         [](RandrState& s) {
             // The copy keeps the last monitor's geometry, so its name alone marks it as new.
             s.monitors.push_back(s.monitors.back());
             s.monitors.back().nameText = "Added";
         },
         "Another program added the monitor \u201CAdded\u201D"},
        {"a monitor the server made for an output",
         [](RandrState& s) {
             s.monitors.push_back(s.monitors.back());
             s.monitors.back().nameText = "HDMI-1";
             s.monitors.back().automatic = true;
         },
         std::nullopt},
        {"another output primary", [](RandrState& s) { s.primary = 21; },
         "Another program made the output HDMI-1 primary"},
        {"no output primary", [](RandrState& s) { s.primary = 0; },
         "Another program cleared the primary output"},
    };
    for (const Case& c : cases) {
        RandrState now = arranged;
        c.change(now);
        EXPECT_EQ(foreignChange(a, now), c.reported) << c.what;
    }
}

// A composited split's output pans over the whole screen: where it scans out may move.
TEST(ForeignChange, APannedOutputMayScroll) {
    RandrState arranged = directSplit();
    // The panned area is 2880 high, so an output 1440 high moved to y = 1440 still ends inside it.
    // Without panning, a changed y is reported as a move.
    arranged.crtcs[0].panning.width = 5120;
    arranged.crtcs[0].panning.height = 2880;
    const Arrangement a = arrangementOf(arranged, {"Pane 1", "Pane 2", "Pane 3"});
    RandrState now = arranged;
    now.crtcs[0].y = 1440;
    EXPECT_EQ(foreignChange(a, now), std::nullopt);
}

}  // namespace
}  // namespace vistrel::x11
