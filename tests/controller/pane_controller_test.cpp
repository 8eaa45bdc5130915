#include "controller/pane_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "display/virtual_pane.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel {
namespace {

// What the controller told its observers, one entry per change signal, with the value
// read at that moment.
struct Emissions {
    std::vector<bool> running, busy;
    // An empty entry stands for the error being cleared, so a failed start shows up as two
    // entries: nullopt, then the message.
    std::vector<std::optional<std::string>> errors;
    int layouts = 0, physicals = 0;
};

// Works on a copy and replaces nothing but the fractions, so the refresh rate and the other
// settings of the given layout are kept.
Layout withFractions(Layout layout, std::vector<double> fractions) {
    layout.fractions = std::move(fractions);
    return layout;
}

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() { monitor = addCommonMonitor(sim); }

    // The controller is made on first use, which gives a test time to script the simulator before
    // the constructor runs. Signals are connected after construction, so anything emitted by the
    // constructor itself is not recorded. After controller_ is reset, a call here would quietly
    // make a new controller.
    PaneController& controller() {
        if (!controller_) {
            controller_ = std::make_unique<PaneController>(sim);
            PaneController* c = controller_.get();
            QObject::connect(c, &PaneController::isRunningChanged,
                             [this, c] { seen.running.push_back(c->isRunning()); });
            QObject::connect(c, &PaneController::isBusyChanged,
                             [this, c] { seen.busy.push_back(c->isBusy()); });
            QObject::connect(c, &PaneController::lastErrorChanged,
                             [this, c] { seen.errors.push_back(c->lastError()); });
            QObject::connect(c, &PaneController::layoutChanged, [this] { ++seen.layouts; });
            QObject::connect(c, &PaneController::physicalChanged, [this] { ++seen.physicals; });
        }
        return *controller_;
    }

    // Pumps the simulated main loop until the coroutine has finished. Something that must happen
    // during the operation has to be queued on that loop beforehand.
    void run(QCoro::Task<void> task) { runToCompletion(sim.mainLoop(), std::move(task)); }
    void start() { run(controller().start()); }
    // Assigning the layout only saves it; the running split changes with the apply that follows.
    // While the controller is stopped, the second step does nothing.
    void apply(std::vector<double> fractions) {
        controller().setLayout(withFractions(controller().layout(), std::move(fractions)));
        run(controller().apply());
    }

    // The ids come in the order of the panes from left to right, so index 1 is the middle one of
    // three.
    std::vector<DisplayId> paneIds() {
        std::vector<DisplayId> ids;
        for (const auto& pane : controller().panes()) ids.push_back(pane->displayId());
        return ids;
    }

    // Nothing of a split is left on the desktop once the stops of the streams, which
    // run in the background, have completed.
    void expectNothingHeld() {
        sim.mainLoop().settle();
        EXPECT_TRUE(controller().panes().empty());
        EXPECT_TRUE(sim.display().liveVirtualDisplays().empty());
        EXPECT_TRUE(sim.capture().streams().empty());
        // The check passes for an empty list as well as for surfaces that are still listed but no
        // longer alive.
        for (const auto& window : sim.windows().liveSurfaces()) EXPECT_FALSE(window.alive);
        for (const auto& clock : sim.windows().frameClocks()) EXPECT_FALSE(clock.alive);
        EXPECT_EQ(sim.screenChanges().observerCount(), 0u);
    }

    // The order of these members matters. The controller uses `sim`, and the connected lambdas
    // write to `seen`, so controller_ is declared last and is destroyed first.
    SimPlatform sim;
    DisplayId monitor = 0;
    Emissions seen;
    std::unique_ptr<PaneController> controller_;
};

TEST_F(ControllerTest, StartRunsTheSplitEndToEnd) {
    start();
    EXPECT_TRUE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_FALSE(controller().lastError());
    // Busy goes on and off exactly once, and running is told once. A further entry in either list
    // would mean a state that flickered during the start.
    EXPECT_EQ(seen.busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(seen.running, std::vector<bool>{true});
    ASSERT_TRUE(controller().physical());
    EXPECT_EQ(controller().physical()->id, monitor);

    // Three panes of the default layout, made, arranged and streamed.
    const auto ids = paneIds();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(sim.display().liveVirtualDisplays(), ids);
    EXPECT_EQ(sim.display().virtualDisplay(ids[2])->descriptor.name, "Pane 3");
    // The monitor is 5120 pixels wide and the left pane takes a quarter, so the middle pane begins
    // at 5120 x 0.25 = 1280 and is 2560 wide. The monitor itself moves to y = 1440, just below the
    // row.
    EXPECT_EQ(sim.display().bounds(ids[1]), Rect(1280, 0, 2560, 1440));
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 1440}));
    EXPECT_EQ(sim.capture().streams().size(), 3u);
    ASSERT_EQ(sim.windows().liveSurfaces().size(), 1u);
    EXPECT_TRUE(sim.windows().liveSurfaces()[0].alive);

    // Routing: the pointer starts in the middle pane and the frame clock drives it.
    ASSERT_FALSE(sim.pointer().moves().empty());
    // The middle of the middle pane: 1280 + 2560 / 2 = 2560 across and 1440 / 2 = 720 down.
    EXPECT_EQ(sim.pointer().moves().front(), (Point{2560, 720}));
    EXPECT_EQ(sim.windows().tick(monitor), 1);
    EXPECT_EQ(sim.screenChanges().observerCount(), 1u);
    EXPECT_TRUE(sim.console().lines().empty());
}

