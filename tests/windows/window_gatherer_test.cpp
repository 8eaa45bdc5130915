/*
 * Checks how windows are gathered from one display onto another, using a simulated platform in
 * place of a real desktop. The fixture adds both monitors, keeps their ids and hands them to the
 * gatherer together with the simulation. A test adds its windows before it gathers, then compares
 * the returned count with the move requests that the windows recorded. Requests and resulting
 * locations are checked separately, because a window can receive a request and still stay where it
 * was.
 */
#include "windows/window_gatherer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace vistrel {
namespace {

// A 3440 x 1440 source monitor at (0, 1440) below a 1720 x 1440 target at (1720, 0).
class WindowGathererTest : public ::testing::Test {
protected:
    WindowGathererTest() {
        SimMonitor target;
        target.modes = {SimMonitor::mode(1720, 1440, 60)};
        target.origin = {1720, 0};
        to = sim.display().addMonitor(target);
        SimMonitor source;
        source.modes = {SimMonitor::mode(3440, 1440, 60)};
        source.origin = {0, 1440};
        from = sim.display().addMonitor(source);
    }

    SimWindowMoves& moves() { return sim.windowMoves(); }

    std::int64_t gather() { return WindowGatherer::gather(from, to, sim); }

    SimPlatform sim;
    DisplayId from = 0, to = 0;
};

TEST_F(WindowGathererTest, MapsWindowsOnTheSourceIntoTheTargetsLeftHalf) {
    struct Case {
        const char* what;
        Point position;
        std::optional<Point> expected;  // nothing: left alone
    };
    // Positions are carried over as fractions. For (860, 2520), x is 860 / 3440 = 0.25 across the
    // source, giving 1720 + 0.25 * 860 = 1935 in the target's left half; y is (2520 - 1440) / 1440
    // = 0.75 down, giving 1080. The source's right and bottom edges, x = 3440 and y = 2880, no
    // longer belong to it.
    const Case cases[] = {
        {"middle of the source", {1720, 2160}, Point{2150, 720}},
        {"source's top-left corner", {0, 1440}, Point{1720, 30}},
        {"near the top keeps 30 points clear", {3000, 1441}, Point{2470, 30}},
        {"bottom-left area", {860, 2520}, Point{1720 + 1720 * 0.25 * 0.5, 1080}},
        {"right edge is outside", {3440, 1500}, std::nullopt},
        {"bottom edge is outside", {100, 2880}, std::nullopt},
        {"top-left corner on another display", {-50, 1500}, std::nullopt},
        {"on the target already", {1800, 100}, std::nullopt},
        // From the same place in the desktop's bounding box, 3440 x 2880.
        {"on no display, left of the target", {860, 720}, Point{1720 + 1720 * 0.25 * 0.5, 360}},
        {"on no display, at the box's corner", {0, 0}, Point{1720, 30}},
    };
    std::vector<std::shared_ptr<SimDesktopWindow>> windows;
    int inside = 0;
    for (const Case& c : cases) {
        windows.push_back(moves().addWindow(c.position));
        inside += c.expected ? 1 : 0;
    }
    // Six of the ten cases expect a move, so the count must be 6 while the other four windows get
    // no request at all.
    EXPECT_EQ(gather(), inside);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (cases[i].expected) {
            EXPECT_EQ(windows[i]->moveRequests(), std::vector<Point>{*cases[i].expected});
            EXPECT_EQ(windows[i]->location(), cases[i].expected);
        } else {
            EXPECT_TRUE(windows[i]->moveRequests().empty());
            EXPECT_EQ(windows[i]->location(), cases[i].position);
        }
    }
}

TEST_F(WindowGathererTest, WithoutThePermissionNothingIsListedOrMoved) {
    const auto window = moves().addWindow(Point{1720, 2160});
    moves().permission().setAccess(Access::Unavailable);
    EXPECT_EQ(gather(), 0);
    EXPECT_TRUE(window->moveRequests().empty());
    EXPECT_EQ(moves().listings(), 0);
    // Gathering the same window again with access open shows that the earlier zero came from the
    // permission and not from the window's position.
    moves().permission().setAccess(Access::Open);
    EXPECT_EQ(gather(), 1);
}

TEST_F(WindowGathererTest, OnlyOrdinaryWindowsOfOtherProgramsAreMoved) {
    const auto own = moves().addWindow(Point{10, 1500}, SimWindowMoves::Kind::Own);
    const auto dock = moves().addWindow(Point{10, 1500}, SimWindowMoves::Kind::Other);
    const auto ordinary = moves().addWindow(Point{10, 1500});
    EXPECT_EQ(gather(), 1);
    EXPECT_TRUE(own->moveRequests().empty());
    EXPECT_TRUE(dock->moveRequests().empty());
    EXPECT_EQ(ordinary->moveRequests().size(), 1u);
    EXPECT_EQ(moves().listings(), 1);
}

TEST_F(WindowGathererTest, UnreadableWindowsAreSkippedAndTheRestStillMoved) {
    const auto noPosition = moves().addWindow(std::nullopt);
    const auto hidden = moves().addWindow(Point{20, 1500});
    hidden->setReadable(false);
    const auto later = moves().addWindow(Point{30, 1500});
    EXPECT_EQ(gather(), 1);
    EXPECT_TRUE(noPosition->moveRequests().empty());
    EXPECT_TRUE(hidden->moveRequests().empty());
    EXPECT_EQ(later->moveRequests().size(), 1u);
}

TEST_F(WindowGathererTest, ARequestMadeCountsWhetherOrNotTheWindowObeys) {
    const auto stubborn = moves().addWindow(Point{10, 1500});
    stubborn->ignoreMoves();
    const auto unreachable = moves().addWindow(Point{20, 1500});
    unreachable->refuseMoves();
    // Only the stubborn window counts: its request went through even though it stayed put. The
    // unreachable one records the attempt but refuses it, so it adds nothing.
    EXPECT_EQ(gather(), 1);
    EXPECT_EQ(stubborn->moveRequests().size(), 1u);
    EXPECT_EQ(stubborn->location(), (Point{10, 1500}));
    EXPECT_EQ(unreachable->moveRequests().size(), 1u);
}

}  // namespace
}  // namespace vistrel
