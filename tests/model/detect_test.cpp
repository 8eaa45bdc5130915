// Detection of the monitor to split, over monitors plugged into the simulated desktop.
#include <gtest/gtest.h>

#include <limits>

#include "model/physical_display.h"
#include "platform/sim/sim_display_services.h"
#include "platform/sim/sim_main_loop.h"

namespace vistrel {
namespace {

// Each test plugs simulated monitors into a desktop and compares what PhysicalDisplay::detect
// makes of them. The loop is declared first because the display services are built on it and must
// be destroyed before it.
class Detect : public ::testing::Test {
protected:
    SimMainLoop loop;
    SimDisplayServices display{loop};

    // `current` is an index that may point past `modes`: with one listed mode, index 1 falls on
    // the first entry of unlistedModes, which is how a current mode missing from the list is set
    // up.
    static SimMonitor monitor(std::vector<DisplayMode> modes, std::size_t current = 0) {
        SimMonitor m;
        m.modes = std::move(modes);
        m.currentMode = current;
        return m;
    }
    // w and h are pixels, pw and ph points. Left at 0, the points equal the pixels, as the
    // expected bounds below show; 3840, 2160 with 1920, 1080 is a double-resolution mode.
    static DisplayMode mode(std::int64_t w, std::int64_t h, double rate = 60, std::int64_t pw = 0,
                            std::int64_t ph = 0) {
        return SimMonitor::mode(w, h, rate, pw, ph);
    }
    std::optional<PhysicalDisplay> detect() { return PhysicalDisplay::detect(display); }
};

TEST_F(Detect, NothingAttachedOrOnlyOwnVirtualDisplays) {
    EXPECT_FALSE(detect());
    SimMonitor own = monitor({mode(2560, 1440)});
    own.paneDisplay = true;  // another run's, left behind
    display.addMonitor(own);
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Pane 1";
    descriptor.maxPixelsWide = 5120;
    descriptor.maxPixelsHigh = 2880;
    const auto pane = display.createVirtualDisplay(descriptor);
    ASSERT_TRUE(pane);
    ASSERT_TRUE(pane->applySettings({2560, 1440, 60, false}));
    EXPECT_FALSE(detect());
}

TEST_F(Detect, WidestMonitorWinsAndIsDescribedInFull) {
    SimMonitor laptop = monitor({mode(3024, 1964, 120, 1512, 982)});
    laptop.sizeMM = {302, 196};
    display.addMonitor(laptop);
    // At the current size of 5120x1440 the rates are 60 and 144. The 120 belongs to 3840x1080 and
    // is left out of the expected list.
    SimMonitor external = monitor({mode(5120, 1440, 60), mode(5120, 1440, 144), mode(3840, 1080, 120)});
    external.sizeMM = {1190, 335};
    external.origin = {1512, -200};
    const DisplayId id = display.addMonitor(external);

    const auto found = detect();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (PhysicalDisplay{
                          id, 5120, 1440, Rect(1512, -200, 5120, 1440), Size{1190, 335}, 144.0, {60, 144}}));
}

TEST_F(Detect, EqualWidthsGoToTheEarlierOnline) {
    const DisplayId first = display.addMonitor(monitor({mode(3840, 2160)}));
    display.addMonitor(monitor({mode(3840, 1600)}));
    EXPECT_EQ(detect()->id, first);
}

// The three displays that must lose are all wider than the 2560 of the expected one, so each would
// win if it were not passed over. The last is unplugged again before detection.
TEST_F(Detect, MirrorsAndDisplaysWithoutAModeAreSkipped) {
    const DisplayId main = display.addMonitor(monitor({mode(2560, 1440)}));
    SimMonitor mirror = monitor({mode(5120, 1440)});
    mirror.mirrors = main;
    display.addMonitor(mirror);
    SimMonitor modeless = monitor({mode(6016, 3384)});
    modeless.currentMode = std::nullopt;
    display.addMonitor(modeless);
    const DisplayId unplugged = display.addMonitor(monitor({mode(7680, 2160)}));
    display.removeDisplay(unplugged);
    EXPECT_EQ(detect()->id, main);
}

// pixelWidth and pixelHeight are the expected size in pixels, bounds the expected place in points;
// the two differ when the current mode is scaled.
struct ModeCase {
    const char* name;
    std::vector<DisplayMode> modes;
    std::size_t current;
    std::int64_t pixelWidth, pixelHeight;
    double maxRefresh;
    Rect bounds;
};

// The rows agree with one rule: the mode with the largest area gives the pixel size, but only when
// it is wider than the current one. So 2560x1440 gives way to 5120x2880, while 3840x1600 stays
// although 3840x2160 is larger. In the row of equal areas, 4000 x 1000 and 2000 x 2000 both make
// 4,000,000, and the first is taken.
TEST_F(Detect, PixelSizeAndRefreshFromTheModes) {
    const ModeCase cases[] = {
        {"scaled current mode: the largest mode's size",
         {mode(2560, 1440, 60), mode(5120, 2880, 60)},
         0,
         5120,
         2880,
         60,
         Rect(0, 0, 2560, 1440)},
        {"double-resolution current mode keeps its points",
         {mode(3840, 2160, 60, 1920, 1080), mode(1920, 1080, 60)},
         0,
         3840,
         2160,
         60,
         Rect(0, 0, 1920, 1080)},
        {"equal width: the current mode's height",
         {mode(3840, 1600, 60), mode(3840, 2160, 60)},
         0,
         3840,
         1600,
         60,
         Rect(0, 0, 3840, 1600)},
        {"equal areas: the first listed wins",
         {mode(1000, 500), mode(4000, 1000), mode(2000, 2000)},
         0,
         4000,
         1000,
         60,
         Rect(0, 0, 1000, 500)},
        {"all rates 0 give 60",
         {mode(2560, 1440, 0), mode(1920, 1080, 0)},
         0,
         2560,
         1440,
         60,
         Rect(0, 0, 2560, 1440)},
        {"fastest of all modes",
         {mode(2560, 1440, 59.94), mode(1280, 720, 240), mode(1920, 1080, 165)},
         0,
         2560,
         1440,
         240,
         Rect(0, 0, 2560, 1440)},
    };
    for (const auto& c : cases) {
        // A fresh desktop for each row, since a monitor left from an earlier one could win the
        // detection.
        SimMainLoop caseLoop;
        SimDisplayServices services(caseLoop);
        services.addMonitor(monitor(c.modes, c.current));
        const auto found = PhysicalDisplay::detect(services);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->pixelWidth, c.pixelWidth) << c.name;
        EXPECT_EQ(found->pixelHeight, c.pixelHeight) << c.name;
        EXPECT_EQ(found->maxRefresh, c.maxRefresh) << c.name;
        EXPECT_EQ(found->pointBounds, c.bounds) << c.name;
    }
}