// A desktop that refuses the arrangement leaves the split running composited, and the
// user reads why, whether it was the start's arrangement or an apply's.
TEST_F(ControllerTest, ARefusedArrangementGoesOnCompositedAndReachesLastError) {
    const std::string why = "the desktop refused the layout";
    const std::string message =
        "The display layout could not be changed: " + why + ". The panes are shown composited instead.";
    struct Case {
        const char* name;
        std::function<void()> before, refused;
    };
    const Case cases[] = {
        {.name = "start", .before = [] {}, .refused = [this] { start(); }},
        {.name = "apply",
         .before = [this] { start(); },
         .refused =
             [this] {
                 apply({0.5, 0.5});
             }},
    };
    sim.display().setSplitKind(SplitKind::Direct);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.display().refuseArrangements(std::nullopt);
        c.before();
        sim.console().clear();
        sim.display().refuseArrangements(why);
        c.refused();
        EXPECT_TRUE(controller().isRunning());
        EXPECT_EQ(controller().splitKind(), SplitKind::Composited);
        EXPECT_EQ(controller().lastError(), message);
        EXPECT_EQ(sim.console().lines(), std::vector<std::string>{"Vistrel: " + message});
        EXPECT_EQ(sim.console().levels(), std::vector<LogLevel>{LogLevel::Error});
        const auto& surfaces = sim.windows().liveSurfaces();
        EXPECT_EQ(std::count_if(surfaces.begin(), surfaces.end(), [](const auto& w) { return w.alive; }), 1);
        controller().stop();
        expectNothingHeld();
    }
}

// One way for a start to fail. `arrange` scripts the fault before the start, and `message` builds
// the expected text afterwards from the platform's own wording. `becameBusy` tells whether the
// fault is met only after the controller has begun to work.
struct StartFailure {
    const char* name;
    std::function<void(SimPlatform&, DisplayId, PaneController&)> arrange;
    std::function<std::string(SimPlatform&)> message;
    bool becameBusy;
};

// googletest finds this by argument lookup and prints the case's name; otherwise it would show the
// bytes of the struct.
void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.name; }

class StartFailureTest : public ControllerTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, ReportsAndLeavesNothingBehind) {
    GetParam().arrange(sim, monitor, controller());
    const auto savedLayouts = seen.layouts;
    seen = Emissions{};
    seen.layouts = savedLayouts;
    start();

