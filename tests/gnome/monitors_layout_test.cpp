/*
 * Checks the layout rules, the JSON text of a layout, the questions asked of a display state and
 * the test for a usable mutter, all on values built by hand, with no session running. Most tests
 * walk a table of cases and compare the exact fault text or look for a part of it, so rewording a
 * message breaks them. Two helpers supply the shared data: one layout for the text and comparison
 * tests, one display state for the tests of fit. Each test works on its own copies, so their order
 * does not matter.
 */
#include "platform/gnome/monitors_layout.h"

#include <gtest/gtest.h>

#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_services.h"
#include "qt_printers.h"

namespace vistrel::gnome {
namespace {

struct FaultCase {
    const char* name;
    QList<PlacedMonitor> monitors;
    const char* fault;  // empty: accepted
};

TEST(LayoutRules, AreMuttersOwn) {
    // Some cases sit one pixel from the limit. A monitor 2560 wide covers x 0 to 2559, so one
    // placed at (2559, 1440) shares a single column with it and is accepted, while one at (2560,
    // 1440) meets it only at the corner and is refused. In "overlap" the first two are neighbours,
    // so the fault comes from the third, which starts at x 2000 inside the first. In "offset" the
    // two do touch, but the smallest x is 1 instead of 0.
    const FaultCase cases[] = {
        {"one monitor", {{QRect(0, 0, 5120, 1440), true}}, ""},
        {"below the pane row",
         {{QRect(0, 0, 2560, 1440), true},
          {QRect(2560, 0, 2560, 1440), false},
          {QRect(0, 1440, 5120, 1440), false}},
         ""},
        {"a one-pixel shared edge",
         {{QRect(0, 0, 2560, 1440), true}, {QRect(2559, 1440, 100, 100), false}},
         ""},
        {"side by side", {{QRect(0, 0, 2560, 1440), true}, {QRect(2560, 0, 1920, 1080), false}}, ""},
        {"a gap",
         {{QRect(0, 0, 2560, 1440), true}, {QRect(2561, 0, 2560, 1440), false}},
         "Logical monitors not adjacent"},
        {"corners touching",
         {{QRect(0, 0, 2560, 1440), true}, {QRect(2560, 1440, 2560, 1440), false}},
         "Logical monitors not adjacent"},
        {"overlap",
         {{QRect(0, 0, 2560, 1440), true},
          {QRect(2560, 0, 2560, 1440), false},
          {QRect(2000, 0, 2560, 1440), false}},
         "Logical monitors overlap"},
        // Mutter checks the monitors in order: overlap with those before, then a neighbour.
        {"overlap, the first without a neighbour",
         {{QRect(0, 0, 2560, 1440), true}, {QRect(2559, 0, 2560, 1440), false}},
         "Logical monitors not adjacent"},
        {"offset",
         {{QRect(1, 0, 2560, 1440), true}, {QRect(2561, 0, 2560, 1440), false}},
         "Logical monitors positions are offset"},
        {"no primary",
         {{QRect(0, 0, 2560, 1440), false}, {QRect(2560, 0, 2560, 1440), false}},
         "Config is missing primary logical"},
        {"two primaries",
         {{QRect(0, 0, 2560, 1440), true}, {QRect(2560, 0, 2560, 1440), true}},
         "Config contains multiple primary logical monitors"},
        {"none", {}, "Monitors config incomplete"},
    };
    for (const auto& c : cases) {
        // A null QString equals an empty one, so an accepted layout may return either.
        EXPECT_EQ(layoutFault(c.monitors), QString::fromLatin1(c.fault)) << c.name;
    }
}

TEST(LayoutRules, SizesFollowScaleTransformAndLayoutMode) {
    EXPECT_EQ(layoutSize(2560, 1440, 2, 0, false), QSize(2560, 1440));  // physical mode ignores the scale
    EXPECT_EQ(layoutSize(2560, 1440, 2, 0, true), QSize(1280, 720));
    // 2560 / 1.5 is 1706.67, which becomes 1707; 1440 / 1.5 is exactly 960.
    EXPECT_EQ(layoutSize(2560, 1440, 1.5, 0, true), QSize(1707, 960));  // rounded as mutter rounds
    // A quarter turn swaps width and height, while the half turn in the next line keeps them even
    // when flipped.
    EXPECT_EQ(layoutSize(2560, 1440, 1, 1, true), QSize(1440, 2560));   // 90°
    EXPECT_EQ(layoutSize(2560, 1440, 1, 6, true), QSize(2560, 1440));   // 180° flipped
}

TEST(LayoutRules, PaneRowAboveThePhysicalMonitorKeepsTheRules) {
    struct Case {
        QList<QSize> panes;
        QSize physical;
    };
    // The widths 1707, 1706 and 1707 add up to 5120, a split into thirds that does not divide
    // evenly. With panes of unequal height, a physical monitor at x 0 just under the 720 high pane
    // would run into the 1440 high one.
    const Case cases[] = {
        {{{2560, 1440}, {2560, 1440}}, {5120, 1440}},
        {{{1707, 1440}, {1706, 1440}, {1707, 1440}}, {5120, 1440}},
        {{{1280, 720}, {2560, 1440}}, {5120, 1440}},  // the physical monitor under the taller pane
        {{{3440, 1440}}, {5120, 1440}},
    };
    for (const auto& c : cases) {
        const QList<QRect> places = paneRowAbove(c.panes, c.physical);
        // Must stop the test on a mismatch, because the loop and last() below rely on one place
        // for each pane plus the physical monitor's.
        ASSERT_EQ(places.size(), c.panes.size() + 1);
        QList<PlacedMonitor> placed;
        for (qsizetype i = 0; i < places.size(); ++i) {
            // The physical monitor goes in as well, never as primary, so that the rules are
            // checked on the whole arrangement.
            placed.append({places[i], i == 0});
            if (i < c.panes.size()) {
                EXPECT_EQ(places[i].size(), c.panes[i]);
                EXPECT_EQ(places[i].y(), 0);
            }
        }
        EXPECT_EQ(places.last().size(), c.physical);
        EXPECT_EQ(layoutFault(placed), QString()) << places.last().x() << "," << places.last().y();
    }
}

// Scale 2, transform 1 and a layout mode differ from the plain values, so that a field lost on the
// way through the text shows up in a comparison.
MonitorsLayout sampleLayout() {
    MonitorsLayout layout;
    layout.logicalMonitors = {{0, 0, 1, 0, true, {{"Meta-1", "2560x1440@60.000"}}},
                              {2560, 0, 1, 0, false, {{"Meta-2", "2560x1440@60.000"}}},
                              {0, 1440, 2, 1, false, {{"DP-1", "5120x1440@59.977"}}}};
    layout.layoutMode = 2;
    return layout;
}

TEST(LayoutText, RoundTripsExactly) {
    const MonitorsLayout layout = sampleLayout();
    const auto back = layoutFromJson(layoutToJson(layout));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, layout);
    MonitorsLayout withoutMode = layout;
    // An unset mode has to come back unset, not as some number.
    withoutMode.layoutMode.reset();
    EXPECT_EQ(*layoutFromJson(layoutToJson(withoutMode)), withoutMode);
}

TEST(LayoutRules, SamePlacesWhateverTheOrder) {
    const MonitorsLayout layout = sampleLayout();
    MonitorsLayout reordered = layout;
    std::swap(reordered.logicalMonitors[0], reordered.logicalMonitors[2]);
    // One side without a layout mode still counts as the same; only two modes that are both set
    // and differ, as 2 and 1 at the end, make a difference.
    reordered.layoutMode.reset();
    EXPECT_TRUE(samePlaces(layout, reordered));
    MonitorsLayout moved = reordered;
    // Index 1 is still Meta-2, as the swap exchanged only the outer two; its x goes from 2560 to
    // 2561.
    moved.logicalMonitors[1].x += 1;
    EXPECT_FALSE(samePlaces(layout, moved));
    MonitorsLayout fewer = layout;
    fewer.logicalMonitors.removeLast();
    // Asked both ways round, since looking up the monitors of only one side would miss an extra
    // one on the other.
    EXPECT_FALSE(samePlaces(layout, fewer));
    EXPECT_FALSE(samePlaces(fewer, layout));
    MonitorsLayout otherMode = layout;
    otherMode.layoutMode = 1;
    EXPECT_FALSE(samePlaces(layout, otherMode));
}

TEST(LayoutText, RefusesWhatIsNoLayout) {
    // After broken or wrongly shaped JSON come texts that parse but break one rule each: no
    // logical monitors, one without monitors, scale 0, transform 9 and an x given as a string.
    const char* texts[] = {
        "",
        "{",
        "[]",
        R"({"logicalMonitors": []})",
        R"({"logicalMonitors": [{"x": 0, "y": 0, "scale": 1, "transform": 0, "primary": true, "monitors": []}]})",
        R"({"logicalMonitors": [{"x": 0, "y": 0, "scale": 0, "transform": 0, "primary": true,
            "monitors": [{"connector": "DP-1", "mode": "m"}]}]})",
        R"({"logicalMonitors": [{"x": 0, "y": 0, "scale": 1, "transform": 9, "primary": true,
            "monitors": [{"connector": "DP-1", "mode": "m"}]}]})",
        R"({"logicalMonitors": [{"x": "0", "y": 0, "scale": 1, "transform": 0, "primary": true,
            "monitors": [{"connector": "DP-1", "mode": "m"}]}]})",
    };
    for (const char* text : texts) {
        const auto parsed = layoutFromJson(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_FALSE(parsed.error().text.empty()) << text;
    }
}

