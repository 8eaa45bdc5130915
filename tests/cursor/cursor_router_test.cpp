#include "cursor/cursor_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_desktop.h"

namespace vistrel {
namespace {

using State = CursorRouter::State;
using PaneShare = CursorRouter::PaneShare;

// A gate a work item waits at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock guard(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return open_; });
    }
    // Returns once a work item waits at the gate.
    void awaitArrival() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [this] { return reached_; });
    }
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

void expectNear(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

// Three panes of 1280, 2560 and 1280 pixels, displays of 1280, 2560 and 1280 x 1440
// points in a row at the origin, above a 5120-pixel monitor shown as 2560 x 1440
// points. The compositor's pane layers are (0, 0, 640, 1440), (640, 0, 1280, 1440) and
// (1920, 0, 640, 1440): half a display point per compositor point.
class CursorRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitor = desk.addMonitor(5120, 2880, 2560, 1440, {0, 1440});
        panes = desk.addPanes({{1280, 1280, 1440}, {2560, 2560, 1440}, {1280, 1280, 1440}});
        desk.run(compositor->show(monitor, panes, 5120, 60));
        desk.sim.cursor().setCursor(SimCursor{{16, 16}, {2, 3}});
    }

    void start() { router->start(monitor, panes, 5120, compositor); }
    void tickAt(std::optional<Point> pointer) {
        desk.sim.pointer().setPosition(pointer);
        ASSERT_EQ(desk.sim.windows().tick(monitor), 1);
    }
    // A tick that asks for the image, and the image's arrival.
    void drawAt(Point pointer) {
        tickAt(pointer);
        router->imageLoader().drain();
        tickAt(pointer);
    }
    DisplayId id(std::size_t pane) const { return panes[pane]->displayId(); }
    SimLayer& cursor() { return *std::dynamic_pointer_cast<SimLayer>(compositor->cursorLayer()); }
    std::size_t moves() { return desk.sim.pointer().moves().size(); }
    Point lastMove() { return desk.sim.pointer().moves().back(); }

    test::SimDesktop desk;
    DisplayId monitor = 0;
    std::vector<std::shared_ptr<VirtualPane>> panes;
    std::shared_ptr<Compositor> compositor = std::make_shared<Compositor>(desk.sim);
    std::shared_ptr<CursorRouter> router = std::make_shared<CursorRouter>(desk.sim);
};

TEST(CursorRouterStart, SharesFollowPixelWidthsAndThePointerGoesToTheMiddlePane) {
    struct Case {
        std::vector<test::PaneShape> shapes;
        std::vector<std::pair<double, double>> shares;
        std::size_t middle;
    };
    const std::vector<Case> cases = {
        {{{2560, 2560, 1440}, {2560, 2560, 1440}}, {{0.0, 0.5}, {0.5, 1.0}}, 1},
        {{{1280, 1280, 1440}, {2560, 2560, 1440}, {1280, 1280, 1440}},
         {{0.0, 0.25}, {0.25, 0.75}, {0.75, 1.0}},
         1},
    };
    for (const Case& c : cases) {
        test::SimDesktop desk;
        const DisplayId monitor = desk.addMonitor(5120, 1440, 5120, 1440, {0, 1440});
        const auto panes = desk.addPanes(c.shapes);
        const auto compositor = std::make_shared<Compositor>(desk.sim);
        CursorRouter router(desk.sim);
        router.start(monitor, panes, 5120, compositor);

        const State state = router.state();
        EXPECT_EQ(state.physical, monitor);
        ASSERT_EQ(state.panes.size(), c.shares.size());
        for (std::size_t i = 0; i < c.shares.size(); ++i) {
            EXPECT_EQ(state.panes[i],
                      (PaneShare{panes[i]->displayId(), c.shares[i].first, c.shares[i].second}));
        }
        EXPECT_FALSE(state.lastInsidePane);
        EXPECT_EQ(state.cursorSeed, -1);
        EXPECT_TRUE(state.hidden);
        const Rect middle = desk.sim.display().bounds(panes[c.middle]->displayId());
        ASSERT_EQ(desk.sim.pointer().moves().size(), 1u);
        EXPECT_EQ(desk.sim.pointer().moves()[0], (Point{middle.midX(), middle.midY()}));
        EXPECT_TRUE(compositor->onFrame.get());

        router.stop();
        EXPECT_FALSE(compositor->onFrame.get());
        EXPECT_EQ(router.state(), State());
    }
}

