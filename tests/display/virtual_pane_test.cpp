/*
 * Checks how a pane's virtual display is created, resized, refused and removed, against a
 * simulated platform that records what it is asked for. Each test creates a pane from a spec, the
 * detected monitor and a refresh rate, then compares the simulator's records with expected values.
 * Failures are provoked by telling the simulator to refuse displays or settings, or by sizes that
 * 32 bits cannot hold. The simulator keeps records of released displays too, so a test can tell a
 * display that was made and released from one never requested.
 */
#include "display/virtual_pane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/sim/sim_platform.h"

namespace vistrel {
namespace {

class VirtualPaneTest : public ::testing::Test {
protected:
    VirtualPaneTest() {
        addCommonMonitor(sim);
        // Detection reads the simulated displays, so the monitor has to be added first.
        physical = *PhysicalDisplay::detect(sim.display());
    }

    // Expects one record in total, released ones included. The size check does not stop the test,
    // so an empty list yields a default record instead of calling front() on nothing.
    SimVirtualDisplayRecord onlyRecord() {
        const auto records = sim.display().virtualDisplays();
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? SimVirtualDisplayRecord{} : records.front();
    }

    SimPlatform sim;
    PhysicalDisplay physical;
};

TEST_F(VirtualPaneTest, DescriptorCarriesNamePlaceAndMaximumSize) {
    struct Case {
        std::int64_t index;
        const char* name;
    };
    // Indexes count from 0 and names from 1. Each pane is destroyed at the end of its turn, so no
    // two of them are alive together.
    for (const Case& c : {Case{0, "Pane 1"}, Case{1, "Pane 2"}, Case{2, "Pane 3"}}) {
        const PaneSpec spec{c.index, 1280, 1280, 1440, false};
        const auto pane = VirtualPane::create(sim, spec, physical, 60);
        ASSERT_TRUE(pane) << c.name;
        const auto record = sim.display().virtualDisplay(pane->displayId());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->descriptor.name, c.name);
        EXPECT_EQ(record->descriptor.paneIndex, static_cast<std::uint32_t>(c.index));
        EXPECT_TRUE(sim.display().isPaneDisplay(pane->displayId()));
        // Twice the 5120 x 1440 monitor, the same bound for every pane.
        EXPECT_EQ(record->descriptor.maxPixelsWide, 10240u);
        EXPECT_EQ(record->descriptor.maxPixelsHigh, 2880u);
        EXPECT_EQ(pane->spec(), spec);
    }
}

TEST_F(VirtualPaneTest, PhysicalSizeKeepsTheMonitorsPixelDensity) {
    struct Case {
        const char* what;
        Size monitorMM;
        std::int64_t monitorWidth, monitorHeight, paneWidth;
        Size expected;
    };
    // The density comes from the monitor's width alone: 1190 mm / 5120 pixels = 0.232421875 mm, so
    // 2560 pixels give 595 mm. The height uses the same figure, about 334.7 mm, and not the
    // measured 340. With no measured width, 1280 x 0.18 = 230.4 and 1440 x 0.18 = 259.2.
    const Case cases[] = {
        {"measured monitor", {1190, 340}, 5120, 1440, 2560, {595, 1440 * 0.232421875}},
        {"monitor of no width falls back to 0.18 mm", {0, 0}, 2560, 1440, 1280, {230.4, 259.2}},
    };
    for (const Case& c : cases) {
        PhysicalDisplay monitor = physical;
        monitor.sizeMM = c.monitorMM;
        monitor.pixelWidth = c.monitorWidth;
        monitor.pixelHeight = c.monitorHeight;
        const auto pane =
            VirtualPane::create(sim, {0, c.paneWidth, c.paneWidth, c.monitorHeight, false}, monitor, 60);
        ASSERT_TRUE(pane) << c.what;
        const auto record = sim.display().virtualDisplay(pane->displayId());
        EXPECT_DOUBLE_EQ(record->descriptor.sizeInMillimeters.width, c.expected.width) << c.what;
        EXPECT_DOUBLE_EQ(record->descriptor.sizeInMillimeters.height, c.expected.height) << c.what;
    }
}

TEST_F(VirtualPaneTest, DoubleResolutionTakesTwiceThePointsInPixels) {
    struct Case {
        PaneSpec spec;
        VirtualDisplaySettings expected;
    };
    // In the first case 960 x 1080 points become 1920 x 2160 pixels. The width in millimetres is
    // 1920 x 0.232421875 = 446.25, while the height stays that of the monitor's 1440 pixels,
    // 334.6875, and does not follow the pane's 2160.
    const Case cases[] = {
        // The common monitor has 0.232421875 mm a pixel.
        {{0, 1920, 960, 1080, true}, {1920, 2160, 59.94, true, {446.25, 334.6875}}},
        {{0, 1280, 1280, 1440, false}, {1280, 1440, 59.94, false, {297.5, 334.6875}}},
    };
    for (const Case& c : cases) {
        const auto pane = VirtualPane::create(sim, c.spec, physical, 59.94);
        ASSERT_TRUE(pane);
        const auto record = sim.display().virtualDisplay(pane->displayId());
        // Creation applies settings exactly once.
        ASSERT_EQ(record->settings.size(), 1u);
        EXPECT_EQ(record->settings[0].settings, c.expected);
        EXPECT_TRUE(record->settings[0].accepted);
    }
}

TEST_F(VirtualPaneTest, RefusedCreationYieldsNothing) {
    sim.display().refuseVirtualDisplays();
    EXPECT_FALSE(VirtualPane::create(sim, {0, 2560, 2560, 1440, false}, physical, 60));
    EXPECT_TRUE(sim.display().liveVirtualDisplays().empty());
    // A refused creation is told by the empty result alone; nothing is printed.
    EXPECT_TRUE(sim.console().lines().empty());
}

// Here the display itself is granted and only its settings fail, so creation has to undo its first
// step.
TEST_F(VirtualPaneTest, RefusedSettingsAtCreationReleaseTheDisplay) {
    sim.display().refuseSettings();
    EXPECT_FALSE(VirtualPane::create(sim, {0, 2560, 2560, 1440, false}, physical, 60));
    const auto record = onlyRecord();
    EXPECT_NE(record.id, 0u);  // it was made, then released
    EXPECT_FALSE(record.alive);
    EXPECT_TRUE(sim.display().liveVirtualDisplays().empty());
}

TEST_F(VirtualPaneTest, RefusedReapplicationKeepsTheNewSpec) {
    const auto pane = VirtualPane::create(sim, {0, 2560, 2560, 1440, false}, physical, 60);
    ASSERT_TRUE(pane);
    sim.display().refuseSettings();
    const PaneSpec refused{0, 1280, 1280, 1440, true};
    EXPECT_FALSE(pane->apply(refused, 60));
    // After a failed apply, spec() tells what was last asked for, not what the display shows; the
    // display stays online and the pane can be applied again.
    EXPECT_EQ(pane->spec(), refused);
    EXPECT_TRUE(sim.display().isOnline(pane->displayId()));

    sim.display().refuseSettings(false);
    const PaneSpec accepted{0, 3840, 3840, 1440, false};
    EXPECT_TRUE(pane->apply(accepted, 30));
    EXPECT_EQ(pane->spec(), accepted);
    // The last entry is the accepted change: 3840 x 0.232421875 = 892.5 mm.
    EXPECT_EQ(sim.display().virtualDisplay(pane->displayId())->settings.back().settings,
              (VirtualDisplaySettings{3840, 1440, 30, false, {892.5, 334.6875}}));
}

// A pane the layout makes wider or narrower keeps the monitor's pixel density, so that
// the desktop does not see its dots per inch change.
TEST_F(VirtualPaneTest, ANewWidthKeepsThePixelDensity) {
    const auto pane = VirtualPane::create(sim, {0, 1280, 1280, 1440, false}, physical, 60);
    ASSERT_TRUE(pane);
    EXPECT_EQ(sim.display().screenSizeMM(pane->displayId()), (Size{297.5, 334.6875}));
    ASSERT_TRUE(pane->apply({0, 2560, 2560, 1440, false}, 60));
    EXPECT_EQ(sim.display().screenSizeMM(pane->displayId()), (Size{595, 334.6875}));
}

TEST_F(VirtualPaneTest, DestroyingThePaneRemovesItsDisplay) {
    auto pane = VirtualPane::create(sim, {0, 2560, 2560, 1440, false}, physical, 60);
    ASSERT_TRUE(pane);
    // The id is copied because the pane can't be asked for it after the reset.
    const DisplayId id = pane->displayId();
    EXPECT_TRUE(sim.display().isOnline(id));
    pane.reset();
    EXPECT_FALSE(sim.display().isOnline(id));
    EXPECT_TRUE(sim.display().liveVirtualDisplays().empty());
}

TEST_F(VirtualPaneTest, SizesOutsideThePlatformsRangeNeverReachIt) {
    // 4294967296, the first value that no longer fits in 32 unsigned bits; a plain narrowing would
    // turn it into 0.
    constexpr std::int64_t kTooWide = std::int64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
    const PaneSpec cases[] = {
        {0, -640, -640, 1440, false},
        {0, 1280, 1280, -2, false},
        {0, kTooWide, kTooWide, 1440, false},
        // Fits once, but not doubled.
        {0, 1280, kTooWide / 2 + 2, 1440, true},
    };
    for (const PaneSpec& spec : cases) {
        EXPECT_FALSE(VirtualPane::create(sim, spec, physical, 60))
            << spec.pointWidth << " x " << spec.pointHeight;
    }
    // Released displays would be listed here as well, so an empty list means that none was ever
    // made.
    EXPECT_TRUE(sim.display().virtualDisplays().empty());

    // The pane's own size is fine here, but the descriptor's maximum is twice the monitor's size,
    // so the monitor's width must be checked too.
    PhysicalDisplay huge = physical;
    huge.pixelWidth = kTooWide;
    EXPECT_FALSE(VirtualPane::create(sim, {0, 1280, 1280, 1440, false}, huge, 60));
    EXPECT_TRUE(sim.display().virtualDisplays().empty());

    // Re-applying such a spec is refused without a settings change.
    const auto pane = VirtualPane::create(sim, {0, 1280, 1280, 1440, false}, physical, 60);
    ASSERT_TRUE(pane);
    EXPECT_FALSE(pane->apply(cases[0], 60));
    // The spec is kept even though it was refused before reaching the platform, as it is when the
    // platform refuses the settings.
    EXPECT_EQ(pane->spec(), cases[0]);
    // The one entry is from creation.
    EXPECT_EQ(sim.display().virtualDisplay(pane->displayId())->settings.size(), 1u);
}

TEST_F(VirtualPaneTest, TerminationIsReportedOnTheConsole) {
    const auto pane = VirtualPane::create(sim, {0, 2560, 2560, 1440, false}, physical, 60);
    ASSERT_TRUE(pane);
    sim.display().terminateVirtualDisplay(pane->displayId());
    // Lets the main loop run its pending work before the console is read.
    sim.mainLoop().settle();
    // Comparing the whole list also rules out a repeated report.
    EXPECT_EQ(sim.console().lines(), std::vector<std::string>{"Vistrel: virtual display terminated"});
}

}  // namespace
}  // namespace vistrel