    const std::string message = GetParam().message(sim);
    EXPECT_EQ(controller().lastError(), message);
    EXPECT_TRUE(sim.console().contains("Vistrel: " + message));
    EXPECT_FALSE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_TRUE(seen.running.empty());
    const std::vector<bool> busy =
        GetParam().becameBusy ? std::vector<bool>{true, false} : std::vector<bool>{};
    EXPECT_EQ(seen.busy, busy);
    // Cleared first, then the message.
    EXPECT_EQ(seen.errors, (std::vector<std::optional<std::string>>{std::nullopt, message}));
    // What is stored is what is in force, and no layout the platform refused.
    EXPECT_EQ(Layout::load(sim.preferences()), controller().layout());
    if (const auto physical = PhysicalDisplay::detect(sim.display())) {
        EXPECT_TRUE(validateLayout(controller().layout(), *physical));
    }
    expectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(
        StartFailure{"NoMonitor",
                     [](SimPlatform& sim, DisplayId monitor, PaneController&) {
                         sim.display().removeDisplay(monitor);
                     },
                     [](SimPlatform&) { return std::string("No external monitor found."); }, false},
        StartFailure{"ScreenCaptureUnavailable",
                     [](SimPlatform& sim, DisplayId, PaneController&) {
                         sim.screenCapturePermission().setAccess(Access::Unavailable);
                     },
                     [](SimPlatform& sim) { return sim.texts().screenCaptureUnavailable; }, false},
        StartFailure{
            "InvalidLayout",
            [](SimPlatform&, DisplayId, PaneController& c) {
                c.setLayout(withFractions(c.layout(), {std::numeric_limits<double>::quiet_NaN(), 0.5}));
            },
            [](SimPlatform& sim) {
                Layout layout;
                layout.fractions = {std::numeric_limits<double>::quiet_NaN(), 0.5};
                return "This layout cannot be used: " +
                       validateLayout(layout, *PhysicalDisplay::detect(sim.display())).error().text +
                       " The layout is back to the one in use before, so the refused one is not kept.";
            },
            false},
        StartFailure{"ThirdDisplayRefused",
                     [](SimPlatform& sim, DisplayId, PaneController&) {
                         sim.display().refuseVirtualDisplaysWhere(
                             [](const VirtualDisplayDescriptor& d) { return d.name == "Pane 3"; });
                     },
                     [](SimPlatform& sim) { return sim.texts().virtualDisplaysRefused; }, true},
        StartFailure{"SettingsRefused",
                     [](SimPlatform& sim, DisplayId, PaneController&) { sim.display().refuseSettings(); },
                     [](SimPlatform& sim) { return sim.texts().virtualDisplaysRefused; }, true},
        StartFailure{"MonitorWithoutScreen",
                     [](SimPlatform& sim, DisplayId monitor, PaneController&) {
                         sim.display().setScreen(monitor, SimScreen::Missing);
                     },
                     [](SimPlatform&) {
                         return std::string(
                             "Could not show panes: Physical monitor not found among the desktop's screens");
                     },
                     true},
        StartFailure{
            "PaneNeverCapturable",
            [](SimPlatform& sim, DisplayId, PaneController&) {
                sim.display().setCaptureDelay("Pane 2", SimDelay::never());
            },
            [](SimPlatform& sim) { return "Could not show panes: Pane 2" + sim.texts().notCapturableSuffix; },
            true},
        StartFailure{"CaptureServiceError",
                     [](SimPlatform& sim, DisplayId, PaneController&) {
                         sim.capture().failContentQueries(Error{"The user declined TCCs for application"});
                     },
                     [](SimPlatform&) {
                         return std::string("Could not show panes: The user declined TCCs for application");
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, FailedStartsKeepWhatTheyFound) {
    sim.display().removeDisplay(monitor);
    start();
    EXPECT_FALSE(controller().physical());

    monitor = addCommonMonitor(sim);
    sim.screenCapturePermission().setAccess(Access::Unavailable);
    start();
    start();
    // The monitor found is kept.
    ASSERT_TRUE(controller().physical());
    EXPECT_EQ(controller().physical()->id, monitor);

    // An invalid layout is refused before any display is made.
    sim.screenCapturePermission().setAccess(Access::Open);
    controller().setLayout(withFractions(controller().layout(), {1.0, 0.0}));
    start();
    ASSERT_TRUE(controller().lastError());
    EXPECT_EQ(controller().lastError()->rfind("This layout cannot be used: ", 0), 0u);
    EXPECT_TRUE(sim.display().virtualDisplays().empty());
}

TEST_F(ControllerTest, StartWhileRunningChangesNothing) {
    start();
    const auto ids = paneIds();
    seen = Emissions{};
    start();
    EXPECT_TRUE(seen.running.empty());
    EXPECT_TRUE(seen.busy.empty());
    // The second start does not even clear the error, so it returns before the first step of a
    // normal start. The display ids also stay the same, which rules out a silent rebuild.
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_EQ(seen.physicals, 0);
    EXPECT_EQ(paneIds(), ids);
    EXPECT_EQ(sim.display().virtualDisplays().size(), 3u);
}

TEST_F(ControllerTest, RateIsTheSmallerOfLayoutAndMonitor) {
    struct Case {
        double monitorRate, layoutRate, expected;
    };
    for (const Case& c : {Case{60, 120, 60}, Case{144, 30, 30}, Case{144, 144, 144}}) {
        SCOPED_TRACE(std::to_string(c.monitorRate) + " Hz monitor, layout " + std::to_string(c.layoutRate));
        // A platform of its own for each case keeps the monitor modes and saved layouts of the
        // cases apart.
        SimPlatform desk;
        SimMonitor screen = commonMonitor();
        // A 60 Hz mode is listed first in every case. The case that expects 144 therefore passes
        // only if the faster mode counts too, and the 60 against 120 case shows that the layout
        // cannot go beyond the monitor.
        screen.modes = {SimMonitor::mode(5120, 1440, 60), SimMonitor::mode(5120, 1440, c.monitorRate)};
        desk.display().addMonitor(screen);
        PaneController rated(desk);
        Layout layout = rated.layout();
        layout.refreshRate = c.layoutRate;
        rated.setLayout(layout);
        runToCompletion(desk.mainLoop(), rated.start());
        ASSERT_TRUE(rated.isRunning());
        for (const auto& record : desk.display().virtualDisplays()) {
            // The last settings applied are the ones that hold. The display and the capture stream
            // must agree on the rate, so both are checked against the same number.
            EXPECT_EQ(record.settings.back().settings.refreshRate, c.expected);
        }
        ASSERT_EQ(desk.capture().streams().size(), 3u);
        for (const auto& stream : desk.capture().streams())
            EXPECT_EQ(stream->settings().framesPerSecond, static_cast<std::int32_t>(c.expected));
        rated.stop();
    }
}

// Panes of the smallest width are narrower than many windows: the user hears of it while
// such a split runs, and no more once the split has wider panes or stops.
TEST_F(ControllerTest, NarrowPanesAreNamedWhileTheyRun) {
    sim.display().removeDisplay(monitor);
    SimMonitor narrow;
    narrow.modes = {SimMonitor::mode(2560, 1440, 60)};
    monitor = sim.display().addMonitor(narrow);
    // On 2560 pixels a quarter is 640 points, which still counts as narrow because the limit
    // includes 640. A half is 1280 and three quarters 1920, both wide enough. So {0.25, 0.5, 0.25}
    // names panes 1 and 3, {0.5, 0.5} names none and {0.25, 0.75} names pane 1.
    struct Case {
        std::vector<double> fractions;
        std::vector<std::string> notices;
    } cases[] = {
        {{0.25, 0.5, 0.25},
         {"Panes 1 and 3 are 640 points wide or less on this 2560-pixel monitor, too narrow for many "
          "windows; "
          "two panes, or wider ones, give them more room."}},
        {{0.5, 0.5}, {}},
        {{0.25, 0.75},
         {"Pane 1 is 640 points wide or less on this 2560-pixel monitor, too narrow for many windows; two "
          "panes, "
          "or wider ones, give them more room."}},
    };
    start();
    ASSERT_TRUE(controller().isRunning());
    // The cases run one after another on the same split. The empty one in the middle shows that
    // notices are replaced by an apply and not collected.
    for (const Case& c : cases) {
        apply(c.fractions);
        EXPECT_EQ(controller().notices(), c.notices) << c.fractions.size();
    }
    controller().stop();
    // The last case left a notice standing, so the empty list here is the work of the stop.
    EXPECT_TRUE(controller().notices().empty());
}

TEST_F(ControllerTest, ApplyFromThreePanesToTwoAndBack) {
    start();
    const auto three = paneIds();
    ASSERT_EQ(three.size(), 3u);

    apply({0.5, 0.5});
    EXPECT_TRUE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    const auto two = paneIds();
    // Going to two panes keeps the first two displays and gives up the third. Keeping the ids
    // means that the displays are changed in place and not made anew.
    EXPECT_EQ(two, (std::vector<DisplayId>{three[0], three[1]}));
    EXPECT_FALSE(sim.display().isOnline(three[2]));
    for (const DisplayId id : two) {
        // Two settings are on record, one from the start and one from the apply. The new width is
        // 5120 x 0.5 = 2560, which is also where the second pane now begins.
        const auto record = sim.display().virtualDisplay(id);
        ASSERT_EQ(record->settings.size(), 2u);  // re-moded in place
        EXPECT_EQ(record->settings.back().settings.pixelWidth, 2560u);
    }
    EXPECT_EQ(sim.display().bounds(two[1]), Rect(2560, 0, 2560, 1440));
    EXPECT_EQ(sim.capture().streams().size(), 2u);
    EXPECT_EQ(sim.windows().liveSurfaces().size(), 1u);

    // The way back reuses the two live displays and makes only the third. That one gets a new id
    // but again the name "Pane 3", as names follow the position.
    apply({0.25, 0.5, 0.25});
    const auto back = paneIds();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], two[0]);
    EXPECT_EQ(back[1], two[1]);
    EXPECT_NE(back[2], three[2]);  // a new display
    EXPECT_EQ(sim.display().liveVirtualDisplays(), back);
    EXPECT_EQ(sim.display().virtualDisplay(back[2])->descriptor.name, "Pane 3");
    EXPECT_EQ(sim.capture().streams().size(), 3u);
    EXPECT_FALSE(controller().lastError());
    // The screen observer of the start stays.
    EXPECT_EQ(sim.screenChanges().observerCount(), 1u);
}

TEST_F(ControllerTest, ApplyGoesOnWithWhatThePlatformAccepts) {
    start();
    apply({0.5, 0.5});
    const auto ids = paneIds();
    // From here on pane 2 refuses every new size and no third display can be made. The lambda
    // refers to the local `ids`, which lives until the test ends and so outlasts the apply that
    // calls it.
    sim.display().refuseSettingsWhere(
        [&](DisplayId id, const VirtualDisplaySettings&) { return id == ids[1]; });
    sim.display().refuseVirtualDisplaysWhere(
        [](const VirtualDisplayDescriptor& d) { return d.name == "Pane 3"; });
    apply({0.25, 0.5, 0.25});

    // Both refusals are reported in one message. Neither ends the split: it stays with its two
    // panes and two streams, unlike the failure in the next test.
    const std::string message =
        "Pane 2 refused the new size and kept the old one. Could not create Pane 3; the split goes on with 2 "
        "panes.";
    EXPECT_TRUE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_EQ(paneIds(), ids);
    EXPECT_EQ(controller().lastError(), message);
    EXPECT_TRUE(sim.console().contains("Vistrel: " + message));
    EXPECT_EQ(sim.capture().streams().size(), 2u);
}

TEST_F(ControllerTest, FailedApplyStopsTheSplit) {
    start();
    // The panes can still be changed, but the compositor finds no screen to show them on. A split
    // that cannot be shown is stopped as a whole, with its displays released.
    sim.display().setScreen(monitor, SimScreen::Missing);
    seen = Emissions{};
    apply({0.5, 0.5});

    const std::string message =
        "Could not re-apply layout: Physical monitor not found among the desktop's screens";
    EXPECT_EQ(controller().lastError(), message);
    EXPECT_TRUE(sim.console().contains("Vistrel: " + message));
    EXPECT_FALSE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    // `seen` was cleared after the start, so the single false is the stop caused by the failed
    // apply.
    EXPECT_EQ(seen.running, std::vector<bool>{false});
    EXPECT_EQ(seen.physicals, 1);  // detected again
    EXPECT_TRUE(controller().physical());
    expectNothingHeld();
}

TEST_F(ControllerTest, ApplyRefusesAnInvalidLayoutAndKeepsTheSplit) {
    start();
    const auto ids = paneIds();
    seen = Emissions{};
    // The second pane would be 5120 x 0.001, about 5 pixels wide. The layout is refused before any
    // display is touched, so the busy state stays quiet and each display still has only the
    // settings of the start.
    apply({0.999, 0.001});
    ASSERT_TRUE(controller().lastError());
    EXPECT_EQ(controller().lastError()->rfind("This layout cannot be used: ", 0), 0u);
    EXPECT_TRUE(controller().isRunning());
    EXPECT_TRUE(seen.busy.empty());
    EXPECT_EQ(paneIds(), ids);
    for (const DisplayId id : ids) EXPECT_EQ(sim.display().virtualDisplay(id)->settings.size(), 1u);
    EXPECT_EQ(sim.capture().streams().size(), 3u);
}

TEST_F(ControllerTest, ApplyWhileStoppedDoesNothing) {
    controller();
    seen = Emissions{};
    run(controller().apply());
    EXPECT_TRUE(seen.busy.empty());
    // Not even the clearing of the last error is signalled, so an apply without a running split
    // returns at once.
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_TRUE(sim.display().virtualDisplays().empty());
}

TEST_F(ControllerTest, StrandedWindowsGoToTheMiddleOrRightPane) {
    // The target pane has index count / 2 in whole numbers: 3 / 2 = 1 is the middle pane at x =
    // 1280, and 2 / 2 = 1 is the right pane at x = 2560. Both expected middles lie 640 to the
    // right of that edge.
    struct Case {
        std::vector<double> fractions;
        double targetX;  // the left edge of the pane at position count / 2, 2560 wide
        double middleX;  // where a window from the monitor's middle goes
    };
    for (const Case& c : {Case{{0.25, 0.5, 0.25}, 1280, 1920}, Case{{0.5, 0.5}, 2560, 3200}}) {
        SCOPED_TRACE(std::to_string(c.fractions.size()) + " panes");
        SimPlatform desk;
        const DisplayId screen = addCommonMonitor(desk);
        // At the monitor's top-left corner once the arrangement has put it below the row.
        const auto window = desk.windowMoves().addWindow(Point{0, 1440});
        PaneController split(desk);
        split.gatherWindows();  // not running: nothing
        EXPECT_TRUE(window->moveRequests().empty());
        split.setLayout(withFractions(split.layout(), c.fractions));
        // The start gathers the windows by itself, so the single move request checked below comes
        // without a call to gatherWindows().
        runToCompletion(desk.mainLoop(), split.start());
        ASSERT_TRUE(split.isRunning());
        ASSERT_EQ(desk.display().origin(screen), (Point{0, 1440}));
        EXPECT_EQ(window->moveRequests(), std::vector<Point>{(Point{c.targetX, 30})});

        // The menu's gather runs the same way while the split runs.
        window->place(Point{2560, 1440 + 720});
        split.gatherWindows();
        EXPECT_EQ(window->location(), (Point{c.middleX, 720}));
        split.stop();
        // After the stop the window is put on the monitor's old place again and must stay there:
        // gathering works only while a split runs.
        window->place(Point{0, 1440});
        split.gatherWindows();
        EXPECT_EQ(window->location(), (Point{0, 1440}));
    }
}

// The windows the split moved go back where they were when it ends: those a window
// manager pulled into the pane row as it began, and those it moved as the desktop
// changed back. A window the user moved during the split stays where the user put it,
// and so does one opened during it, even when the desktop's change back moved it; not
// where the desktop is no more. Quitting waits until they are back.
TEST_F(ControllerTest, TheEndPutsBackTheWindowsTheSplitMoved) {
    const auto pulled = sim.windowMoves().addWindow(Point{4200, 100});
    const auto byUser = sim.windowMoves().addWindow(Point{200, 100});
    const auto onReturn = sim.windowMoves().addWindow(Point{300, 100});
    const auto still = sim.windowMoves().addWindow(Point{400, 100});
    start();
    ASSERT_TRUE(controller().isRunning());
    // The window manager takes the new desktop.
    pulled->place({2832, 100});
    byUser->place({500, 100});
    sim.mainLoop().runFor(PaneController::kWindowsSettle + 0.1);
    byUser->place({700, 300});
    const auto opened = sim.windowMoves().addWindow(Point{900, 100});
    opened->place({950, 100});
    const auto hidden = sim.windowMoves().addWindow(Point{100, 1500});  // on the monitor below the row

    bool done = false;
    controller().stop();
    controller().whenWindowsPutBack([&] { done = true; });
    // The desktop changes back (the simulated one leaves that to the test) and the
    // window manager moves windows as it does.
    sim.display().setOrigin(monitor, {0, 0});
    onReturn->place({310, 120});
    byUser->place({0, 0});
    hidden->place({100, 1000});
    EXPECT_FALSE(done);
    EXPECT_TRUE(pulled->moveRequests().empty()) << "moved back only once the desktop has settled";
    sim.mainLoop().runFor(PaneController::kPutBackLimit + 0.5);
    EXPECT_TRUE(done);
    EXPECT_EQ(pulled->moveRequests(), (std::vector<Point>{{4200, 100}}));
    EXPECT_EQ(onReturn->moveRequests(), (std::vector<Point>{{300, 100}}));
    EXPECT_EQ(byUser->moveRequests(), (std::vector<Point>{{700, 300}}));
    EXPECT_TRUE(still->moveRequests().empty());
    EXPECT_TRUE(opened->moveRequests().empty());
    EXPECT_TRUE(hidden->moveRequests().empty()) << "(100, 1500) is below the monitor once it is back";

    // Stopped before the desktop settled, every window that moved goes back.
    start();
    pulled->place({2000, 100});
    controller().stop();
    sim.mainLoop().runFor(PaneController::kPutBackLimit + 0.5);
    EXPECT_EQ(pulled->location(), (Point{4200, 100}));
}

// A direct split is shown by the monitor itself: no compositor window, no streams, no
// frame clock, no pointer routing, and no window is hidden, so none is moved. The
// pointer starts on the pane where new windows open. Everything else runs as for a
// composited split, and a re-application switches between the kinds leaving nothing of
// the other behind.
TEST_F(ControllerTest, ADirectSplitRunsWithoutCompositorOrCursorRouting) {
    const auto window = sim.windowMoves().addWindow(Point{100, 100});
    sim.display().setSplitKind(SplitKind::Direct);
    start();
    ASSERT_TRUE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_FALSE(controller().lastError());
    EXPECT_EQ(controller().splitKind(), SplitKind::Direct);
    const auto ids = paneIds();
    ASSERT_EQ(ids.size(), 3u);
    // The row lies over the monitor, which stays where it was.
    EXPECT_EQ(sim.display().origin(monitor), (Point{0, 0}));
    EXPECT_EQ(sim.display().bounds(ids[1]), Rect(1280, 0, 2560, 1440));
    const auto nothingComposited = [&] {
        EXPECT_TRUE(sim.capture().streams().empty());
        for (const auto& w : sim.windows().liveSurfaces()) EXPECT_FALSE(w.alive);
        for (const auto& clock : sim.windows().frameClocks()) EXPECT_FALSE(clock.alive);
    };
    nothingComposited();
    EXPECT_EQ(sim.pointer().moves(), (std::vector<Point>{{2560, 720}}));
    EXPECT_TRUE(window->moveRequests().empty());
    controller().gatherWindows();
    EXPECT_TRUE(window->moveRequests().empty());
    // A screen change has nothing to refit.
    sim.screenChanges().fire();
    sim.mainLoop().settle();
    nothingComposited();

    // To a composited split and back.
    sim.display().setSplitKind(SplitKind::Composited);
    apply({0.25, 0.5, 0.25});
    EXPECT_TRUE(controller().isRunning());
    EXPECT_EQ(controller().splitKind(), SplitKind::Composited);
    EXPECT_EQ(sim.capture().streams().size(), 3u);
    ASSERT_EQ(sim.windows().liveSurfaces().size(), 1u);
    EXPECT_TRUE(sim.windows().liveSurfaces()[0].alive);
    EXPECT_FALSE(sim.pointer().moves().empty());

    sim.display().setSplitKind(SplitKind::Direct);
    apply({0.5, 0.5});
    EXPECT_TRUE(controller().isRunning());
    EXPECT_EQ(controller().splitKind(), SplitKind::Direct);
    EXPECT_EQ(paneIds().size(), 2u);
    const Rect right = sim.display().bounds(paneIds()[1]);  // the right one of two
    EXPECT_EQ(sim.pointer().moves().back(), (Point{right.midX(), right.midY()}));
    sim.mainLoop().settle();
    nothingComposited();
    EXPECT_FALSE(controller().lastError());
    EXPECT_TRUE(sim.console().lines().empty());

    controller().stop();
    EXPECT_FALSE(controller().isRunning());
    expectNothingHeld();
}

TEST_F(ControllerTest, EachScreenChangeRefitsTheMonitorOfTheStart) {
    start();
    // Another monitor becoming `physical` does not change what the observer refits.
    SimMonitor other = commonMonitor();
    // Placed to the right of the first monitor, which the split has moved down to y = 1440, so the
    // two do not overlap.
    other.origin = {5120, 1440};
    const DisplayId second = sim.display().addMonitor(other);
    PhysicalDisplay elsewhere = *controller().physical();
    elsewhere.id = second;
    controller().setPhysical(elsewhere);

    // Looks the surface up again on each call, so the fit count read after a change is the current
    // one.
    const auto surface = [&] { return sim.windows().liveSurfaces().at(0); };
    const int before = surface().fits;
    for (int change = 1; change <= 2; ++change) {
        // Each round moves the monitor, to y = 1540 and then 1640, because a notification without
        // a real change causes no refit. One change must give exactly one more fit.
        sim.display().setOrigin(monitor, {0, 1440.0 + 100 * change});
        sim.screenChanges().fire();
        sim.mainLoop().settle();
        EXPECT_EQ(surface().fits, before + change);
    }
    // The surface follows the monitor the split started on, although `physical` now names the
    // other one.
    EXPECT_EQ(surface().frame, sim.display().bounds(monitor));

    // A notification with nothing changed leaves the surface as it is.
    sim.screenChanges().fire();
    sim.mainLoop().settle();
    EXPECT_EQ(surface().fits, before + 2);

    controller().stop();
    EXPECT_EQ(sim.screenChanges().observerCount(), 0u);
    EXPECT_EQ(sim.screenChanges().removals(), 1);
    // Counted after the stop, so that a screen change arriving later can be seen to make no new
    // surface.
    const int windowsMade = static_cast<int>(sim.windows().surfaces().size());
    sim.display().setOrigin(monitor, {0, 0});
    sim.screenChanges().fire();
    sim.mainLoop().settle();
    EXPECT_EQ(static_cast<int>(sim.windows().surfaces().size()), windowsMade);
    EXPECT_TRUE(sim.windows().liveSurfaces().empty() || !sim.windows().liveSurfaces()[0].alive);
}

TEST_F(ControllerTest, StopReleasesTheSplitAndKeepsTheError) {
    sim.screenCapturePermission().setAccess(Access::Unavailable);
    start();
    const auto message = controller().lastError();
    ASSERT_TRUE(message);
    controller().stop();
    controller().stop();
    EXPECT_EQ(controller().lastError(), message);
    // Every assignment is told, changed or not.
    EXPECT_EQ(seen.running, (std::vector<bool>{false, false}));

    sim.screenCapturePermission().setAccess(Access::Open);
    seen = Emissions{};
    start();
    EXPECT_EQ(seen.errors, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_TRUE(controller().isRunning());

    controller().stop();
    EXPECT_FALSE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    expectNothingHeld();
    // Nothing routes after the stop.
    const auto warps = sim.pointer().moves().size();
    EXPECT_EQ(sim.windows().tick(monitor), 0);
    EXPECT_EQ(sim.pointer().moves().size(), warps);
}

TEST_F(ControllerTest, NoticesAreReportedAndALossStopsTheSplit) {
    // Raised before the controller exists: handed over when it starts listening.
    sim.display().raiseNotice({"The recovery file cannot be written.", false});
    // This is the first call to controller() in the test, so the notice was already waiting when
    // the controller was made.
    EXPECT_EQ(controller().lastError(), "The recovery file cannot be written.");
    start();
    EXPECT_TRUE(controller().isRunning());

    // The flag in the notice decides what happens: with false the text becomes the last error and
    // the split runs on, with true the split is stopped as well.
    sim.display().raiseNotice({"Another note.", false});
    EXPECT_TRUE(controller().isRunning());
    EXPECT_EQ(controller().lastError(), "Another note.");

    sim.display().raiseNotice({"The X server closed the compositor's connection.", true});
    EXPECT_FALSE(controller().isRunning());
    EXPECT_EQ(controller().lastError(), "The X server closed the compositor's connection.");
    EXPECT_EQ(sim.console().lines().back(), "Vistrel: The X server closed the compositor's connection.");
    expectNothingHeld();

    // Stopped: a loss is still reported, nothing else happens.
    sim.display().raiseNotice({"Lost again.", true});
    EXPECT_EQ(controller().lastError(), "Lost again.");
    EXPECT_FALSE(controller().isRunning());
}

// What went as it should (a crashed run's desktop put back) is told, not an error.
TEST_F(ControllerTest, AnEventIsToldAndIsNoError) {
    sim.display().raiseNotice(
        {"At start: put back the display configuration of a run that ended.", false, true});
    EXPECT_EQ(controller().lastError(), std::nullopt);
    EXPECT_EQ(controller().notices(),
              std::vector<std::string>{"At start: put back the display configuration of a run that ended."});
    EXPECT_EQ(sim.console().lines(),
              std::vector<std::string>{
                  "Vistrel: At start: put back the display configuration of a run that ended."});
    EXPECT_EQ(sim.console().levels(), std::vector<LogLevel>{LogLevel::Warning});
    start();
    EXPECT_TRUE(controller().isRunning());
    EXPECT_EQ(controller().lastError(), std::nullopt);
}

TEST_F(ControllerTest, AssigningTheLayoutSavesItAtOnce) {
    start();
    const int saves = sim.preferences().saves();
    const Layout two = withFractions(controller().layout(), {0.5, 0.5});
    controller().setLayout(two);
    // The same layout is assigned twice on purpose. Both assignments save and signal, so the
    // setter does not compare with the old value.
    controller().setLayout(two);
    EXPECT_EQ(sim.preferences().saves(), saves + 2);
    EXPECT_EQ(seen.layouts, 2);
    EXPECT_EQ(sim.preferences().text(Layout::kPreferencesKey), two.toJson());
    EXPECT_EQ(controller().layout(), two);
    // Not re-applied by itself.
    EXPECT_EQ(paneIds().size(), 3u);
    // A new controller starts from what was saved.
    PaneController next(sim);
    EXPECT_EQ(next.layout(), two);
}

TEST_F(ControllerTest, ToggleStartsAndStops) {
    controller().toggle();
    EXPECT_TRUE(seen.busy.empty());  // queued, not run yet
    // toggle() returns before the start has run, so there is no task to wait for. The loop is
    // given one simulated second to carry it through.
    sim.mainLoop().runFor(1.0);
    EXPECT_TRUE(controller().isRunning());
    controller().toggle();
    sim.mainLoop().settle();
    EXPECT_FALSE(controller().isRunning());
    expectNothingHeld();
}

TEST_F(ControllerTest, ToggleWhileStartingChangesNothing) {
    // Every pane becomes capturable only after one second. Both toggles and the checks between
    // them fall within the first 0.4 seconds, while the start is still waiting.
    sim.display().setCaptureDelay(SimDelay::after(1.0));
    controller().toggle();
    sim.mainLoop().runFor(0.2);
    ASSERT_TRUE(controller().isBusy());
    ASSERT_FALSE(controller().isRunning());

    controller().toggle();
    sim.mainLoop().runFor(0.2);
    EXPECT_TRUE(controller().isBusy());
    // Three displays and not six: the second toggle neither began another start nor cancelled the
    // first.
    EXPECT_EQ(sim.display().virtualDisplays().size(), 3u);
    EXPECT_EQ(seen.errors.size(), 1u);  // the one clear of the first start

    sim.mainLoop().runFor(2.0);
    EXPECT_TRUE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_EQ(sim.display().virtualDisplays().size(), 3u);
}

// Calls that arrive in bursts, from the control channels, the hot key or the settings
// window, run one operation at a time and end in the state the last of them asked for;
// those that arrive while an operation runs are not lost, and a burst is not replayed
// one operation per call.
struct BurstCase {
    const char* name;
    bool runningBefore;
    std::function<void(PaneController&)> burst;
    bool runningAfter;
    std::vector<double> fractions;
    std::int64_t looksLike;
    // Starts and re-applications run, at most.
    int operations;
    // What lands while the operation the burst asked for runs; the burst once more when
    // nothing is given.
    std::function<void(PaneController&)> during = {};
};

void PrintTo(const BurstCase& value, std::ostream* out) { *out << value.name; }

class BurstTest : public ControllerTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstTest, EndsInTheStateTheLastCallAskedFor) {
    const BurstCase& c = GetParam();
    if (c.runningBefore) {
        start();
        apply({0.5, 0.5});
    }
    ASSERT_EQ(controller().isRunning(), c.runningBefore);
    // An operation that makes a display waits for its capture stream, so calls land
    // while it runs.
    sim.display().setCaptureDelay(SimDelay::after(0.2));
    seen = Emissions{};
    c.burst(controller());
    // The second half lands while the operation the first one asked for runs.
    sim.mainLoop().after(0.1, [&] { (c.during ? c.during : c.burst)(controller()); });
    sim.mainLoop().runFor(10.0);
    sim.mainLoop().settle();

