#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "display/display_arranger.h"
#include "platform/x11/saved_configuration.h"
#include "x11_fixture.h"

namespace vistrel::testing {
namespace {

using x11::RandrMonitor;
using x11::RandrState;

const RandrMonitor* monitorNamed(const RandrState& s, const std::string& name) { return s.monitor(name); }

// Monitors of other clients and the automatic ones are left out by the prefix, and sorting makes
// the comparison independent of the order in which the server lists them.
std::vector<std::string> paneMonitorNames(const RandrState& s) {
    std::vector<std::string> names;
    for (const auto& m : s.monitors) {
        // With a start position of 0, rfind can match only at the beginning, so a name with "Pane
        // " further in is not taken.
        if (m.nameText.rfind("Pane ", 0) == 0) names.push_back(m.nameText);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The configuration a user had before: nothing of a split left.
void expectPristine(XorgServer& server) {
    const RandrState s = observe(server.displayName());
    EXPECT_EQ(s.screenWidth, 5120);
    EXPECT_EQ(s.screenHeight, 1440);
    EXPECT_TRUE(paneMonitorNames(s).empty());
    // A failed ASSERT returns from this helper alone, and the calling test goes on. It guards the
    // reads of monitors[0] below.
    ASSERT_EQ(s.monitors.size(), 1u);
    EXPECT_TRUE(s.monitors[0].automatic);
    EXPECT_EQ(s.monitors[0].x, 0);
    EXPECT_EQ(s.monitors[0].y, 0);
    EXPECT_EQ(s.monitors[0].width, 5120);
    EXPECT_EQ(s.monitors[0].height, 1440);
    int lit = 0;
    // Panning is checked on dark CRTCs too, since a leftover there would be easy to miss. Position
    // and size matter just for those with a mode, and exactly one may be lit.
    for (const auto& crtc : s.crtcs) {
        EXPECT_FALSE(crtc.panning.active());
        if (crtc.mode == 0) continue;
        ++lit;
        EXPECT_EQ(crtc.x, 0);
        EXPECT_EQ(crtc.y, 0);
        EXPECT_EQ(crtc.width, 5120);
        EXPECT_EQ(crtc.height, 1440);
    }
    EXPECT_EQ(lit, 1);
    ASSERT_NE(s.output(s.primary), nullptr);
    EXPECT_EQ(s.output(s.primary)->name, server.physicalOutput());
    const auto connection = connectTo(server.displayName());
    x11::Connection& c = *connection;
    // The root window outlives the clients that write on it, so pane identities and the session
    // record would stay there unless the restore deletes them. A new connection reads them as
    // another client would.
    EXPECT_TRUE(c.property32(c.root(), c.atoms().vistrelPanes, XCB_ATOM_CARDINAL).empty());
    EXPECT_TRUE(c.propertyBytes(c.root(), c.atoms().vistrelSession, XCB_ATOM_STRING).empty());
}

using DisplayServicesTest = X11Test;

TEST_F(DisplayServicesTest, DetectsThePhysicalOutputAndNeverAPane) {
    // Taken before the split, so that detecting again while the panes exist can be compared with
    // it.
    const PhysicalDisplay before = physical();
    createPanes({1280, 2560, 1280}, 1440, true);
    DisplayArranger::arrange(panes, before.id, *platform);
    const PhysicalDisplay p = physical();
    const RandrState s = observe(server().displayName());
    ASSERT_NE(s.output(p.id), nullptr);
    EXPECT_EQ(s.output(p.id)->name, server().physicalOutput());
    EXPECT_EQ(p.id, before.id);
    EXPECT_EQ(p.pixelWidth, 5120);
    EXPECT_EQ(p.pixelHeight, 1440);
    // The output has only a 59.96 Hz mode of its current size.
    EXPECT_EQ(p.maxRefresh, 60.0);
    // The row is 1440 high and starts at y 0, which puts the output at y 1440 with its size
    // unchanged.
    EXPECT_EQ(p.pointBounds, Rect(0, 1440, 5120, 1440));
    for (const auto& pane : panes) {
        EXPECT_TRUE(display().isPaneDisplay(pane->displayId()));
        EXPECT_NE(pane->displayId(), p.id);
    }
    EXPECT_FALSE(display().isPaneDisplay(p.id));
    EXPECT_EQ(display().mirrorsDisplay(p.id), 0u);
}

// Reads the server anew on each call and returns 0 when no output has the name; 0 is also what
// RandR uses for no output.
DisplayId outputNamed(const std::string& display, const std::string& name) {
    for (const auto& o : observe(display).outputs) {
        if (o.name == name) return o.id;
    }
    return 0;
}

TEST_F(DisplayServicesTest, DetectsTheWidestMonitorAndSkipsMirrors) {
    server().lightOutput("DUMMY1", kMode2560x1440, 5120, 0);
    server().lightOutput("DUMMY2", kMode2560x1440, 5120, 0);  // shows what DUMMY1 shows
    // The outputs were lit behind the services' back, so they have to read the configuration again
    // before they are asked about it.
    display().refresh();
    const DisplayId physicalId = outputNamed(server().displayName(), "DUMMY0");
    const DisplayId second = outputNamed(server().displayName(), "DUMMY1");
    const DisplayId mirror = outputNamed(server().displayName(), "DUMMY2");
    // A mirror is still online and listed; it is told apart by mirrorsDisplay, which gives the
    // display it repeats, or 0 for a display that repeats none.
    EXPECT_EQ(display().onlineDisplays(), (std::vector<DisplayId>{physicalId, second, mirror}));
    EXPECT_EQ(display().mirrorsDisplay(mirror), second);
    EXPECT_EQ(display().mirrorsDisplay(second), 0u);
    EXPECT_EQ(display().bounds(second), Rect(5120, 0, 2560, 1440));
    // The output 5120 wide wins over the two that are 2560 wide.
    EXPECT_EQ(physical().id, physicalId);
}

TEST_F(DisplayServicesTest, OtherMonitorsStayWhereTheyAre) {
    server().lightOutput("DUMMY1", kMode2560x1440, 5120, 0);
    display().refresh();
    const DisplayId second = outputNamed(server().displayName(), "DUMMY1");
    const PhysicalDisplay p = physical();
    createPanes({1280, 2560, 1280}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    // The second monitor begins at x 5120, where the row of 1280 + 2560 + 1280 ends, so it can
    // keep its place at y 0 beside the row while the split output moves down.
    EXPECT_EQ(display().bounds(second), Rect(5120, 0, 2560, 1440));
    EXPECT_EQ(display().bounds(p.id), Rect(0, 1440, 5120, 1440));
    const RandrState during = observe(server().displayName());
    // The screen has to hold both monitors and the row: 5120 + 2560 = 7680 wide and 1440 + 1440 =
    // 2880 high.
    EXPECT_EQ(during.screenWidth, 7680);
    EXPECT_EQ(during.screenHeight, 2880);
    panes.clear();
    const RandrState after = observe(server().displayName());
    // After the release just the row's height is given back. The width stays at 7680 because the
    // second monitor is still lit.
    EXPECT_EQ(after.screenWidth, 7680);
    EXPECT_EQ(after.screenHeight, 1440);
    EXPECT_EQ(display().bounds(second), Rect(5120, 0, 2560, 1440));
    EXPECT_EQ(display().bounds(p.id), Rect(0, 0, 5120, 1440));
    EXPECT_TRUE(paneMonitorNames(after).empty());
}

// The output shows only what its CRTC scans out: the monitor is its current mode's size
// however large its other modes are, and its rates are those of that size, computed
// from the timings.
TEST_F(DisplayServicesTest, ThePhysicalSizeAndRatesAreTheCurrentModes) {
    struct Case {
        const char* mode;
        std::int64_t width;
        double maxRefresh;
    } cases[] = {
        {kMode5120x1440, 5120, 60.0},
        {kMode3440x1440, 3440, 60.0},
        {kMode2560x1440Fast, 2560, 119.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        server().reset(c.mode);
        display().refresh();
        const PhysicalDisplay p = physical();
        EXPECT_EQ(p.pixelWidth, c.width);
        EXPECT_EQ(p.pixelHeight, 1440);
        EXPECT_NEAR(p.maxRefresh, c.maxRefresh, 0.01);
        const auto current = display().currentMode(p.id);
        ASSERT_TRUE(current);
        EXPECT_EQ(current->pixelWidth, c.width);
        EXPECT_EQ(current->width, c.width);
        const auto modes = display().allModes(p.id);
        ASSERT_TRUE(modes);
        EXPECT_FALSE(modes->empty());
        for (const DisplayMode& m : *modes) {
            EXPECT_EQ(m.pixelWidth, c.width);
            EXPECT_EQ(m.pixelHeight, 1440);
        }
    }
}

TEST_F(DisplayServicesTest, ThreePanesAreMonitorsOfTheirOwnToOtherClients) {
    const PhysicalDisplay p = physical();
    createPanes({1280, 2560, 1280}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    // The arranger has reported nothing on the console. If it has, its first line becomes the
    // failure message; the condition in the message avoids reading an empty list.
    EXPECT_TRUE(console->lines.empty()) << (console->lines.empty() ? "" : console->lines[0]);

    const RandrState s = observe(server().displayName());
    EXPECT_EQ(s.screenWidth, 5120);
    EXPECT_EQ(s.screenHeight, 2880);
    struct Expected {
        const char* name;
        int x, width;
        bool primary;
    };
    // Each x is the sum of the widths before it: 0, then 1280, then 1280 + 2560 = 3840.
    for (const Expected& e : {Expected{"Pane 1", 0, 1280, false}, Expected{"Pane 2", 1280, 2560, true},
                              Expected{"Pane 3", 3840, 1280, false}}) {
        const RandrMonitor* m = monitorNamed(s, e.name);
        ASSERT_NE(m, nullptr) << e.name;
        EXPECT_FALSE(m->automatic);
        EXPECT_EQ(m->x, e.x) << e.name;
        EXPECT_EQ(m->y, 0) << e.name;
        EXPECT_EQ(m->width, e.width) << e.name;
        EXPECT_EQ(m->height, 1440) << e.name;
        EXPECT_EQ(m->primary, e.primary) << e.name;
        // The target pane carries the physical output, which so has no monitor of its
        // own below the row: the desktop sees exactly the panes.
        EXPECT_EQ(m->outputs, e.primary
                                  ? std::vector<xcb_randr_output_t>{static_cast<xcb_randr_output_t>(p.id)}
                                  : std::vector<xcb_randr_output_t>{})
            << e.name;
    }
    // Three and no more: an automatic monitor for the physical output would make a fourth.
    EXPECT_EQ(s.monitors.size(), 3u);
    EXPECT_EQ(s.primary, p.id);

    // The identity of each pane stays readable on the root window, in the numbers other
    // tools know this system's displays by.
    const auto connection = connectTo(server().displayName());
    x11::Connection& c = *connection;
    const auto identity = c.property32(c.root(), c.atoms().vistrelPanes, XCB_ATOM_CARDINAL);
    // Eight numbers for each of three panes make 24. The size is asserted because the loop indexes
    // in steps of eight.
    ASSERT_EQ(identity.size(), 24u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The first number of each group is an atom, not text, so the name has to be looked up on
        // the server. Of the numbers compared here, the fourth changes from pane to pane: 20480,
        // 20481, 20482.
        EXPECT_EQ(c.atomName(identity[i * 8]), "Pane " + std::to_string(i + 1));
        EXPECT_EQ(identity[i * 8 + 1], 20560u);
        EXPECT_EQ(identity[i * 8 + 2], 3408u);
        EXPECT_EQ(identity[i * 8 + 3], 20480u + i);
    }
}

TEST_F(DisplayServicesTest, ArrangesTheExampleRowWithTheMonitorBelow) {
    const PhysicalDisplay p = physical();
    createPanes({960, 1920, 960}, 1080, true);
    DisplayArranger::arrange(panes, p.id, *platform);

    // In points, which are also the units of the screen here: the row is 960 + 1920 + 960 = 3840
    // wide and 1080 high, narrower than the monitor below it.
    const std::vector<Rect> expected{Rect(0, 0, 960, 1080), Rect(960, 0, 1920, 1080),
                                     Rect(2880, 0, 960, 1080)};
    const RandrState s = observe(server().displayName());
    for (std::size_t i = 0; i < panes.size(); ++i) {
        EXPECT_EQ(display().bounds(panes[i]->displayId()), expected[i]);
        const auto mode = display().currentMode(panes[i]->displayId());
        ASSERT_TRUE(mode);
        // The double-resolution mode the arranger chose; the region is its size in points.
        EXPECT_EQ(mode->pixelWidth, 2 * expected[i].width());
        // For the middle pane this means 1920 points from 3840 pixels.
        EXPECT_EQ(mode->width, expected[i].width());
        const RandrMonitor* m = monitorNamed(s, "Pane " + std::to_string(i + 1));
        ASSERT_NE(m, nullptr);
        // The monitor other clients see has the size in points, not the doubled pixel size of the
        // pane's mode.
        EXPECT_EQ(Rect(m->x, m->y, m->width, m->height), expected[i]);
    }
    EXPECT_EQ(display().bounds(p.id), Rect(0, 1080, 5120, 1440));
    // The width is that of the wider part, the 5120 of the monitor, and not the 3840 of the row.
    // The heights add up to 2520.
    EXPECT_EQ(s.screenWidth, 5120);
    EXPECT_EQ(s.screenHeight, 1080 + 1440);
    // The CRTC scans out below the row; its panning spans the screen and tracks only
    // its own viewport.
    const auto* crtc = s.crtc(s.output(p.id)->crtc);
    // Without a CRTC for the output there is no viewport or panning to read below.
    ASSERT_NE(crtc, nullptr);
    EXPECT_EQ(crtc->viewport, Rect(0, 1080, 5120, 1440));
    EXPECT_EQ(crtc->panning.width, 5120);
    EXPECT_EQ(crtc->panning.height, 2520);
}

// The split the desktop sees: exactly the three pane monitors, side by side from
// `top`, the middle one primary and carrying the physical output.
void expectPaneMonitors(const RandrState& s, DisplayId physical, double top, double height) {
    // The places in points for widths of 1280, 2560 and 1280; the caller gives the vertical
    // position and the height, and the horizontal layout is fixed here.
    const double xs[] = {0, 1280, 3840}, widths[] = {1280, 2560, 1280};
    EXPECT_EQ(s.monitors.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const RandrMonitor* m = s.monitor("Pane " + std::to_string(i + 1));
        ASSERT_NE(m, nullptr) << i;
        EXPECT_EQ(Rect(m->x, m->y, m->width, m->height), Rect(xs[i], top, widths[i], height)) << i;
        EXPECT_EQ(m->primary, i == 1) << i;
        EXPECT_EQ(m->outputs.size(), i == 1 ? 1u : 0u) << i;
        // The size check above does not stop the function when it fails, so the list may be empty
        // or too long here and is tested again before its first entry is read.
        if (i == 1 && !m->outputs.empty()) {
            EXPECT_EQ(m->outputs[0], physical);
        }
    }
    EXPECT_EQ(s.primary, physical);
}

// Every pane 1:1: the panes are monitors over the output, which stays where it was, at
// its mode and without panning, and the screen keeps its size. Releasing the panes
// leaves the desktop as it was.
TEST_F(DisplayServicesTest, PanesShownOneToOneAreADirectSplitOverTheUnchangedOutput) {
    const PhysicalDisplay p = physical();
    // Kept from before the split, so that the mode of the CRTC can be compared by id and not just
    // by size.
    const RandrState before = observe(server().displayName());
    createPanes({1280, 2560, 1280}, 1440, false);
    // Single resolution at 1440 points on a monitor 1440 pixels high is what makes the arranger
    // choose this kind. The same widths at double resolution are composited.
    EXPECT_EQ(DisplayArranger::arrange(panes, p.id, *platform), SplitKind::Direct);
    EXPECT_TRUE(console->lines.empty());

    const RandrState s = observe(server().displayName());
    EXPECT_EQ(s.screenWidth, 5120);
    EXPECT_EQ(s.screenHeight, 1440);
    const auto* crtc = s.crtc(s.output(p.id)->crtc);
    ASSERT_NE(crtc, nullptr);
    // The viewport stays at y 0, where a composited split of this height would have it at y 1440.
    EXPECT_EQ(crtc->viewport, Rect(0, 0, 5120, 1440));
    EXPECT_EQ(crtc->mode, before.crtc(before.output(p.id)->crtc)->mode);
    EXPECT_FALSE(crtc->panning.active());
    expectPaneMonitors(s, p.id, 0, 1440);
    // Output and panes share the same area: the output still covers all 5120 pixels, and the third
    // pane covers its last 1280.
    EXPECT_EQ(display().bounds(p.id), Rect(0, 0, 5120, 1440));
    EXPECT_EQ(display().bounds(panes[2]->displayId()), Rect(3840, 0, 1280, 1440));
    EXPECT_EQ(physical().id, p.id);  // still the monitor to split, never a pane

    panes.clear();
    expectPristine(server());
}

// Clients that read the monitors again only on a screen change (GTK 3, icewm) learn of
// a direct split and of its end, though the screen keeps its size.
TEST_F(DisplayServicesTest, ADirectSplitAndItsEndAreScreenChangesToOtherClients) {
    const PhysicalDisplay p = physical();
    const auto clientConnection = connectTo(server().displayName());
    x11::Connection& client = *clientConnection;
    xcb_randr_select_input(client, client.root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    // The server must have taken the selection before the split begins, or the events of the split
    // would not be sent to this client.
    client.sync();
    // Counts the notifications since the last call. The round trip of sync() brings in the events
    // the server has already sent, and polling until null empties the queue, so the second count
    // covers just the end of the split.
    const auto screenChanges = [&] {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(client, &xcb_randr_id);
        client.sync();
        int count = 0;
        while (auto* event = xcb_poll_for_event(client)) {
            // The top bit marks events sent by another client and is masked off. Extension events
            // are numbered from a base the server assigns, so the type is compared with
            // first_event plus the offset.
            if ((event->response_type & 0x7f) == ext->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY) ++count;
            // XCB allocates each event with malloc and hands it to the caller.
            std::free(event);
        }
        return count;
    };
    createPanes({1280, 2560, 1280}, 1440, false);
    ASSERT_EQ(DisplayArranger::arrange(panes, p.id, *platform), SplitKind::Direct);
    // More than zero is asked for, since one split may cause several notifications.
    EXPECT_GT(screenChanges(), 0);
    EXPECT_EQ(observe(server().displayName()).screenWidth, 5120);
    panes.clear();
    EXPECT_GT(screenChanges(), 0);
    expectPristine(server());
}

// Re-arranging switches between the kinds both ways and leaves nothing of the other:
// text size 1440 (direct), 1080 (composited), 1440 again.
TEST_F(DisplayServicesTest, ReArrangingSwitchesBetweenDirectAndComposited) {
    const PhysicalDisplay p = physical();
    createPanes({1280, 2560, 1280}, 1440, false);
    // Changes the text size of the panes in place. The point width follows from the physical
    // width, which stays in the spec, so repeated changes do not build up rounding: 2560 * 1080 /
    // 1440 = 1920, and with 1440 it is 2560 again. An ASSERT failing in here leaves the lambda,
    // not the test.
    const auto remode = [&](std::int64_t height, bool hiDPI) {
        for (auto& pane : panes) {
            PaneSpec spec = pane->spec();
            spec.pointWidth = spec.physicalPixelWidth * height / 1440;
            spec.pointHeight = height;
            spec.hiDPI = hiDPI;
            ASSERT_TRUE(pane->apply(spec, 60));
        }
    };
    // Shared by the first and the last arrangement, so that the return from the composited kind is
    // held to the same standard as a fresh direct split.
    const auto expectDirect = [&] {
        const RandrState s = observe(server().displayName());
        EXPECT_EQ(s.screenHeight, 1440);
        const auto* crtc = s.crtc(s.output(p.id)->crtc);
        EXPECT_EQ(crtc->viewport, Rect(0, 0, 5120, 1440));
        EXPECT_FALSE(crtc->panning.active());
        expectPaneMonitors(s, p.id, 0, 1440);
    };
    ASSERT_EQ(DisplayArranger::arrange(panes, p.id, *platform), SplitKind::Direct);
    expectDirect();

    remode(1080, true);
    ASSERT_EQ(DisplayArranger::arrange(panes, p.id, *platform), SplitKind::Composited);
    {
        const RandrState s = observe(server().displayName());
        // The row of 1080 is added above the 1440 of the output, which moves from y 0 to y 1080.
        EXPECT_EQ(s.screenHeight, 1080 + 1440);
        const auto* crtc = s.crtc(s.output(p.id)->crtc);
        EXPECT_EQ(crtc->viewport, Rect(0, 1080, 5120, 1440));
        EXPECT_TRUE(crtc->panning.active());
        // The three monitors of the direct split were replaced, not joined by three more.
        EXPECT_EQ(s.monitors.size(), 3u);
        const RandrMonitor* target = s.monitor("Pane 2");
        ASSERT_NE(target, nullptr);
        // The target starts after a first pane of 1280 * 1080 / 1440 = 960 points.
        EXPECT_EQ(Rect(target->x, target->y, target->width, target->height), Rect(960, 0, 1920, 1080));
        EXPECT_EQ(target->outputs, std::vector<xcb_randr_output_t>{static_cast<xcb_randr_output_t>(p.id)});
    }

    remode(1440, false);
    // Going back has to undo the taller screen, the moved viewport and the panning, all of which
    // expectDirect looks at.
    ASSERT_EQ(DisplayArranger::arrange(panes, p.id, *platform), SplitKind::Direct);
    expectDirect();
    panes.clear();
    expectPristine(server());
}

// The output switches to its mode of a faster rate the panes have for the split, for
// either kind, and gets its own mode back at the end; a rate it lacks, or a slower one,
// leaves the mode alone.
TEST_F(DisplayServicesTest, ThePanesRateSwitchesTheOutputsModeUntilTheRestore) {
    // The first two cases find a mode of 119.95 Hz and switch to it. A rate of 75 has no mode, so
    // 59.95 stays; a rate of 60 is slower than the 119.95 already shown, so that stays too.
    struct Case {
        const char* mode;  // the output's before the split
        double rate;
        bool hiDPI;
        double shown;
    } cases[] = {{kMode2560x1440, 119.95, false, 119.95},
                 {kMode2560x1440, 119.95, true, 119.95},
                 {kMode2560x1440, 75, false, 59.95},
                 {kMode2560x1440Fast, 60, false, 119.95},
                 {kMode2560x1440Fast, 60, true, 119.95}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.rate) +
                     (c.hiDPI ? " composited" : " direct"));
        server().reset(c.mode);
        display().refresh();
        const PhysicalDisplay p = physical();
        ASSERT_EQ(p.pixelWidth, 2560);
        // Follows the output to its CRTC and on to the mode the server has set, so it does not
        // depend on what the services remember.
        const auto rateNow = [&] {
            const RandrState s = observe(server().displayName());
            return s.mode(s.crtc(s.output(p.id)->crtc)->mode)->refresh;
        };
        const double before = rateNow();
        // The widths add up to 2560, the width of the monitor in both of its modes used here.
        createPanes({640, 1280, 640}, 1440, c.hiDPI, c.rate);
        EXPECT_EQ(DisplayArranger::arrange(panes, p.id, *platform),
                  c.hiDPI ? SplitKind::Composited : SplitKind::Direct);
        EXPECT_NEAR(rateNow(), c.shown, 0.05);
        // The services must report the switched mode as well, and not the one they read before the
        // split.
        EXPECT_NEAR(display().currentMode(p.id)->refreshRate, c.shown, 0.05);
        panes.clear();
        // The rate from before the split is back, whether or not the case had switched it.
        EXPECT_NEAR(rateNow(), before, 0.01);
        const RandrState s = observe(server().displayName());
        EXPECT_EQ(s.screenWidth, 2560);
        EXPECT_EQ(s.screenHeight, 1440);
    }
}

TEST_F(DisplayServicesTest, PaneModesAreExactlyTheAppliedSettings) {
    createPanes({960}, 1080, true);
    const DisplayId id = panes[0]->displayId();
    const auto listed = display().allModes(id);
    ASSERT_TRUE(listed);
    // 1920 x 2160 at double resolution is 960 x 1080 points, and nothing else.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().width, 960);
    EXPECT_EQ(listed->front().height, 1080);
    EXPECT_EQ(listed->front().pixelWidth, 1920);
    EXPECT_EQ(display().currentMode(id)->pixelWidth, 1920);

    // Re-applied without double resolution: exactly the one mode.
    PaneSpec spec = panes[0]->spec();
    spec.pointWidth = 1280;
    spec.pointHeight = 1440;
    spec.hiDPI = false;
    ASSERT_TRUE(panes[0]->apply(spec, 60));
    const auto after = display().allModes(id);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().pixelWidth, 1280);
    EXPECT_EQ(after->front().height, 1440);
    EXPECT_DOUBLE_EQ(after->front().refreshRate, 60);
}

// A warp onto a pane lands there by the port's contract; onto the monitor below the
// row it lands as well, and motion carries the pointer from pane to pane.
TEST_F(DisplayServicesTest, AWarpOntoTheMonitorLandsAndMotionCrossesThePanes) {
    const PhysicalDisplay p = physical();
    createPanes({960, 1920, 960}, 1080, true);
    DisplayArranger::arrange(panes, p.id, *platform);

    const auto connection = connectTo(server().displayName());
    x11::Connection& c = *connection;
    // Where the server has the pointer, as another client sees it.
    const auto serverPointer = [&c] {
        auto reply = c.reply(xcb_query_pointer_reply, xcb_query_pointer(c, c.root()));
        return reply ? Point{double((*reply)->root_x), double((*reply)->root_y)} : Point{-1, -1};
    };
    const Point onTheMonitor{2000, 2000};
    platform->pointer().movePointer(onTheMonitor);
    EXPECT_EQ(platform->pointer().position(), onTheMonitor);
    EXPECT_TRUE(waitUntil([&] { return serverPointer() == onTheMonitor; }));
    // Relative motion from the first pane into the second.
    platform->pointer().movePointer({950, 500});
    ASSERT_TRUE(waitUntil([&] { return serverPointer() == Point{950, 500}; }));
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, 20, 0, 0);
    c.sync();
    EXPECT_TRUE(waitUntil([&] { return platform->pointer().position() == Point{970, 500}; }));
    // The monitor's viewport did not pan along.
    const RandrState s = observe(server().displayName());
    EXPECT_EQ(s.crtc(s.output(p.id)->crtc)->viewport, Rect(0, 1080, 5120, 1440));
}

TEST_F(DisplayServicesTest, ArrangingAgainPlacesTheNewRow) {
    const PhysicalDisplay p = physical();
    createPanes({1280, 2560, 1280}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    // Re-applied as two panes of 1920 x 1080 at double resolution, as a changed layout does.
    panes.pop_back();
    for (std::size_t i = 0; i < panes.size(); ++i) {
        // The pane covers 2560 physical pixels and shows 1920 points on them, the same ratio as
        // 1080 to 1440.
        PaneSpec spec{static_cast<std::int64_t>(i), 2560, 1920, 1080, true};
        ASSERT_TRUE(panes[i]->apply(spec, 60));
    }
    DisplayArranger::arrange(panes, p.id, *platform);
    EXPECT_TRUE(console->lines.empty()) << (console->lines.empty() ? "" : console->lines[0]);
    const RandrState s = observe(server().displayName());
    // The third pane is gone and its monitor must be too; the two that stay keep their names.
    EXPECT_EQ(paneMonitorNames(s), (std::vector<std::string>{"Pane 1", "Pane 2"}));
    const RandrMonitor* second = s.monitor("Pane 2");
    ASSERT_NE(second, nullptr);
    // The second pane starts where the first one now ends, at 1920, and no longer at the 1280 of
    // the former layout.
    EXPECT_EQ(Rect(second->x, second->y, second->width, second->height), Rect(1920, 0, 1920, 1080));
    EXPECT_TRUE(second->primary);
    EXPECT_EQ(s.screenWidth, 5120);
    EXPECT_EQ(s.screenHeight, 1080 + 1440);
    EXPECT_EQ(display().bounds(p.id), Rect(0, 1080, 5120, 1440));
    // This point lies in the second pane, which reaches from 1920 to 3840; the pointer has to
    // follow the new row.
    platform->pointer().movePointer({3000, 500});
    EXPECT_EQ(platform->pointer().position(), (Point{3000, 500}));
    panes.clear();
    expectPristine(server());
}

TEST_F(DisplayServicesTest, AForeignChangeIsNotifiedAndLeavesNoStrayMonitors) {
    const PhysicalDisplay p = physical();
    createPanes({2560, 2560}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    int notified = 0;
    desktop->screenChanges().addObserver([&] { ++notified; });
    // Another client (the xrandr tool) switches the monitor to another mode.
    const std::string command = "DISPLAY=" + server().displayName() + " xrandr --output " +
                                server().physicalOutput() + " --mode " + kMode3440x1440 + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return notified >= 1; }));
    runEventsFor(200);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(display().bounds(p.id).width(), 3440);
    EXPECT_EQ(display().currentMode(p.id)->pixelWidth, 3440);
    panes.clear();
    expectPristine(server());
}

TEST_F(DisplayServicesTest, ReleasingTheLastPaneRestoresTheConfiguration) {
    const PhysicalDisplay p = physical();
    createPanes({1280, 2560, 1280}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    // The recovery file lies on disk as long as the split lasts, for a later start to use if this
    // process ends without restoring.
    ASSERT_TRUE(std::filesystem::exists(display().recoveryPath()));
    panes.pop_back();
    // One pane fewer: its monitor goes once the current work is done.
    desktop->dispatchEvents();
    EXPECT_EQ(paneMonitorNames(observe(server().displayName())),
              (std::vector<std::string>{"Pane 1", "Pane 2"}));
    panes.clear();
    expectPristine(server());
    // With the desktop restored, a file left behind would make a later start restore again.
    EXPECT_FALSE(std::filesystem::exists(display().recoveryPath()));
    EXPECT_EQ(display().bounds(p.id), Rect(0, 0, 5120, 1440));
}

// A step the server refuses is named with the server's error, whether the steps go one
// by one or at once, and the description of the result is not written.
TEST_F(DisplayServicesTest, ARefusedStepIsNamedWithTheServersError) {
    for (const auto sending : {x11::LayoutSteps::OneByOne, x11::LayoutSteps::AtOnce}) {
        const auto connection = connectTo(server().displayName());
        x11::Connection& c = *connection;
        const auto now = x11::readRandr(c);
        ASSERT_TRUE(now);
        const auto lit =
            std::find_if(now->crtcs.begin(), now->crtcs.end(), [](const auto& crtc) { return crtc.mode; });
        ASSERT_NE(lit, now->crtcs.end());
        x11::LayoutPlan plan;
        x11::LayoutTarget& target = plan.layout;
        target.screenWidth = now->screenWidth;
        target.screenHeight = now->screenHeight;
        target.screenMmWidth = now->screenMmWidth;
        target.screenMmHeight = now->screenMmHeight;
        // A mode the server does not have.
        target.crtcs.push_back({lit->id, 0, 0, 0x7fff, lit->rotation, lit->outputs, x11::Panning{}});
        target.monitors.push_back({"Pane 1", false, 0, 0, 640, 480, 100, 75, {}});
        plan.afterwards.push_back({x11::kPanesProperty, x11::RootProperty::Kind::Cardinals, {}, {{7, {}}}});
        Status sent;
        {
            x11::ServerGrab grab(c);
            sent = x11::executePlan(c, *now, plan, sending);
        }
        ASSERT_FALSE(sent);
        char crtc[16];
        std::snprintf(crtc, sizeof crtc, "0x%x", lit->id);
        // RRSetCrtcConfig is request 21 of RandR.
        EXPECT_EQ(sent.error().text,
                  std::string("setting CRTC ") + crtc +
                      " to mode 0x7fff at +0+0 failed: BadMode from RandR request 21 (resource "
                      "0x7fff)");
        EXPECT_EQ(sent.error().kind, Error::Kind::Failed);
        // One by one, the monitor after the refused step is never sent.
        if (sending == x11::LayoutSteps::OneByOne) {
            EXPECT_TRUE(paneMonitorNames(observe(server().displayName())).empty());
        }
        EXPECT_TRUE(c.property32(c.root(), c.atoms().vistrelPanes, XCB_ATOM_CARDINAL).empty());
        server().reset();
    }
}

// Another client's monitor may carry a name in any encoding; saving it for the restore
// must neither fail the arrangement nor lose the monitor.
TEST_F(DisplayServicesTest, AForeignMonitorNamedInLatin1SurvivesASplit) {
    const std::string name = "Caf\xe9";
    {
        const auto connection = connectTo(server().displayName());
        x11::Connection& c = *connection;
        x11::LayoutPlan plan;
        x11::LayoutTarget& target = plan.layout;
        const auto now = x11::readRandr(c);
        ASSERT_TRUE(now);
        target.screenWidth = now->screenWidth;
        target.screenHeight = now->screenHeight;
        target.screenMmWidth = now->screenMmWidth;
        target.screenMmHeight = now->screenMmHeight;
        target.monitors.push_back({name, false, 0, 0, 640, 480, 100, 75, {}});
        const Status sent = x11::executePlan(c, *now, plan);
        ASSERT_TRUE(sent) << sent.error().text;
    }
    const PhysicalDisplay p = physical();
    createPanes({2560, 2560}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    EXPECT_EQ(paneMonitorNames(observe(server().displayName())),
              (std::vector<std::string>{"Pane 1", "Pane 2"}));
    panes.clear();
    const RandrState s = observe(server().displayName());
    EXPECT_TRUE(paneMonitorNames(s).empty());
    EXPECT_TRUE(s.monitor(name));
}

// A restore that cannot reach the server (the connection broke and no new one could be
// made) leaves the recovery file, so the next start can still put the desktop back.
TEST_F(DisplayServicesTest, ARestoreThatCannotReachTheServerKeepsTheRecoveryFile) {
    const PhysicalDisplay p = physical();
    createPanes({2560, 2560}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    ASSERT_TRUE(std::filesystem::exists(display().recoveryPath()));
    // A connection the server has closed.
    const auto broken = connectTo(server().displayName());
    // The window gives the other client something to name: killing the owner of a resource closes
    // that owner's connection.
    const xcb_window_t window = broken->generateId();
    xcb_create_window(*broken, XCB_COPY_FROM_PARENT, window, broken->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    broken->sync();
    {
        const auto killer = connectTo(server().displayName());
        xcb_kill_client(*killer, window);
        killer->sync();
    }
    // A connection learns that it was closed when it is next used; this makes ok() turn false
    // before the restore is tried.
    broken->sync();
    ASSERT_FALSE(broken->ok());
    // The broken connection is passed in for the restore, which therefore fails, while the
    // services' own connection stays usable for the release of the panes below.
    display().restore(broken.get());
    EXPECT_TRUE(std::filesystem::exists(display().recoveryPath()));
    panes.clear();
    // The ordinary release still works after the failed attempt, and removes the file once the
    // desktop is back.
    expectPristine(server());
    EXPECT_FALSE(std::filesystem::exists(display().recoveryPath()));
}

TEST_F(DisplayServicesTest, ClosingTheDesktopRestoresWhilePanesLive) {
    const PhysicalDisplay p = physical();
    createPanes({2560, 2560}, 1440, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    // Destroys the services with two panes still alive. From here on display() and platform must
    // not be used, which is why the check goes through the server.
    platform.reset();
    expectPristine(server());
    panes.clear();  // the panes outlive their services harmlessly
}

TEST_F(DisplayServicesTest, RefusedConfigurationChangesNothing) {
    const PhysicalDisplay p = physical();
    createPanes({2560, 2560}, 1440, true);
    // Beyond the largest screen.
    const auto result =
        display().arrange({{{panes[0]->displayId(), std::nullopt, 0, 0}, {p.id, std::nullopt, 0, 40000}}});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().kind, Error::Kind::Unavailable);
    EXPECT_EQ(result.error().text.rfind("the panes need a larger screen than the X server allows", 0), 0u)
        << result.error().text;
    const RandrState s = observe(server().displayName());
    EXPECT_EQ(s.screenHeight, 1440);
    EXPECT_TRUE(paneMonitorNames(s).empty());
}

TEST_F(DisplayServicesTest, ScreensAreTheShownDisplaysFrames) {
    const PhysicalDisplay p = physical();
    createPanes({960, 1920, 960}, 1080, true);
    DisplayArranger::arrange(panes, p.id, *platform);
    const auto screens = display().screens();
    // Gives nothing for a display that is not among the screens, and an empty optional does not
    // equal a Rect, so a missing screen fails the comparison instead of stopping the test.
    const auto frameOf = [&](DisplayId id) -> std::optional<Rect> {
        for (const Screen& s : screens) {
            if (s.displayId == id) return s.frame;
        }
        return std::nullopt;
    };
    EXPECT_EQ(frameOf(panes[0]->displayId()), Rect(0, 0, 960, 1080));
    // Frames are in points: the third pane starts at 960 + 1920 = 2880 and is 960 wide, though its
    // mode has twice as many pixels.
    EXPECT_EQ(frameOf(panes[2]->displayId()), Rect(2880, 0, 960, 1080));
    EXPECT_EQ(frameOf(p.id), Rect(0, 1080, 5120, 1440));
}

TEST_F(DisplayServicesTest, NotifiesOncePerScreenChange) {
    int notified = 0;
    desktop->screenChanges().addObserver([&] { ++notified; });
    const auto otherConnection = connectTo(server().displayName());
    x11::Connection& other = *otherConnection;
    x11::randrUsable(other);
    xcb_randr_set_screen_size(other, other.root(), 5200, 1440, 1376, 381);
    other.sync();
    ASSERT_TRUE(waitUntil([&] { return notified >= 1; }));
    runEventsFor(200);
    EXPECT_EQ(notified, 1);
    // The cached bounds follow a foreign change.
    xcb_randr_set_screen_size(other, other.root(), 5120, 1440, 1355, 381);
    other.sync();
    ASSERT_TRUE(waitUntil([&] { return notified >= 2; }));
    runEventsFor(200);
    EXPECT_EQ(notified, 2);
}

// The frame clock's thread reads the pointer and the bounds every refresh while the
// main thread changes the configuration.
using ThreadedDisplayServicesTest = X11Test;

TEST_F(ThreadedDisplayServicesTest, PointerAndBoundsServeAnotherThreadWhileArranging) {
    const PhysicalDisplay p = physical();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread frameThread([&] {
        // The ids stay the same through all rounds, so the lookups also happen at moments when a
        // split is being built or taken down. Whatever the moment, the width must not be negative.
        const std::vector<DisplayId> ids{p.id, 0x50505000, 0x50505001, 0x50505002};
        while (!done) {
            for (DisplayId id : ids) {
                const Rect r = display().bounds(id);
                EXPECT_GE(r.width(), 0);
            }
            // Moves the pointer to where it already is: this exercises reading and writing from
            // the second thread without aiming anywhere new. The position may be unavailable, in
            // which case the move is skipped.
            if (const auto at = platform->pointer().position()) platform->pointer().movePointer(*at);
            ++reads;
        }
    });
    // Each round builds a split and restores the desktop again, so the reader meets changes in
    // both directions several times.
    for (int round = 0; round < 3; ++round) {
        createPanes({1280, 2560, 1280}, 1440, true);
        DisplayArranger::arrange(panes, p.id, *platform);
        runEventsFor(20);
        panes.clear();
    }
    done = true;
    // The thread uses locals of this test by reference and also the services, so it has to end
    // before either goes away and before the final state is checked.
    frameThread.join();
    // Shows that the thread got through at least one pass; without one, the test would have proved
    // nothing about sharing.
    EXPECT_GT(reads.load(), 0);
    expectPristine(server());
}

}  // namespace
}  // namespace vistrel::testing