// The pane covers y 0 to 1439 and DP-1 starts at 1440, so the layout is valid as it stands. DP-1's
// first mode allows scales 1 and 2, its second only 1, which the tests of fit depend on.
DisplayState sampleState() {
    DisplayState state;
    state.layoutMode = LayoutMode::Logical;
    Monitor dp{{"DP-1", "DEL", "U4924", "123"},
               {{"5120x1440@59.977", 5120, 1440, 59.977, 1, {1, 2}, true, true},
                {"3840x1080@60.000", 3840, 1080, 60, 1, {1}, false, false}},
               "Dell 49\"",
               false};
    Monitor pane{{"Meta-1", "MetaVendor", kVirtualMonitorProduct, "0x000001"},
                 {{"2560x1440@60.000", 2560, 1440, 60, 1, {1, 2}, true, true}},
                 "",
                 false};
    state.monitors = {dp, pane};
    state.logicalMonitors = {{0, 0, 1, 0, true, {pane.spec}}, {0, 1440, 2, 0, false, {dp.spec}}};
    return state;
}

TEST(DisplayStateTest, ItsLayoutPutsItBack) {
    const DisplayState state = sampleState();
    const MonitorsLayout layout = state.layout();
    ASSERT_EQ(layout.logicalMonitors.size(), 2);
    // The state's logical monitors name only the connected monitor, so the mode id has to come
    // from that monitor's current mode.
    EXPECT_EQ(layout.logicalMonitors[1],
              (LogicalMonitorConfig{0, 1440, 2, 0, false, {{"DP-1", "5120x1440@59.977"}}}));
    EXPECT_FALSE(layout.layoutMode);  // mutter lets it not change here
    // Scale 2 in logical mode halves 5120x1440 to 2560x720.
    EXPECT_EQ(state.geometryOf("DP-1"), QRect(0, 1440, 2560, 720));
    EXPECT_EQ(state.geometryOf("Meta-1"), QRect(0, 0, 2560, 1440));
    EXPECT_TRUE(state.monitors[1].isVirtual());
    EXPECT_FALSE(state.monitors[0].isVirtual());
    EXPECT_EQ(state.monitors[0].preferredMode()->id, "5120x1440@59.977");
}