// The rates offered are those of the current size only: the monitor cannot show the
// panes at another size's rate.
TEST_F(Detect, RefreshRatesAreThoseOfTheCurrentSize) {
    // In the first row the current mode is the second listed, yet the result starts at the slowest
    // rate. Of 59.94, 59.95 and 60.2 only 60.2 remains. A NaN has no place in an ordering, so it
    // must not reach the sorted list. With no known rate the list is empty, although maxRefresh
    // then falls back to 60.
    const struct {
        const char* name;
        std::vector<DisplayMode> modes;
        std::size_t current;
        std::vector<double> rates;
    } cases[] = {
        {"three rates at the current size, slowest first",
         {mode(5120, 1440, 144), mode(5120, 1440, 60), mode(5120, 1440, 120), mode(3840, 1080, 240)},
         1,
         {60, 120, 144}},
        {"a faster rate of another size is not offered",
         {mode(2560, 1440, 59.95), mode(1920, 1080, 165)},
         0,
         {59.95}},
        {"near rates are one, the faster kept",
         {mode(2560, 1440, 59.94), mode(2560, 1440, 59.95), mode(2560, 1440, 60.2), mode(2560, 1440, 119.88)},
         0,
         {60.2, 119.88}},
        {"rates of 0 or not a number are left out",
         {mode(2560, 1440, 0), mode(2560, 1440, std::numeric_limits<double>::quiet_NaN()),
          mode(2560, 1440, 75)},
         0,
         {75}},
        {"no known rate at all", {mode(2560, 1440, 0)}, 0, {}},
    };
    for (const auto& c : cases) {
        SimMainLoop caseLoop;
        SimDisplayServices services(caseLoop);
        services.addMonitor(monitor(c.modes, c.current));
        const auto found = PhysicalDisplay::detect(services);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->refreshRates, c.rates) << c.name;
    }
}

