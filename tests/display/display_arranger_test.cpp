/*
 * Checks how a row of virtual panes and the monitor are laid out on a simulated desktop. A test
 * builds panes through the fixture, may make the simulator slow, unreadable or unwilling, calls
 * DisplayArranger::arrange, and then reads back the recorded arrangement, the displays' bounds and
 * the main loop's clock. In the default split the record holds the panes' placements from left to
 * right and the monitor's last, and a placement carries a mode only when its display is to be
 * switched. The clock still reads 0 when nothing had to be waited for, so its value after the call
 * is the time spent waiting for modes.
 */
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

// GoogleTest builds a new fixture for each test, so the clock, the recorded arrangements and any
// refusal set on the simulator carry over only between the cases of a loop inside one test.
class DisplayArrangerTest : public ::testing::Test {
protected:
    DisplayArrangerTest() {
        // The monitor has to exist before the detection below, whose result is dereferenced
        // without a check.
        monitor = addCommonMonitor(sim);
        physical = *PhysicalDisplay::detect(sim.display());
    }

    // Panes of these point widths, 1080 points high, in order.
    Panes makePanes(const std::vector<std::int64_t>& widths, bool hiDPI = false) {
        Panes panes;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            // At double resolution a pane has two pixels per point: 2560 points become 5120
            // pixels, while the height stays given in points.
            const std::int64_t pixels = hiDPI ? 2 * widths[i] : widths[i];
            auto pane = VirtualPane::create(
                sim, {static_cast<std::int64_t>(i), pixels, widths[i], 1080, hiDPI}, physical, 60);
            EXPECT_TRUE(pane);
            panes.push_back(std::move(pane));
        }
        return panes;
    }

    // For tests that arrange exactly once. The count is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value; the empty record then keeps front() from being
    // called on an empty vector.
    SimArrangementRecord onlyArrangement() {
        const auto arrangements = sim.display().arrangements();
        EXPECT_EQ(arrangements.size(), 1u);
        return arrangements.empty() ? SimArrangementRecord{} : arrangements.front();
    }

    // The displays the arrangement switches to a mode, in its order.
    static std::vector<DisplayId> switched(const SimArrangementRecord& record) {
        std::vector<DisplayId> ids;
        for (const auto& placement : record.placements) {
            // A placement without a mode moves its display but leaves its resolution as it is, so
            // it is not counted here.
            if (placement.mode) ids.push_back(placement.display);
        }
        return ids;
    }

    // Panes are locals of the tests, so they are destroyed before the simulator they were created
    // on.
    SimPlatform sim;
    DisplayId monitor = 0;
    PhysicalDisplay physical;
};

TEST_F(DisplayArrangerTest, PanesFormARowWithTheMonitorBelow) {
    const Panes panes = makePanes({960, 1920, 960});
    DisplayArranger::arrange(panes, monitor, sim);

    const auto record = onlyArrangement();
    EXPECT_TRUE(record.forSessionOnly);
    EXPECT_FALSE(record.refusal);
    ASSERT_EQ(record.placements.size(), 4u);
    // Each x is the sum of the widths to its left: 0, then 960, then 960 + 1920 = 2880.
    const std::int32_t expectedX[] = {0, 960, 2880};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.placements[i].display, panes[i]->displayId());
        EXPECT_EQ(record.placements[i].x, expectedX[i]);
        EXPECT_EQ(record.placements[i].y, 0);
        EXPECT_EQ(sim.display().bounds(panes[i]->displayId()),
                  Rect(expectedX[i], 0, static_cast<double>(panes[i]->spec().pointWidth), 1080));
    }
    EXPECT_EQ(record.placements[3].display, monitor);
    EXPECT_EQ(record.placements[3].x, 0);
    EXPECT_EQ(record.placements[3].y, 1080);
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 1080}));
    EXPECT_EQ(switched(record),
              (std::vector<DisplayId>{panes[0]->displayId(), panes[1]->displayId(), panes[2]->displayId()}));
    // Every mode was listed at once: no wait.
    EXPECT_EQ(sim.mainLoop().now(), 0.0);
    EXPECT_TRUE(sim.console().lines().empty());
}

// The platform says which kind of split it made of the row; a refused one made none.
TEST_F(DisplayArrangerTest, ReportsTheKindOfSplitThePlatformMade) {
    const Panes panes = makePanes({960, 1920, 960});
    EXPECT_EQ(DisplayArranger::arrange(panes, monitor, sim), SplitKind::Composited);
    sim.display().setSplitKind(SplitKind::Direct);
    EXPECT_EQ(DisplayArranger::arrange(panes, monitor, sim), SplitKind::Direct);
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 1080}));  // where the first one put it
    // A direct split lays the row over the monitor instead of above it: the row starts at the
    // monitor's origin (0, 1080), so the second pane is at x = 0 + 960 and y = 1080.
    EXPECT_EQ(sim.display().bounds(panes[1]->displayId()), Rect(960, 1080, 1920, 1080));
    sim.display().refuseArrangements("the desktop refused the layout");
    EXPECT_FALSE(DisplayArranger::arrange(panes, monitor, sim));
}