TEST(DisplayStateTest, NamesWhyALayoutDoesNotFit) {
    const DisplayState state = sampleState();
    EXPECT_EQ(state.faultOf(state.layout()), QString());
    struct Case {
        const char* name;
        std::function<void(MonitorsLayout&)> change;
        const char* fault;
    };
    // Index 1 is DP-1 throughout. Scale 3 is in neither mode's list, and switching to 3840x1080
    // fails because the scale stays 2. At y 1441 one empty row separates it from the pane, whose
    // lower edge is at 1440.
    const Case cases[] = {
        {"a monitor gone", [](MonitorsLayout& l) { l.logicalMonitors[1].monitors[0].connector = "HDMI-1"; },
         "no monitor on HDMI-1"},
        {"a mode gone", [](MonitorsLayout& l) { l.logicalMonitors[1].monitors[0].modeId = "1x1@1"; },
         "DP-1 has no mode 1x1@1"},
        {"a scale the mode lacks", [](MonitorsLayout& l) { l.logicalMonitors[1].scale = 3; },
         "DP-1 at 5120x1440@59.977 has no scale 3"},
        {"a gap (the scale makes it narrower)", [](MonitorsLayout& l) { l.logicalMonitors[1].y = 1441; },
         "Logical monitors not adjacent"},
        {"the other mode",
         [](MonitorsLayout& l) { l.logicalMonitors[1].monitors[0].modeId = "3840x1080@60.000"; },
         "DP-1 at 3840x1080@60.000 has no scale 2"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that one change does not carry over into the next.
        MonitorsLayout layout = state.layout();
        c.change(layout);
        EXPECT_EQ(state.faultOf(layout), QString::fromLatin1(c.fault)) << c.name;
    }
}

TEST(MutterServicesRules, ASplitNeedsVirtualMonitorsPlacementAndThePointer) {
    struct Case {
        MutterServices services;
        bool canSplit;
        const char* named;  // in the text of what is missing
    };
    // Each refused case differs from the accepted one in the service it names. A ScreenCast
    // version of 0 is reported as absent, while 2 is present but too old for virtual monitors.
    const Case cases[] = {
        {{true, 4, 1, 3}, true, ""},
        {{false, 4, 1, 3}, false, "DisplayConfig"},
        {{true, 2, 1, 3}, false, "ScreenCast (version 2) makes no virtual monitors"},
        {{true, 0, 1, 3}, false, "ScreenCast is not on the session bus"},
        {{true, 4, 0, 0}, false, "RemoteDesktop is not on the session bus"},
        {{true, 4, 1, 1}, false, "cannot move the pointer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.services.canSplit(), c.canSplit) << c.named;
        // The text is empty exactly when a split is possible, so the two answers cannot disagree.
        EXPECT_EQ(c.services.missing().isEmpty(), c.canSplit) << c.named;
        EXPECT_TRUE(c.services.missing().contains(QString::fromLatin1(c.named))) << c.named;
    }
}

}  // namespace
}  // namespace vistrel::gnome