    EXPECT_EQ(controller().isRunning(), c.runningAfter);
    EXPECT_FALSE(controller().isBusy());
    EXPECT_FALSE(controller().lastError()) << *controller().lastError();
    EXPECT_EQ(controller().layout().fractions, c.fractions);
    EXPECT_EQ(controller().layout().looksLikeHeight, c.looksLike);
    const auto operations = std::count(seen.busy.begin(), seen.busy.end(), true);
    EXPECT_LE(operations, c.operations);
    if (c.runningAfter) {
        // The running split is the one the layout asks for.
        ASSERT_TRUE(controller().appliedLayout());
        EXPECT_EQ(*controller().appliedLayout(), controller().layout());
        ASSERT_EQ(controller().panes().size(), c.fractions.size());
        const std::int64_t height = c.looksLike > 0 ? c.looksLike : 1440;
        for (const auto& pane : controller().panes()) EXPECT_EQ(pane->spec().pointHeight, height);
        EXPECT_EQ(sim.display().liveVirtualDisplays().size(), c.fractions.size());
    } else {
        expectNothingHeld();
    }
}

void toggles(PaneController& controller, int count) {
    for (int k = 0; k < count; ++k) controller.toggle();
}

void changeLayout(PaneController& controller, std::vector<double> fractions, std::int64_t looksLike) {
    Layout layout = controller.layout();
    layout.fractions = std::move(fractions);
    layout.looksLikeHeight = looksLike;
    controller.setLayout(layout);
    controller.requestApply();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BurstTest,
    ::testing::Values(
        // Each half of the burst: 1,000 toggles cancel out before the main loop runs.
        BurstCase{"EvenTogglesWhileStopped",
                  false,
                  [](PaneController& c) { toggles(c, 1000); },
                  false,
                  {0.25, 0.5, 0.25},
                  0,
                  0},
        // The first half leaves a start asked for, the second (during the start) asks
        // for that start again.
        BurstCase{"OddTogglesWhileStopped",
                  false,
                  [](PaneController& c) { toggles(c, 1001); },
                  true,
                  {0.25, 0.5, 0.25},
                  0,
                  1},
        // The first half stops the split and asks for a start; the second lands during it.
        BurstCase{"OddTogglesWhileRunning",
                  true,
                  [](PaneController& c) { toggles(c, 1001); },
                  true,
                  {0.5, 0.5},
                  0,
                  1},
        BurstCase{"EvenTogglesWhileRunning",
                  true,
                  [](PaneController& c) { toggles(c, 1000); },
                  true,
                  {0.5, 0.5},
                  0,
                  0},
        BurstCase{"StartsWhileStopped",
                  false,
                  [](PaneController& c) {
                      for (int k = 0; k < 1000; ++k) c.requestStart();
                  },
                  true,
                  {0.25, 0.5, 0.25},
                  0,
                  1},
        BurstCase{"AStopAfterStartsWins",
                  false,
                  [](PaneController& c) {
                      for (int k = 0; k < 1000; ++k) c.requestStart();
                      c.stop();
                  },
                  false,
                  {0.25, 0.5, 0.25},
                  0,
                  0},
        // A change that makes a pane, and another one while it is applied: the second is
        // applied after the first.
        BurstCase{"ASecondChangeWhileTheFirstIsApplied",
                  true,
                  [](PaneController& c) {
                      changeLayout(c, {0.25, 0.5, 0.25}, 0);
                  },
                  true,
                  {0.25, 0.5, 0.25},
                  1080,
                  2,
                  [](PaneController& c) {
                      changeLayout(c, {0.25, 0.5, 0.25}, 1080);
                  }},
        BurstCase{"ManyLayoutsWhileRunning",
                  true,
                  [](PaneController& c) {
                      for (int k = 0; k < 1000; ++k)
                          changeLayout(c, k % 2 ? std::vector{0.2, 0.3, 0.5} : std::vector{0.5, 0.5}, 0);
                  },
                  true,
                  {0.2, 0.3, 0.5},
                  0,
                  3},
        BurstCase{"LayoutsDuringAStart",
                  false,
                  [](PaneController& c) {
                      c.requestStart();
                      for (int k = 0; k < 1000; ++k) changeLayout(c, {0.4, 0.6}, k % 2 ? 1080 : 720);
                  },
                  true,
                  {0.4, 0.6},
                  1080,
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop that arrives while an operation waits wins: nothing comes back afterwards.
TEST_F(ControllerTest, StopWhileStartWaitsForTheCompositorWins) {
    // Only the third pane is late, so 0.3 seconds into the start the wait for it is still open
    // while the other two are not held back.
    sim.display().setCaptureDelay("Pane 3", SimDelay::after(1.0));
    // The task is kept and not run to its end, because the stop has to come while it is suspended.
    // It is finished afterwards, so the test also sees what the resumed start does.
    auto task = controller().start();
    sim.mainLoop().runFor(0.3);
    ASSERT_TRUE(controller().isBusy());
    controller().stop();
    run(std::move(task));
    // Goes well past the one second delay, so a late completion that brought something back would
    // show in the checks.
    sim.mainLoop().runFor(2.0);

    EXPECT_FALSE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_FALSE(controller().lastError());
    // The one false comes from the stop; the interrupted start must never report running. Being
    // stopped is no failure either, so the error stays empty.
    EXPECT_TRUE(seen.running == std::vector<bool>{false});
    EXPECT_TRUE(sim.pointer().moves().empty());
    expectNothingHeld();

    // The next start runs as usual.
    start();
    EXPECT_TRUE(controller().isRunning());
    EXPECT_EQ(sim.capture().streams().size(), 3u);
}

TEST_F(ControllerTest, StopWhileStartArrangesWins) {
    // Slow mode changes hold the start in its arranging phase for a second. The stop is queued for
    // half a second in, because start() pumps the loop and does not return before the task ends.
    sim.display().setModeDelay(SimDelay::after(1.0));
    sim.mainLoop().after(0.5, [this] { controller().stop(); });
    start();
    EXPECT_FALSE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_TRUE(sim.windows().surfaces().empty());  // the compositor was never shown
    expectNothingHeld();
}

TEST_F(ControllerTest, StopWhileApplyWaitsForTheCompositorWins) {
    start();
    apply({0.5, 0.5});
    // Pane 3 is new in this layout and late to be capturable, so the apply has to wait for it. The
    // two panes already running are not delayed.
    sim.display().setCaptureDelay("Pane 3", SimDelay::after(1.0));
    // The layout is set and applied in separate steps, since the apply helper would run the task
    // to its end and leave no moment for the stop.
    controller().setLayout(withFractions(controller().layout(), {0.25, 0.5, 0.25}));
    auto task = controller().apply();
    sim.mainLoop().runFor(0.3);
    ASSERT_TRUE(controller().isBusy());
    // The split was already routing the pointer, so the check is that no move is added after the
    // stop and not that there are none.
    const auto warps = sim.pointer().moves().size();
    controller().stop();
    run(std::move(task));
    sim.mainLoop().runFor(2.0);

    EXPECT_FALSE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_FALSE(controller().lastError());
    EXPECT_EQ(sim.pointer().moves().size(), warps);
    expectNothingHeld();
}

TEST_F(ControllerTest, StopWhileApplyArrangesWins) {
    start();
    // Set only after the start, so the delay falls on the new sizes of the apply. The stop at 0.5
    // seconds lands in the middle of it.
    sim.display().setModeDelay(SimDelay::after(1.0));
    sim.mainLoop().after(0.5, [this] { controller().stop(); });
    apply({0.5, 0.5});
    EXPECT_FALSE(controller().isRunning());
    EXPECT_FALSE(controller().isBusy());
    EXPECT_FALSE(controller().lastError());
    expectNothingHeld();
}

TEST_F(ControllerTest, DestroyingTheControllerMidStartLeavesNothing) {
    sim.display().setCaptureDelay(SimDelay::after(1.0));
    auto task = controller().start();
    sim.mainLoop().runFor(0.3);
    // The suspended start outlives the controller here. When its timers fire in the next two
    // seconds, it must not touch the destroyed object or make anything new. The checks below use
    // the simulator directly, since expectNothingHeld() calls controller() and would create
    // another one.
    controller_.reset();
    sim.mainLoop().runFor(2.0);
    EXPECT_TRUE(sim.display().liveVirtualDisplays().empty());
    EXPECT_TRUE(sim.capture().streams().empty());
    EXPECT_EQ(sim.screenChanges().observerCount(), 0u);
}

// Linux keeps one directory entry per thread of the process here, so counting the entries counts
// the threads.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(ControllerLifetimeTest, NoThreadOrQueueOutlivesTheController) {
    // The thread sanitizer starts a helper thread of its own at the first thread
    // creation; make that happen before counting.
    std::thread([] {}).join();
    const std::size_t threadsBefore = threadCount();
    {
        // The scopes set the order of the end: the controller goes first, while the simulated loop
        // can still finish its background work, and then the platform. Only after both is the
        // thread count compared with the one from before.
        SimPlatform sim;
        const DisplayId monitor = addCommonMonitor(sim);
        {
            PaneController controller(sim);
            runToCompletion(sim.mainLoop(), controller.start());
            ASSERT_TRUE(controller.isRunning());
            // A delivered frame and a tick put the split to real use, so threads are at work when
            // the controller is destroyed. The check for a higher count proves that there was
            // something to clean up.
            sim.capture().streams().front()->deliverAndWait(SimFrame::complete());
            sim.windows().tick(monitor);
            EXPECT_GT(threadCount(), threadsBefore);
            // Destroyed while running, as at the end of the process.
        }
        sim.mainLoop().runFor(1.0);
        EXPECT_TRUE(sim.display().liveVirtualDisplays().empty());
        EXPECT_EQ(sim.screenChanges().observerCount(), 0u);
    }
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(ControllerTest, AWindowManagerThatWouldNotTakeThePanesIsRefusedUnlessOverridden) {
    // What the override gives, where the platform says, follows it.
    for (const auto& [anyway, said] :
         {std::pair{"", "."},
          std::pair{"It then opens windows out of sight.", ": It then opens windows out of sight."}}) {
        sim.display().setSplitRefusal(
            DisplayServices::SplitRefusal{"The window manager KWin ignores RandR monitors.", true, anyway});
        runToCompletion(sim.mainLoop(), controller().start());
        EXPECT_FALSE(controller().isRunning());
        EXPECT_EQ(controller().lastError(),
                  std::string("The window manager KWin ignores RandR monitors. Start Vistrel with "
                              "--any-window-manager to split anyway") +
                      said);
        EXPECT_TRUE(sim.display().liveVirtualDisplays().empty());
    }
    controller().setAnyWindowManager(true);
    runToCompletion(sim.mainLoop(), controller().start());
    EXPECT_TRUE(controller().isRunning());
    controller().stop();

    // A server that cannot change its layout is no matter of choice.
    sim.display().setSplitRefusal(
        DisplayServices::SplitRefusal{"Xwayland cannot change the display layout.", false});
    runToCompletion(sim.mainLoop(), controller().start());
    EXPECT_FALSE(controller().isRunning());
    EXPECT_EQ(controller().lastError(), "Xwayland cannot change the display layout.");
}

}  // namespace
}  // namespace vistrel