TEST_F(DisplayArrangerTest, NoPanesPlacesOnlyTheMonitor) {
    DisplayArranger::arrange({}, monitor, sim);
    const auto record = onlyArrangement();
    ASSERT_EQ(record.placements.size(), 1u);
    EXPECT_EQ(record.placements[0].display, monitor);
    // The monitor goes to y = 1080 even with no pane above it.
    EXPECT_EQ(record.placements[0].y, 1080);
    EXPECT_FALSE(record.placements[0].mode);
    EXPECT_EQ(sim.mainLoop().now(), 0.0);
}

// The desktop opens new windows on the middle pane (the right one of two), or on the
// monitor itself when there are no panes.
TEST_F(DisplayArrangerTest, OnePlacementIsPrimary) {
    struct Case {
        std::vector<std::int64_t> widths;
        int primaryPane;  // -1: the monitor
    };
    // The primary pane's index is the count halved and rounded down: 2 / 2 = 1 is the right one of
    // two, 3 / 2 = 1 the middle of three, whatever their widths.
    const Case cases[] = {{{}, -1}, {{1920, 1920}, 1}, {{960, 1920, 960}, 1}, {{1280, 1280, 1280}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widths.size());
        const Panes panes = makePanes(c.widths);
        // The simulator keeps the records of earlier cases, so each case checks that one was added
        // and reads the last.
        const auto before = sim.display().arrangements().size();
        DisplayArranger::arrange(panes, monitor, sim);
        const auto arrangements = sim.display().arrangements();
        ASSERT_EQ(arrangements.size(), before + 1);
        std::vector<DisplayId> primary;
        for (const auto& placement : arrangements.back().placements) {
            if (placement.primary) primary.push_back(placement.display);
        }
        const DisplayId expected = c.primaryPane < 0 ? monitor : panes[c.primaryPane]->displayId();
        EXPECT_EQ(primary, std::vector<DisplayId>{expected});
    }
}

TEST_F(DisplayArrangerTest, WantedModeMatchesPointsAndResolution) {
    // A pane of 960 x 1080 points over a display showing them at 1920 pixels (double
    // resolution) or at 960: the mode is arranged only when it is the pane's.
    struct Case {
        bool displayHiDPI;
        bool paneHiDPI;
        std::optional<std::int64_t> pixelWidth;  // of the mode arranged
    };
    const Case cases[] = {{true, true, 1920}, {false, false, 960}, {false, true, {}}, {true, false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.displayHiDPI) + " " + std::to_string(c.paneHiDPI));
        const auto before = sim.display().arrangements().size();
        auto display = sim.display().createVirtualDisplay({"Pane 1", 0, 10240, 2880, {}, {}});
        ASSERT_TRUE(display);
        const std::uint32_t pixels = c.displayHiDPI ? 1920 : 960;
        // 9/8 gives the height for either width: 960 becomes 1080, and 1920 becomes 2160 pixels,
        // which are 1080 points at double resolution.
        ASSERT_TRUE(display->applySettings({pixels, pixels * 9 / 8, 60, c.displayHiDPI}));

        const std::int64_t panePixels = c.paneHiDPI ? 1920 : 960;
        // The pane is built directly around the display, not through VirtualPane::create, so that
        // its spec can disagree with the mode the display really has.
        const Panes panes{std::make_shared<VirtualPane>(std::move(display),
                                                        PaneSpec{0, panePixels, 960, 1080, c.paneHiDPI})};
        DisplayArranger::arrange(panes, monitor, sim);
        const auto arrangements = sim.display().arrangements();
        ASSERT_EQ(arrangements.size(), before + 1);
        const auto& mode = arrangements.back().placements.at(0).mode;
        ASSERT_EQ(mode.has_value(), c.pixelWidth.has_value());
        if (!mode) continue;
        EXPECT_EQ(mode->pixelWidth, *c.pixelWidth);
        EXPECT_EQ(mode->width, 960);
        EXPECT_EQ(mode->height, 1080);
        EXPECT_FALSE(arrangements.back().refusal);
    }
}

