#include "display/display_arranger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace vistrel {
namespace {

using Panes = std::vector<std::shared_ptr<VirtualPane>>;

class DisplayArrangerTest : public ::testing::Test {
protected:
    DisplayArrangerTest() {
        monitor = addCommonMonitor(sim);
        physical = *PhysicalDisplay::detect(sim.display());
    }

    // Panes of these point widths, 1080 points high, in order.
    Panes makePanes(const std::vector<std::int64_t>& widths, bool hiDPI = false) {
        Panes panes;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::int64_t pixels = hiDPI ? 2 * widths[i] : widths[i];
            auto pane = VirtualPane::create(
                sim, {static_cast<std::int64_t>(i), pixels, widths[i], 1080, hiDPI}, physical, 60);
            EXPECT_TRUE(pane);
            panes.push_back(std::move(pane));
        }
        return panes;
    }

    SimConfigurationRecord onlyConfiguration() {
        const auto configurations = sim.display().configurations();
        EXPECT_EQ(configurations.size(), 1u);
        return configurations.empty() ? SimConfigurationRecord{} : configurations.front();
    }

    static std::vector<DisplayId> switched(const SimConfigurationRecord& record) {
        std::vector<DisplayId> ids;
        for (const auto& change : record.modes) ids.push_back(change.display);
        return ids;
    }

    SimPlatform sim;
    DisplayId monitor = 0;
    PhysicalDisplay physical;
};

TEST_F(DisplayArrangerTest, PanesFormARowWithTheMonitorBelow) {
    const Panes panes = makePanes({960, 1920, 960});
    DisplayArranger::arrange(panes, monitor, sim);

    const auto record = onlyConfiguration();
    EXPECT_TRUE(record.forSessionOnly);
    EXPECT_EQ(record.result, 0);
    ASSERT_EQ(record.origins.size(), 4u);
    const std::int32_t expectedX[] = {0, 960, 2880};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.origins[i].display, panes[i]->displayId());
        EXPECT_EQ(record.origins[i].x, expectedX[i]);
        EXPECT_EQ(record.origins[i].y, 0);
        EXPECT_EQ(sim.display().bounds(panes[i]->displayId()),
                  Rect(expectedX[i], 0, static_cast<double>(panes[i]->spec().pointWidth), 1080));
    }
    EXPECT_EQ(record.origins[3].display, monitor);
    EXPECT_EQ(record.origins[3].x, 0);
    EXPECT_EQ(record.origins[3].y, 1080);
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 1080}));
    EXPECT_EQ(switched(record),
              (std::vector<DisplayId>{panes[0]->displayId(), panes[1]->displayId(), panes[2]->displayId()}));
    // Every mode was listed at once: no wait.
    EXPECT_EQ(sim.mainLoop().now(), 0.0);
    EXPECT_TRUE(sim.console().lines().empty());
}

// The platform says which kind of split it made of the row; a failed configuration
// made none the monitor shows by itself.
TEST_F(DisplayArrangerTest, ReportsTheKindOfSplitThePlatformMade) {
    const Panes panes = makePanes({960, 1920, 960});
    EXPECT_EQ(DisplayArranger::arrange(panes, monitor, sim), SplitKind::Composited);
    sim.display().setSplitKind(SplitKind::Direct);
    EXPECT_EQ(DisplayArranger::arrange(panes, monitor, sim), SplitKind::Direct);
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 1080}));  // where the first one put it
    EXPECT_EQ(sim.display().bounds(panes[1]->displayId()), Rect(960, 1080, 1920, 1080));
    sim.display().setCompletionCode(7);
    EXPECT_EQ(DisplayArranger::arrange(panes, monitor, sim), SplitKind::Composited);
}

TEST_F(DisplayArrangerTest, NoPanesPlacesOnlyTheMonitor) {
    DisplayArranger::arrange({}, monitor, sim);
    const auto record = onlyConfiguration();
    ASSERT_EQ(record.origins.size(), 1u);
    EXPECT_EQ(record.origins[0].display, monitor);
    EXPECT_EQ(record.origins[0].y, 1080);
    EXPECT_TRUE(record.modes.empty());
    EXPECT_EQ(sim.mainLoop().now(), 0.0);
}