TEST_F(Detect, AChosenRateFindsTheNearestOfferedWithinHalfAHertz) {
    PhysicalDisplay p;
    p.refreshRates = {59.95, 60.3, 120, 144};
    // 60 is 0.05 from 59.95 and 0.3 from 60.3, so index 0; 60.2 is 0.25 and 0.1 away, so index 1.
    // 119.6 is 0.4 short of 120 and still matches, while 143.4 misses 144 by 0.6.
    const struct {
        double chosen;
        std::optional<std::size_t> index;
    } cases[] = {{60, 0},          {60.2, 1}, {119.6, 2}, {143.4, std::nullopt}, {100, std::nullopt},
                 {0, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(p.refreshRateIndex(c.chosen), c.index) << c.chosen;
}

// The current size is 2560x1440, which no listed mode has, so the rates hold the current mode's
// own 144 and not the listed 75.
TEST_F(Detect, CurrentModeMissingFromTheListStillOffersItsRate) {
    SimMonitor m = monitor({mode(1920, 1080, 75)}, 1);
    m.unlistedModes = {mode(2560, 1440, 144)};
    display.addMonitor(m);
    EXPECT_EQ(detect()->refreshRates, std::vector<double>{144});
}

TEST_F(Detect, UnlistedModesAreNotConsidered) {
    SimMonitor m = monitor({mode(2560, 1440, 60)});
    m.unlistedModes = {mode(5120, 2880, 120, 2560, 1440)};
    display.addMonitor(m);
    const auto found = detect();
    EXPECT_EQ(found->pixelWidth, 2560);
    EXPECT_EQ(found->maxRefresh, 60);
}

TEST_F(Detect, CurrentModeWiderThanEveryListedMode) {
    // The current mode is one the mode list leaves out.
    SimMonitor m = monitor({mode(1920, 1080, 75)}, 1);
    m.unlistedModes = {mode(2560, 1440, 144)};
    display.addMonitor(m);
    const auto found = detect();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pixelWidth, 2560);
    EXPECT_EQ(found->pixelHeight, 1440);
    // Differs from refreshRates, which for these same modes gives the current mode's 144.
    EXPECT_EQ(found->maxRefresh, 75) << "the rate comes from the listed modes";
}

TEST_F(Detect, UnreadableModeListFallsBackToTheCurrentMode) {
    const DisplayId id = display.addMonitor(monitor({mode(3440, 1440, 100), mode(5120, 2160, 144)}));
    display.setModesUnreadable(id, true);
    const auto found = detect();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pixelWidth, 3440);
    EXPECT_EQ(found->pixelHeight, 1440);
    EXPECT_EQ(found->maxRefresh, 100);
}

// A width below zero gives an empty size, and the height of 100 goes to 0 with it; the monitor is
// still found.
TEST_F(Detect, NegativeCurrentWidthWithoutModesIsDefined) {
    const DisplayId id = display.addMonitor(monitor({mode(-5, 100)}));
    display.setModesUnreadable(id, true);
    const auto found = detect();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pixelWidth, 0);
    EXPECT_EQ(found->pixelHeight, 0);
}

// The first result is held across the mode change and must keep the old bounds; only a new
// detection sees the change.
TEST_F(Detect, IsASnapshot) {
    const DisplayId id = display.addMonitor(monitor({mode(2560, 1440), mode(1920, 1080)}));
    const auto before = detect();
    display.setCurrentModeIndex(id, 1);
    EXPECT_EQ(before->pointBounds, Rect(0, 0, 2560, 1440));
    EXPECT_EQ(detect()->pointBounds, Rect(0, 0, 1920, 1080));
}

}  // namespace
}  // namespace vistrel
