/*
 * Exercises the simulated desktop: virtual displays that come and go, the modes they list, and
 * arrangements that place them beside a monitor. A virtual display starts without settings; once
 * they are accepted its mode can appear, after a number of polls or a span of virtual time, and
 * its bounds follow from that mode. It lives as long as the handle that created it. The simulation
 * also records creations, settings and arrangements, which the tests read back to see what was
 * refused.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace vistrel {

void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
// sim_capture_test.cpp has the same definition. Being inline, both can be linked into one program
// as long as they stay identical.
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.minX() << ", " << r.minY() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

// Sizes are in pixels. With hiDPI two pixels make one point, so 1920 x 2160 gives a mode of 960 x
// 1080. The arguments come in another order than the fields they fill.
VirtualDisplaySettings settings(bool hiDPI, std::uint32_t pixelWidth, std::uint32_t pixelHeight,
                                double rate = 60) {
    return {pixelWidth, pixelHeight, rate, hiDPI};
}

// The index counts from zero and the name from one: pane(1) is "Pane 2", the name the refusal test
// looks for.
VirtualDisplayDescriptor pane(int index) {
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Pane " + std::to_string(index + 1);
    descriptor.paneIndex = static_cast<std::uint32_t>(index);
    return descriptor;
}

class SimDisplayTest : public ::testing::Test {
protected:
    // Must stay the first member, since the two below are initialized from it in the order of
    // declaration.
    SimPlatform sim;
    SimDisplayServices& display = sim.display();
    DisplayId monitor = addCommonMonitor(sim);
};

TEST_F(SimDisplayTest, CommonMonitorAsDetectionSeesIt) {
    EXPECT_EQ(display.onlineDisplays(), std::vector<DisplayId>{monitor});
    EXPECT_FALSE(display.isPaneDisplay(monitor));
    EXPECT_EQ(display.bounds(monitor), Rect(0, 0, 5120, 1440));
    // The extra parentheses keep the macro from splitting its argument at the comma, which braces
    // do not prevent.
    EXPECT_EQ(display.screenSizeMM(monitor), (Size{1190, 340}));
    ASSERT_TRUE(display.currentMode(monitor));
    EXPECT_EQ(display.currentMode(monitor)->refreshRate, 60);
    ASSERT_TRUE(display.allModes(monitor));
    EXPECT_EQ(display.allModes(monitor)->size(), 3u);
}

TEST_F(SimDisplayTest, VirtualModesAppearOnTheConfiguredPollAsTheOneModeOfTheSettings) {
    display.setModeDelay(SimDelay::onPoll(3));
    auto virt = display.createVirtualDisplay(pane(0));
    ASSERT_TRUE(virt);
    EXPECT_TRUE(display.isPaneDisplay(virt->displayId()));
    ASSERT_TRUE(virt->applySettings(settings(true, 1920, 2160)));
    const DisplayId id = virt->displayId();
    // Each call of allModes is a poll, so these two are the first and second of three. Another
    // call before them, even for a log line, would make the mode appear early.
    EXPECT_EQ(display.allModes(id)->size(), 0u);
    EXPECT_EQ(display.allModes(id)->size(), 0u);
    const auto modes = *display.allModes(id);  // third poll
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 960);
    EXPECT_EQ(modes[0].pixelWidth, 1920);
    // The display joined the online list at its end; its bounds follow its mode.
    EXPECT_EQ(display.onlineDisplays(), (std::vector<DisplayId>{monitor, id}));
    EXPECT_EQ(display.bounds(id).size, (Size{960, 1080}));
    // Letting go of the handle takes the display off the desktop, but its record stays, marked as
    // no longer alive.
    virt.reset();
    EXPECT_EQ(display.onlineDisplays(), std::vector<DisplayId>{monitor});
    EXPECT_FALSE(display.virtualDisplay(id)->alive);
}

TEST_F(SimDisplayTest, ModesAppearAfterVirtualTime) {
    display.setModeDelay(SimDelay::after(0.25));
    auto virt = display.createVirtualDisplay(pane(0));
    ASSERT_TRUE(virt->applySettings(settings(false, 1280, 1440)));
    // Virtual time moves only as the loop is run, so nothing really waits: 0.2 s falls short of
    // the 0.25 s delay and another 0.05 s reaches it.
    sim.mainLoop().runFor(0.2);
    EXPECT_TRUE(display.allModes(virt->displayId())->empty());
    sim.mainLoop().runFor(0.05);
    EXPECT_EQ(display.allModes(virt->displayId())->size(), 1u);
}

TEST_F(SimDisplayTest, AnArrangementAppliesEverythingOrNothing) {
    auto a = display.createVirtualDisplay(pane(0));
    auto b = display.createVirtualDisplay(pane(1));
    a->applySettings(settings(false, 2560, 1440));
    b->applySettings(settings(false, 2560, 1440));
    const DisplayMode modeA = display.allModes(a->displayId())->front();
    // The result is dropped on purpose. Listing counts as a poll, so b has now been asked for its
    // modes once, as a has.
    display.allModes(b->displayId());

    const auto before = display.origin(monitor);
    // Gives the reason of a refusal, and an empty text both for success and for an arrangement
    // that is unavailable. Comparing with the empty text therefore tells a real refusal from
    // either.
    const auto refusedWhy = [](const Result<SplitKind>& arranged) {
        return arranged || arranged.error().kind == Error::Kind::Unavailable ? std::string()
                                                                             : arranged.error().text;
    };
    // A mode b does not list: nothing changes.
    EXPECT_NE(
        refusedWhy(display.arrange({{{monitor, std::nullopt, 0, 1440}, {b->displayId(), modeA, 0, 0}}})), "");
    // The monitor's own placement in that call was valid and would have moved it to y = 1440. That
    // it has not moved shows that nothing was applied in part.
    EXPECT_EQ(display.origin(monitor), before);
    // A display the desktop does not have.
    EXPECT_NE(refusedWhy(display.arrange({{{monitor, std::nullopt, 0, 1440}, {999, std::nullopt, 0, 0}}})),
              "");
    EXPECT_EQ(display.origin(monitor), before);

    // Holds until it is cleared with nullopt below.
    display.refuseArrangements("the desktop refused the layout");
    EXPECT_EQ(refusedWhy(display.arrange({{{monitor, std::nullopt, 0, 1440}}})),
              "the desktop refused the layout");
    EXPECT_EQ(display.origin(monitor), before);

    display.refuseArrangements(std::nullopt);
    // Two panes of 2560 side by side fill the width of 5120 above the monitor. A placement without
    // a mode keeps the one the display has, as b's bounds show.
    const auto arranged = display.arrange({{{a->displayId(), modeA, 0, 0},
                                            {b->displayId(), std::nullopt, 2560, 0},
                                            {monitor, std::nullopt, 0, 1440}}});
    EXPECT_TRUE(arranged);
    EXPECT_EQ(display.bounds(a->displayId()), Rect(0, 0, 2560, 1440));
    EXPECT_EQ(display.bounds(b->displayId()), Rect(2560, 0, 2560, 1440));
    EXPECT_EQ(display.bounds(monitor), Rect(0, 1440, 5120, 1440));
    const auto records = display.arrangements();
    // Two invalid arrangements, the refused one at index 2 and the one applied. Failed attempts
    // are recorded like the successful one.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records.back().forSessionOnly);
    EXPECT_EQ(records.back().placements.size(), 3u);
    EXPECT_EQ(*records[2].refusal, "the desktop refused the layout");

    display.setArrangementUnavailable();
    const auto unavailable = display.arrange({{{monitor, std::nullopt, 0, 0}}});
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().kind, Error::Kind::Unavailable);
    // Still four: an attempt while arranging is unavailable leaves no record, unlike a refusal.
    EXPECT_EQ(display.arrangements().size(), 4u);
    EXPECT_EQ(display.bounds(monitor), Rect(0, 1440, 5120, 1440));
}

// The monitors stay where the split put them while any pane display lives; once the
// last goes, they are back where they were, at the mode they had, and the next split
// starts from there.
TEST_F(SimDisplayTest, TheLastPaneDisplayGoneTheMonitorsAreWhereTheyWere) {
    const Point origin{100, 50};
    display.setOrigin(monitor, origin);
    const auto mode = display.currentMode(monitor);
    const DisplayMode smaller = display.allModes(monitor)->back();
    // With equal modes the checks below could not tell a restored mode from one that was never
    // changed.
    ASSERT_NE(smaller, *mode);
    // The second round finds the monitor as the first left it, so a layout not fully restored, or
    // remembered from the wrong moment, shows up here.
    for (int split = 0; split < 2; ++split) {
        SCOPED_TRACE(split);
        auto a = display.createVirtualDisplay(pane(0));
        auto b = display.createVirtualDisplay(pane(1));
        ASSERT_TRUE(a->applySettings(settings(false, 1920, 1080)));
        ASSERT_TRUE(b->applySettings(settings(false, 1920, 1080)));
        ASSERT_TRUE(display.arrange({{{a->displayId(), std::nullopt, 0, 0},
                                      {b->displayId(), std::nullopt, 1920, 0},
                                      {monitor, smaller, 0, 1080}}}));
        // Arranged again, as a changed layout does: the layout before the split stays
        // the one to go back to.
        ASSERT_TRUE(display.arrange({{{monitor, smaller, 0, 1440}}}));
        a.reset();
        // One pane display still lives, so the monitor keeps the place of the latest arrangement.
        EXPECT_EQ(display.origin(monitor), (Point{0, 1440}));
        EXPECT_EQ(display.currentMode(monitor), smaller);
        // The last one goes, and the monitor returns to (100, 50), not to its place in the first
        // arrangement.
        b.reset();
        EXPECT_EQ(display.origin(monitor), origin);
        EXPECT_EQ(display.currentMode(monitor), mode);
    }
}

TEST_F(SimDisplayTest, ScreensAreTheDisplaysFrames) {
    auto virt = display.createVirtualDisplay(pane(0));
    virt->applySettings(settings(false, 2560, 1080));
    display.allModes(virt->displayId());
    display.setOrigin(virt->displayId(), Point{0, 0});
    display.setOrigin(monitor, Point{0, 1080});  // below the pane
    const auto screens = display.screens();
    ASSERT_EQ(screens.size(), 2u);
    // The order is that in which the displays joined, not their position: the monitor comes first
    // although it lies below the pane.
    EXPECT_EQ(screens[0].displayId, monitor);
    EXPECT_EQ(screens[0].frame, Rect(0, 1080, 5120, 1440));
    EXPECT_EQ(screens[1].frame, Rect(0, 0, 2560, 1080));

    // The two differ: one screen stays in the list without an id, the other drops out, which
    // leaves one of two.
    display.setScreen(monitor, SimScreen::WithoutDisplayId);
    display.setScreen(virt->displayId(), SimScreen::Missing);
    ASSERT_EQ(display.screens().size(), 1u);
    EXPECT_FALSE(display.screens()[0].displayId);
}

TEST_F(SimDisplayTest, RefusalsOnDemand) {
    display.refuseVirtualDisplaysWhere([](const VirtualDisplayDescriptor& d) { return d.name == "Pane 2"; });
    // The handle is dropped at once, yet the creation keeps its place in the records counted
    // below.
    EXPECT_TRUE(display.createVirtualDisplay(pane(0)));
    EXPECT_FALSE(display.createVirtualDisplay(pane(1)));
    // Sizes the display can never take are refused like the platform would.
    auto bounded = pane(3);
    bounded.maxPixelsWide = 3840;
    bounded.maxPixelsHigh = 2160;
    auto small = display.createVirtualDisplay(bounded);
    // Exactly at the limits, which are inclusive; 3841 in the next line is one pixel too wide.
    EXPECT_TRUE(small->applySettings(settings(true, 3840, 2160)));
    EXPECT_FALSE(small->applySettings(settings(false, 3841, 2160)));
    EXPECT_FALSE(small->applySettings(settings(false, 0, 1080)));
    // 1921 pixels at two to a point would be 960.5 points.
    EXPECT_FALSE(small->applySettings(settings(true, 1921, 1080)));  // no whole number of points

    display.refuseSettings();
    // Its name is "Pane 3", so the refusal by name set above does not stop it and only the
    // settings are refused.
    auto virt = display.createVirtualDisplay(pane(2));
    EXPECT_FALSE(virt->applySettings(settings(false, 100, 100)));
    const auto records = display.virtualDisplays();
    // One record for each attempt, in order: the first pane, the one refused by name, the bounded
    // one and this last. The refused creation has id 0 as it never became a display, and refused
    // settings are kept with their verdict.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].id, 0u);
    ASSERT_EQ(records[3].settings.size(), 1u);
    EXPECT_FALSE(records[3].settings[0].accepted);
}

}  // namespace
}  // namespace vistrel