TEST_F(DisplayArrangerTest, WaitsInSlicesUntilTheModesAreListed) {
    sim.display().setModeDelay(SimDelay::after(1.0));
    const Panes panes = makePanes({2560, 2560}, true);
    DisplayArranger::arrange(panes, monitor, sim);

    const double elapsed = sim.mainLoop().now();
    EXPECT_GE(elapsed, 1.0);
    // The wait may overrun the moment of listing by less than one slice; 1e-9 allows for rounding
    // in the summed slices.
    EXPECT_LT(elapsed, 1.0 + DisplayArranger::kPollInterval + 1e-9);
    // One look before waiting, then one after each 50 ms slice.
    const int slices = static_cast<int>(std::lround(elapsed / DisplayArranger::kPollInterval));
    // With a wait of 1.0 s that is 1.0 / 0.05 = 20 slices and 21 looks; lround absorbs the error
    // of the division.
    EXPECT_EQ(sim.display().modePolls(panes[0]->displayId()), slices + 1);
    EXPECT_EQ(switched(onlyArrangement()),
              (std::vector<DisplayId>{panes[0]->displayId(), panes[1]->displayId()}));
}

TEST_F(DisplayArrangerTest, ANeverListedModeEndsTheWaitAfterThreeSeconds) {
    // The delay is set by display name because the pane does not exist yet; names count from 1, so
    // this is panes[1].
    sim.display().setModeDelay("Pane 2", SimDelay::never());
    const Panes panes = makePanes({1280, 2560, 1280});
    DisplayArranger::arrange(panes, monitor, sim);

    const double elapsed = sim.mainLoop().now();
    EXPECT_GE(elapsed, DisplayArranger::kModeDeadline);
    EXPECT_LT(elapsed, DisplayArranger::kModeDeadline + DisplayArranger::kPollInterval + 1e-9);
    const int slices = static_cast<int>(std::lround(elapsed / DisplayArranger::kPollInterval));
    EXPECT_GE(slices, 60);
    // Panes whose modes were listed at once are looked at as often as the late one: a look asks
    // about the whole row again.
    for (const auto& pane : panes) EXPECT_EQ(sim.display().modePolls(pane->displayId()), slices + 1);

    // The late pane is placed but not switched; the others are switched.
    const auto record = onlyArrangement();
    EXPECT_EQ(switched(record), (std::vector<DisplayId>{panes[0]->displayId(), panes[2]->displayId()}));
    ASSERT_EQ(record.placements.size(), 4u);
    EXPECT_EQ(record.placements[1].display, panes[1]->displayId());
    EXPECT_EQ(record.placements[1].x, 1280);
    // The late pane still takes up its full width, so the last one starts at 1280 + 2560 = 3840.
    EXPECT_EQ(record.placements[2].x, 3840);
    EXPECT_FALSE(record.refusal);
}

TEST_F(DisplayArrangerTest, UnreadableModeListCountsAsNotListed) {
    const Panes panes = makePanes({2560, 2560});
    // This setting goes by display id, so the panes have to be created first.
    sim.display().setModesUnreadable(panes[1]->displayId(), true);
    DisplayArranger::arrange(panes, monitor, sim);
    EXPECT_GE(sim.mainLoop().now(), DisplayArranger::kModeDeadline);
    EXPECT_EQ(switched(onlyArrangement()), std::vector<DisplayId>{panes[0]->displayId()});
}

TEST_F(DisplayArrangerTest, MainThreadWorkRunsDuringTheWait) {
    sim.display().setModeDelay(SimDelay::after(1.0));
    const Panes panes = makePanes({2560, 2560});
    double ranAt = -1;
    // Due halfway through the one-second wait. If the wait blocked the main loop instead of
    // running it, ranAt would still be -1 or hold a later time.
    sim.mainLoop().after(0.5, [&] { ranAt = sim.mainLoop().now(); });
    DisplayArranger::arrange(panes, monitor, sim);
    EXPECT_DOUBLE_EQ(ranAt, 0.5);
}

TEST_F(DisplayArrangerTest, ADesktopThatCannotArrangeNowChangesNothingSilently) {
    const Panes panes = makePanes({2560, 2560});
    sim.display().setArrangementUnavailable();
    // The call still counts as a success and reports a composited split, so a caller can't tell
    // from the result that nothing was arranged; the monitor is still at its first origin.
    EXPECT_EQ(DisplayArranger::arrange(panes, monitor, sim), SplitKind::Composited);
    EXPECT_TRUE(sim.display().arrangements().empty());
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 0}));
    EXPECT_TRUE(sim.console().lines().empty());
}

// The refusal goes back to the caller, which tells the user; the arranger writes nothing.
TEST_F(DisplayArrangerTest, ARefusedArrangementIsReturnedWithTheDesktopsReason) {
    for (const std::string why : {"the desktop refused the layout", "the screen would be too large"}) {
        sim.display().refuseArrangements(why);
        const Result<SplitKind> arranged = DisplayArranger::arrange(makePanes({2560, 2560}), monitor, sim);
        ASSERT_FALSE(arranged);
        // The arranger puts the desktop's bare reason between its own opening words and a full
        // stop, so the reason should carry no full stop of its own.
        EXPECT_EQ(arranged.error().text, "The display layout could not be changed: " + why + ".");
        EXPECT_TRUE(sim.console().lines().empty());
    }
}

}  // namespace
}  // namespace vistrel