TEST_F(CursorRouterTest, PointerArrivingOnTheMonitorGoesToTheSamePlaceInTheCoveringPane) {
    struct Case {
        const char* what;
        double fx, fy;
        std::size_t pane;
        Point expected;
    };
    const std::vector<Case> cases = {
        // u = (0.6 - 0.25) / 0.5 = 0.7 in the middle pane.
        {"middle pane", 0.6, 0.3, 1, {1280 + 0.7 * 2560, 0.3 * 1440}},
        // fx equal to the first pane's end belongs to the next pane.
        {"at a pane's end", 0.25, 0.5, 1, {1280, 720}},
        {"first pane", 0.1, 0.3, 0, {0.4 * 1280, 0.3 * 1440}},
        {"last pane", 0.875, 0.0, 2, {3840 + 0.5 * 1280, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        const Point onMonitor{c.fx * 2560, 1440 + c.fy * 1440};
        tickAt(onMonitor);
        expectNear(lastMove(), c.expected);
        EXPECT_EQ(router->state().lastInsidePane, id(c.pane));
    }
}

TEST_F(CursorRouterTest, MotionReportedAsItHappensIsRoutedWithoutWaitingForARefresh) {
    struct Case {
        const char* what;
        bool running;  // the router started and not stopped again
        Point to;
        std::size_t movesAfter;
    };
    const Case cases[] = {
        {"onto the monitor: sent to the covering pane at once", true, {0.6 * 2560, 1440 + 0.3 * 1440}, 2},
        {"inside a pane: left where it is", true, {100, 100}, 1},
        {"after the stop: nothing is routed", false, {0.6 * 2560, 1440 + 0.3 * 1440}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();  // one move: the pointer to the middle pane
        if (!c.running) router->stop();
        desk.sim.pointer().userMoves(c.to);
        // No refresh of the monitor has come since.
        EXPECT_EQ(moves(), c.movesAfter);
        if (c.movesAfter == 2) expectNear(lastMove(), {1280 + 0.7 * 2560, 0.3 * 1440});
        router->stop();
        desk.sim.pointer().clearMoves();
    }
}

TEST_F(CursorRouterTest, PointerBeyondThePanesSharesIsClampedIntoTheLastPane) {
    // Two panes of 1280 pixels cover only half of the monitor: fx 0.7 lies past both.
    router->start(monitor, {panes[0], panes[2]}, 5120, compositor);
    tickAt(Point{0.7 * 2560, 1440 + 0.3 * 1440});
    const Rect last = desk.sim.display().bounds(id(2));
    expectNear(lastMove(), Point{last.maxX() - 1, 0.3 * 1440});
    EXPECT_EQ(router->state().lastInsidePane, id(2));
}

TEST_F(CursorRouterTest, PointerPushedOutOfAPaneIsHeldAtItsEdge) {
    start();
    tickAt(Point{100, 100});
    EXPECT_EQ(router->state().lastInsidePane, id(0));
    const std::size_t before = moves();
    tickAt(Point{2000, 2500});  // down onto the monitor, right of pane 1
    ASSERT_EQ(moves(), before + 1);
    EXPECT_EQ(lastMove(), (Point{1279, 1439}));
    EXPECT_EQ(router->state().lastInsidePane, id(0));

    // The lower bound applies first: left of pane 3 goes to its left edge.
    tickAt(Point{4000, 100});
    EXPECT_EQ(router->state().lastInsidePane, id(2));
    tickAt(Point{10, 1500});
    EXPECT_EQ(lastMove(), (Point{3840, 1439}));
}

TEST_F(CursorRouterTest, ADesktopThatKeepsThePointerIsToldOfAndTheCursorStillFollowsIt) {
    desk.sim.pointer().setCanMove(false);
    start();
    EXPECT_EQ(moves(), 0u);
    ASSERT_EQ(desk.sim.notices().current().size(), 1u);
    EXPECT_NE(desk.sim.notices().current()[0].find("does not let Vistrel move the pointer"),
              std::string::npos);

    // On the monitor the pointer stays where it is, and no pane shows it.
    tickAt(Point{1000, 2000});
    EXPECT_FALSE(router->state().lastInsidePane);
    EXPECT_TRUE(cursor().isHidden());
    // Inside a pane the cursor is drawn as usual.
    drawAt(Point{2560, 720});
    EXPECT_FALSE(cursor().isHidden());
    EXPECT_EQ(router->state().lastInsidePane, id(1));
    EXPECT_EQ(moves(), 0u);

    router->stop();
    EXPECT_TRUE(desk.sim.notices().current().empty());
}

TEST_F(CursorRouterTest, ACaptureThatDrawsTheCursorItselfLeavesTheLayerAloneButThePointerRouted) {
    desk.sim.capture().setCanEmbedCursor(true);
    start();
    drawAt(Point{2560, 720});
    EXPECT_TRUE(cursor().isHidden());
    EXPECT_EQ(desk.sim.cursor().cursorQueries(), 0);
    // Pushed down out of the middle pane: held at its lower edge.
    tickAt(Point{1536, 1440 + 0.3 * 1440});
    EXPECT_EQ(lastMove(), (Point{1536, 1439}));
    EXPECT_TRUE(cursor().isHidden());
}

TEST_F(CursorRouterTest, PointerInsideAPaneIsNotMoved) {
    start();
    const std::size_t before = moves();
    tickAt(Point{3000, 700});
    EXPECT_EQ(moves(), before);
    EXPECT_EQ(router->state().lastInsidePane, id(1));
}

TEST_F(CursorRouterTest, CursorIsDrawnAtThePanesScaleWithItsHotSpotOnThePointer) {
    start();
    struct Case {
        Point pointer;
        Rect frame;
    };
    // Scale 0.5; the hot spot (2, 3) of a 16 x 16 image: frame x = X - 1, y = Y - 1.5.
    for (const Case c : {Case{{2560, 720}, {1279, 718.5, 8, 8}}, Case{{640, 720}, {319, 718.5, 8, 8}},
                         Case{{3840, 0}, {1919, -1.5, 8, 8}}}) {
        drawAt(c.pointer);
        EXPECT_EQ(cursor().frame(), c.frame);
        EXPECT_FALSE(cursor().isHidden());
        EXPECT_FALSE(router->state().hidden);
    }
    // The bitmap was made at twice the point size.
    const auto bitmap = cursor().contentsBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 32);
    EXPECT_EQ(desk.sim.cursor().renderRequests().front(), Rect(0, 0, 32, 32));
    EXPECT_EQ(router->state().imageSize, (Size{16, 16}));
    EXPECT_EQ(router->state().hotSpot, (Point{2, 3}));
    EXPECT_EQ(desk.sim.windows().unwrappedOffMainChanges(), 0);
}

TEST_F(CursorRouterTest, NoImageYetLeavesTheLayerHidden) {
    start();
    tickAt(Point{2560, 720});
    EXPECT_TRUE(cursor().isHidden());
    EXPECT_TRUE(router->state().hidden);
    EXPECT_EQ(router->state().cursorSeed, 1);
    // The image's arrival alone does not show the layer; the next tick does.
    router->imageLoader().drain();
    EXPECT_TRUE(cursor().isHidden());
}

TEST_F(CursorRouterTest, ImageIsAskedForOnlyWhenTheSeedChanges) {
    start();
    drawAt(Point{2560, 720});
    tickAt(Point{2600, 720});
    router->imageLoader().drain();
    EXPECT_EQ(desk.sim.cursor().cursorQueries(), 1);
    desk.sim.cursor().setSerial(7);
    desk.sim.cursor().setCursor(SimCursor{{32, 32}, {0, 0}});
    drawAt(Point{2560, 720});
    EXPECT_EQ(desk.sim.cursor().cursorQueries(), 2);
    EXPECT_EQ(router->state().cursorSeed, 7);
    EXPECT_EQ(cursor().frame(), Rect(1280, 720, 16, 16));
}

// A scaled row narrower than the monitor leaves an area that is neither a pane nor the
// monitor, which nothing shows: a pointer put there comes back to the nearest pane's
// edge. The router asks the desktop to keep the mouse out of it too.
TEST_F(CursorRouterTest, PointerOnNoDisplayComesBackToTheNearestPane) {
    test::SimDesktop scaled;
    const DisplayId physical = scaled.addMonitor(5120, 1440, 5120, 1440, {0, 1080});
    const auto row = scaled.addPanes({{960, 960, 1080}, {1920, 1920, 1080}, {960, 960, 1080}});
    const auto shown = std::make_shared<Compositor>(scaled.sim);
    scaled.run(shown->show(physical, row, 5120, 60));
    CursorRouter router(scaled.sim);
    router.start(physical, row, 5120, shown);
    struct Case {
        Point at, back;
    } cases[] = {
        {{4000, 500}, {3839, 500}},    // right of the last pane
        {{5000, 1079}, {3839, 1079}},  // just above the monitor's right part
        {{3840, 0}, {3839, 0}},
    };
    for (const Case& c : cases) {
        scaled.sim.pointer().setPosition(c.at);
        ASSERT_EQ(scaled.sim.windows().tick(physical), 1);
        ASSERT_FALSE(scaled.sim.pointer().moves().empty());
        EXPECT_EQ(scaled.sim.pointer().moves().back(), c.back) << c.at.x << "," << c.at.y;
    }
    router.stop();
}

TEST_F(CursorRouterTest, PointerOnAnotherDisplayHidesTheCursorOnce) {
    desk.addMonitor(1920, 1080, 1920, 1080, {-1920, 0});
    start();
    drawAt(Point{2560, 720});
    ASSERT_FALSE(cursor().isHidden());

    const std::size_t warps = moves();
    tickAt(Point{-100, 100});
    EXPECT_EQ(moves(), warps) << "the other display keeps the pointer";
    EXPECT_TRUE(cursor().isHidden());
    EXPECT_TRUE(router->state().hidden);
    EXPECT_FALSE(router->state().lastInsidePane);
    const int changes = cursor().changes();
    const int transactions = desk.sim.windows().transactionsBegun();
    tickAt(Point{-200, 100});
    EXPECT_EQ(cursor().changes(), changes);
    EXPECT_EQ(desk.sim.windows().transactionsBegun(), transactions);
}

TEST_F(CursorRouterTest, HiddenCursorHidesTheLayerInsideAPane) {
    start();
    drawAt(Point{2560, 720});
    desk.sim.cursor().setShown(false);
    tickAt(Point{2560, 720});
    EXPECT_TRUE(cursor().isHidden());
}

TEST_F(CursorRouterTest, ADesktopThatDoesNotSayMeansShownAndRandomSeeds) {
    desk.sim.cursor().setReports(false, false);
    CursorRouter bare(desk.sim);
    bare.start(monitor, panes, 5120, compositor);
    desk.sim.pointer().setPosition(Point{2560, 720});
    for (int i = 0; i < 4; ++i) {
        desk.sim.windows().tick(monitor);
        bare.imageLoader().drain();
    }
    // A new seed nearly every frame, so the image is asked for again and again.
    EXPECT_GE(desk.sim.cursor().cursorQueries(), 3);
    EXPECT_GE(bare.state().cursorSeed, 0);
    EXPECT_FALSE(cursor().isHidden());
    bare.stop();
}

TEST_F(CursorRouterTest, ImageForAnOlderSeedIsDropped) {
    start();
    desk.sim.pointer().setPosition(Point{2560, 720});
    // Hold the loader's queue so both requests wait behind it.
    Gate first, second;
    router->imageLoader().load(0, [&first](const CursorImageLoader::Image&) { first.wait(); });
    desk.sim.windows().tick(monitor);  // asks for seed 1
    router->imageLoader().load(0, [&second](const CursorImageLoader::Image&) { second.wait(); });
    desk.sim.cursor().setSerial(2);
    desk.sim.windows().tick(monitor);  // asks for seed 2
    first.open();                      // seed 1's image arrives while seed 2 is current
    second.awaitArrival();
    // Seed 2's load then finds no cursor and brings nothing.
    desk.sim.cursor().setCursor(std::nullopt);
    second.open();
    router->imageLoader().drain();

    EXPECT_EQ(router->state().cursorSeed, 2);
    EXPECT_EQ(router->state().imageSize, Size());
    EXPECT_EQ(cursor().contentsBitmap(), nullptr);
}

TEST_F(CursorRouterTest, LateTickAfterStopLeavesTheResetState) {
    start();
    drawAt(Point{2560, 720});
    const FrameHook hook = compositor->onFrame.get();
    ASSERT_TRUE(hook);
    router->stop();
    EXPECT_FALSE(compositor->onFrame.get());
    const std::size_t before = moves();
    const int changes = cursor().changes();
    desk.sim.pointer().setPosition(Point{100, 2000});
    hook();  // a tick that copied the hook before the stop
    EXPECT_EQ(router->state(), State());
    EXPECT_EQ(moves(), before);
    EXPECT_EQ(cursor().changes(), changes);
}

TEST_F(CursorRouterTest, NoPointerEventMeansNoWork) {
    start();
    const std::size_t before = moves();
    const State state = router->state();
    tickAt(std::nullopt);
    EXPECT_EQ(moves(), before);
    State lost = state;
    lost.pointerLost = true;
    EXPECT_EQ(router->state(), lost);
}

TEST_F(CursorRouterTest, ATickWithoutThePointerForgetsThePaneItWasIn) {
    // Some desktops tell where the pointer is only while it is over the surface: from a
    // pane it may have gone anywhere before it is seen again.
    start();
    tickAt(Point{100, 100});
    EXPECT_EQ(router->state().lastInsidePane, id(0));
    tickAt(std::nullopt);
    EXPECT_FALSE(router->state().lastInsidePane);
    // Seen again deep in the monitor: the same relative place, not pane 1's edge.
    tickAt(Point{2000, 2500});
    const double u = (2000.0 / 2560 - 0.75) / 0.25;
    expectNear(lastMove(), Point{3840 + 1280 * u, (2500.0 - 1440) / 1440 * 1440});
    EXPECT_EQ(router->state().lastInsidePane, id(2));
}

TEST_F(CursorRouterTest, APointerSeenAgainJustPastAPanesBottomIsHeldOnItsLastRow) {
    struct Case {
        const char* what;
        Point onMonitor;
        std::size_t pane;
        Point expected;
    };
    // The monitor (0, 1440, 2560 x 1440) lies below pane 1 and the left half of pane 2.
    const std::vector<Case> cases = {
        {"below pane 1", {100, 1443}, 0, {100, 1439}},
        {"below pane 2", {2000, 1440 + 63}, 1, {2000, 1439}},
        {"at the edge between them", {1280, 1450}, 1, {1280, 1439}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        tickAt(std::nullopt);
        tickAt(c.onMonitor);
        expectNear(lastMove(), c.expected);
        EXPECT_EQ(router->state().lastInsidePane, id(c.pane));
        // Still over the monitor at the next look (the move has not reached it yet): the
        // same pane's edge.
        tickAt(Point{c.onMonitor.x, c.onMonitor.y + 30});
        expectNear(lastMove(), c.expected);
    }
    // Further in, it came from elsewhere: the relative place.
    start();
    tickAt(std::nullopt);
    tickAt(Point{100, 1440 + 64});
    expectNear(lastMove(), Point{100.0 / 2560 / 0.25 * 1280, 64});
}

TEST_F(CursorRouterTest, FewerRectanglesThanPanesHideTheCursor) {
    start();
    drawAt(Point{2560, 720});
    const FrameHook hook = compositor->onFrame.get();
    compositor->tearDown();  // empties the rectangles
    cursor().setHidden(false);
    hook();
    EXPECT_TRUE(router->state().hidden);
    EXPECT_TRUE(cursor().isHidden());
}

TEST_F(CursorRouterTest, NeitherKeepsTheOtherAlive) {
    start();
    const FrameHook hook = compositor->onFrame.get();
    const std::weak_ptr<CursorRouter> weakRouter = router;
    router.reset();
    EXPECT_TRUE(weakRouter.expired());
    hook();  // the router is gone: nothing happens
    EXPECT_EQ(desk.sim.windows().tick(monitor), 1);

    CursorRouter another(desk.sim);
    another.start(monitor, panes, 5120, compositor);
    const std::weak_ptr<Compositor> weakCompositor = compositor;
    compositor.reset();
    EXPECT_TRUE(weakCompositor.expired());
    another.stop();
}

TEST_F(CursorRouterTest, ImageQueueGoesWithTheRouter) {
    start();
    drawAt(Point{2560, 720});
    EXPECT_EQ(test::awaitThreadsNamed("cursor.image", 1), 1);
    router.reset();
    EXPECT_EQ(test::awaitThreadsNamed("cursor.image", 0), 0);
}

TEST_F(CursorRouterTest, StartStopAndReshowWhileTheClockTicks) {
    // The frame clock ticks without pause on a thread of its own while the main thread
    // starts and stops the router, changes the cursor and rebuilds the compositor.
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done.load()) desk.sim.windows().tick(monitor);
    });
    for (int round = 0; round < 40; ++round) {
        start();
        desk.sim.pointer().setPosition(round % 2 ? Point{2560, 720} : Point{1500, 2000});
        desk.sim.cursor().setSerial(round);
        std::this_thread::yield();
        if (round % 8 == 7) {
            compositor->tearDown();
            desk.run(compositor->show(monitor, panes, 5120, 60));
        }
        router->stop();
    }
    done.store(true);
    clock.join();
    router->imageLoader().drain();
    EXPECT_EQ(router->state(), State());
    EXPECT_FALSE(compositor->onFrame.get());
}

}  // namespace
}  // namespace vistrel