TEST_F(DisplayArrangerTest, WantedModeMatchesPointsAndResolution) {
    // A display offering 960 x 1080 points both at 1920 pixels (listed first) and at
    // 960 pixels (its duplicate): the pane's resolution picks one, not the order.
    struct Case {
        bool hiDPI;
        std::int64_t pixelWidth;
    };
    for (const Case& c : {Case{true, 1920}, Case{false, 960}}) {
        const auto before = sim.display().configurations().size();
        auto display =
            sim.display().createVirtualDisplay({"Pane 1", 10240, 2880, {}, 20560, 3408, 20480, {}});
        ASSERT_TRUE(display);
        ASSERT_TRUE(display->applySettings({true, {{960, 1080, 60}}}));
        const auto modes = sim.display().allModes(display->displayId(), true);
        ASSERT_EQ(modes->size(), 2u);
        ASSERT_EQ((*modes)[0].pixelWidth, 1920);

        const Panes panes{
            std::make_shared<VirtualPane>(std::move(display), PaneSpec{0, 1920, 960, 1080, c.hiDPI})};
        DisplayArranger::arrange(panes, monitor, sim);
        const auto configurations = sim.display().configurations();
        ASSERT_EQ(configurations.size(), before + 1);
        ASSERT_EQ(configurations.back().modes.size(), 1u);
        EXPECT_EQ(configurations.back().modes[0].mode.pixelWidth, c.pixelWidth);
        EXPECT_EQ(configurations.back().modes[0].mode.width, 960);
        EXPECT_EQ(configurations.back().result, 0);
    }
}

TEST_F(DisplayArrangerTest, WaitsInSlicesUntilTheModesAreListed) {
    sim.display().setModeDelay(SimDelay::after(1.0));
    const Panes panes = makePanes({2560, 2560}, true);
    DisplayArranger::arrange(panes, monitor, sim);

    const double elapsed = sim.mainLoop().now();
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 1.0 + DisplayArranger::kPollInterval + 1e-9);
    // One look before waiting, then one after each 50 ms slice.
    const int slices = static_cast<int>(std::lround(elapsed / DisplayArranger::kPollInterval));
    EXPECT_EQ(sim.display().modePolls(panes[0]->displayId()), slices + 1);
    EXPECT_EQ(switched(onlyConfiguration()),
              (std::vector<DisplayId>{panes[0]->displayId(), panes[1]->displayId()}));
}

TEST_F(DisplayArrangerTest, ANeverListedModeEndsTheWaitAfterThreeSeconds) {
    sim.display().setModeDelay("Pane 2", SimDelay::never());
    const Panes panes = makePanes({1280, 2560, 1280});
    DisplayArranger::arrange(panes, monitor, sim);

    const double elapsed = sim.mainLoop().now();
    EXPECT_GE(elapsed, DisplayArranger::kModeDeadline);
    EXPECT_LT(elapsed, DisplayArranger::kModeDeadline + DisplayArranger::kPollInterval + 1e-9);
    const int slices = static_cast<int>(std::lround(elapsed / DisplayArranger::kPollInterval));
    EXPECT_GE(slices, 60);
    for (const auto& pane : panes) EXPECT_EQ(sim.display().modePolls(pane->displayId()), slices + 1);

    // The late pane is placed but not switched; the others are switched.
    const auto record = onlyConfiguration();
    EXPECT_EQ(switched(record), (std::vector<DisplayId>{panes[0]->displayId(), panes[2]->displayId()}));
    ASSERT_EQ(record.origins.size(), 4u);
    EXPECT_EQ(record.origins[1].display, panes[1]->displayId());
    EXPECT_EQ(record.origins[1].x, 1280);
    EXPECT_EQ(record.origins[2].x, 3840);
    EXPECT_EQ(record.result, 0);
}

TEST_F(DisplayArrangerTest, UnreadableModeListCountsAsNotListed) {
    const Panes panes = makePanes({2560, 2560});
    sim.display().setModesUnreadable(panes[1]->displayId(), true);
    DisplayArranger::arrange(panes, monitor, sim);
    EXPECT_GE(sim.mainLoop().now(), DisplayArranger::kModeDeadline);
    EXPECT_EQ(switched(onlyConfiguration()), std::vector<DisplayId>{panes[0]->displayId()});
}

TEST_F(DisplayArrangerTest, MainThreadWorkRunsDuringTheWait) {
    sim.display().setModeDelay(SimDelay::after(1.0));
    const Panes panes = makePanes({2560, 2560});
    double ranAt = -1;
    sim.mainLoop().after(0.5, [&] { ranAt = sim.mainLoop().now(); });
    DisplayArranger::arrange(panes, monitor, sim);
    EXPECT_DOUBLE_EQ(ranAt, 0.5);
}

TEST_F(DisplayArrangerTest, TransactionThatCannotBeginChangesNothing) {
    const Panes panes = makePanes({2560, 2560});
    sim.display().refuseBeginConfiguration();
    DisplayArranger::arrange(panes, monitor, sim);
    EXPECT_TRUE(sim.display().configurations().empty());
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 0}));
    EXPECT_TRUE(sim.console().lines().empty());
}

TEST_F(DisplayArrangerTest, FailedCompletionIsReportedWithItsCode) {
    for (const std::int32_t code : {1001, -7}) {
        sim.console().clear();
        sim.display().setCompletionCode(code);
        DisplayArranger::arrange(makePanes({2560, 2560}), monitor, sim);
        EXPECT_EQ(sim.console().lines(),
                  std::vector<std::string>{
                      "Vistrel: the display layout could not be changed: the simulated desktop "
                      "refused it (code " +
                      std::to_string(code) + ")"});
    }
}

}  // namespace
}  // namespace vistrel
