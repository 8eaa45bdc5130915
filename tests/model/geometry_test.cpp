/*
 * Checks how a monitor's pixels are shared out among panes, how those shares become sizes in
 * points, and which layouts are refused. Small helpers build a monitor and a layout. The tests
 * then follow the calculation in order: pixelWidths splits the width, panes turns the split into
 * point sizes, and validateLayout reports the first thing that does not fit. Expected values are
 * exact, including the text of each refusal, so a change in rounding or wording shows up here.
 * Table rows carry a name that is printed when they fail.
 */
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "model/layout.h"
#include "model/physical_display.h"

namespace vistrel {
namespace {

// These two limits are where widths must stop when a fraction would carry them out of the 64-bit
// range.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The width in points equals the width in pixels, while the height in points is given separately.
// That lets a test set up a monitor already running at double resolution, such as 2160 pixels at
// 1080 points.
PhysicalDisplay monitor(std::int64_t pixelWidth, std::int64_t pixelHeight, double pointHeight) {
    PhysicalDisplay display;
    display.id = 1;
    display.pixelWidth = pixelWidth;
    display.pixelHeight = pixelHeight;
    display.pointBounds = Rect(0, 0, static_cast<double>(pixelWidth), pointHeight);
    return display;
}

// Leaving out the height gives 0, which makes the panes follow the monitor's own point height.
Layout withFractions(std::vector<double> fractions, std::int64_t looksLikeHeight = 0) {
    Layout layout;
    layout.fractions = std::move(fractions);
    layout.looksLikeHeight = looksLikeHeight;
    return layout;
}

struct WidthCase {
    const char* name;
    std::vector<double> fractions;
    std::int64_t total;
    std::vector<std::int64_t> expected;
};

// A share is divided by 16, rounded with halves away from zero, and multiplied back; the last pane
// gets what is left. For 0.3 of 3440, 1032 / 16 = 64.5 becomes 65, so the panes are 1040 and 2400.
// For thirds of 2560, 853.3 / 16 = 53.3 becomes 53, so two panes get 848 and the last 864. Since
// the last fraction is ignored, 123.0 does no harm and a single pane takes the full width.
TEST(PixelWidths, EveryPaneButTheLastIsTheNearestMultipleOf16) {
    const WidthCase cases[] = {
        {"default on 5120", {0.25, 0.5, 0.25}, 5120, {1280, 2560, 1280}},
        {"64.5 rounds away from zero", {0.3, 0.7}, 3440, {1040, 2400}},
        {"-64.5 rounds away from zero", {-0.3, 1.3}, 3440, {-1040, 4480}},
        {"fractions above 1 in total", {0.5, 0.5, 0.5}, 3840, {1920, 1920, 0}},
        {"last pane takes the rounding", {0.7441860465116279, 0.2558139534883721}, 3440, {2560, 880}},
        {"thirds", {1.0 / 3, 1.0 / 3, 1.0 / 3}, 2560, {848, 848, 864}},
        {"last fraction is not read", {0.5, 123.0}, 1000, {496, 504}},
        {"single fraction", {0.1}, 3440, {3440}},
        {"no fractions", {}, 3440, {}},
        {"zero total", {0.5, 0.5}, 0, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withFractions(c.fractions).pixelWidths(c.total), c.expected) << c.name;
    }
}

// Both the rounding and the subtraction for the last pane have to saturate. With -1e300 the first
// pane stops at the minimum, and 5120 minus that minimum stops at the maximum. With two infinite
// fractions the sum of the first two panes stops at the maximum too, which leaves 5120 -
// kInt64Max. A NaN fraction counts as 0 pixels, so the last pane gets the whole 5120.
TEST(PixelWidths, SaturatesInsteadOfOverflowing) {
    // Run under the undefined-behaviour sanitizer, these would abort on any overflow.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(withFractions({1e300, 0.5}).pixelWidths(5120),
              (std::vector<std::int64_t>{kInt64Max, 5120 - kInt64Max}));
    EXPECT_EQ(withFractions({-1e300, 0.5}).pixelWidths(5120),
              (std::vector<std::int64_t>{kInt64Min, kInt64Max}));
    EXPECT_EQ(withFractions({nan, 0.5}).pixelWidths(5120), (std::vector<std::int64_t>{0, 5120}));
    EXPECT_EQ(withFractions({inf, inf, 0}).pixelWidths(5120),
              (std::vector<std::int64_t>{kInt64Max, kInt64Max, 5120 - kInt64Max}));
    EXPECT_EQ(withFractions({1.0, 0}).pixelWidths(kInt64Min), (std::vector<std::int64_t>{kInt64Min, 0}));
}

// At 1080 points on 1440 pixels, a pane 1280 pixels wide is 1280 × 1080 / 1440 = 960 points wide.
// The double resolution flag is set because 1080 is below 1440.
TEST(Panes, WorkedExampleOnA5120By1440Monitor) {
    const PhysicalDisplay display = monitor(5120, 1440, 1440);
    EXPECT_EQ(Layout{}.panes(display), (std::vector<PaneSpec>{
                                           {0, 1280, 1280, 1440, false},
                                           {1, 2560, 2560, 1440, false},
                                           {2, 1280, 1280, 1440, false},
                                       }));
    EXPECT_EQ(withFractions({0.25, 0.5, 0.25}, 1080).panes(display), (std::vector<PaneSpec>{
                                                                         {0, 1280, 960, 1080, true},
                                                                         {1, 2560, 1920, 1080, true},
                                                                         {2, 1280, 960, 1080, true},
                                                                     }));
}

struct HeightCase {
    const char* name;
    std::int64_t looksLikeHeight;
    std::int64_t pixelHeight;
    double pointHeight;
    std::int64_t expectedPointHeight;
    bool expectedHiDPI;
};

// The flag is decided before the height is made even. A height of 1081 on 1081 pixels is not below
// the pixel height, so the flag stays false although the pane ends up 1080 points high. A point
// height of 1079.9 is cut to 1079 and then lowered to 1078.
TEST(Panes, PointHeightAndDoubleResolution) {
    const HeightCase cases[] = {
        {"0 follows the monitor's point height", 0, 2160, 1080, 1080, true},
        {"negative follows the monitor's point height", -5, 1440, 1440, 1440, false},
        {"point height is truncated, then made even", 0, 2160, 1079.9, 1078, true},
        {"odd height made even, hiDPI from the odd one", 1081, 1081, 1081, 1080, false},
        {"odd height below the pixel height", 1081, 1082, 1082, 1080, true},
        {"equal to the pixel height", 1440, 1440, 1440, 1440, false},
        {"one point less", 1439, 1440, 1440, 1438, true},
        {"above the pixel height", 2000, 1440, 1440, 2000, false},
    };
    for (const auto& c : cases) {
        const auto specs =
            withFractions({0.5, 0.5}, c.looksLikeHeight).panes(monitor(2560, c.pixelHeight, c.pointHeight));
        // Stops the test before the loop, which would pass without checking a thing if the list
        // were empty.
        ASSERT_EQ(specs.size(), 2u) << c.name;
        for (const PaneSpec& spec : specs) {
            EXPECT_EQ(spec.pointHeight, c.expectedPointHeight) << c.name;
            EXPECT_EQ(spec.hiDPI, c.expectedHiDPI) << c.name;
        }
    }
}

TEST(Panes, PointWidthsAreEvenAndKeepTheShareProportions) {
    // 1040 × 1081 / 1440 = 780.72 → 781 → 780; 2400 × 1081 / 1440 = 1801.67 → 1802.
    const auto odd = withFractions({0.3, 0.7}, 1081).panes(monitor(3440, 1440, 1440));
    EXPECT_EQ(odd[0].pointWidth, 780);
    EXPECT_EQ(odd[1].pointWidth, 1802);
    // A last pane of 1922 pixels at half height: 961 points, made even.
    const auto last = withFractions({960.0 / 2882, 0.5}, 720).panes(monitor(2882, 1440, 1440));
    EXPECT_EQ(last[0].physicalPixelWidth, 960);
    EXPECT_EQ(last[0].pointWidth, 480);
    EXPECT_EQ(last[1].physicalPixelWidth, 1922);
    EXPECT_EQ(last[1].pointWidth, 960);
}

// 3441 is not a multiple of 16, so the last pane has to absorb the difference: 592 + 2096 + 753 =
// 3441, where its own fraction of 0.22 would have given about 757.
TEST(Panes, WidthsAddUpToTheMonitorAndIndicesCountUp) {
    const PhysicalDisplay display = monitor(3441, 1440, 1440);
    const auto specs = withFractions({0.17, 0.61, 0.22}).panes(display);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i].index, static_cast<std::int64_t>(i));
        sum += specs[i].physicalPixelWidth;
    }
    EXPECT_EQ(sum, 3441);
}

TEST(Panes, DegenerateMonitorGivesDefinedValues) {
    // A monitor of no height: the quotient is infinite or not a number and saturates.
    const auto specs = Layout{}.panes(monitor(5120, 0, std::numeric_limits<double>::quiet_NaN()));
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].pointHeight, 0);
    EXPECT_FALSE(specs[0].hiDPI);
    EXPECT_EQ(specs[0].pointWidth, 0);  // 1280 × 0 / 0 is not a number
}

// No expected text means that the layout must be accepted.
struct ValidationCase {
    const char* name;
    Layout layout;
    PhysicalDisplay physical;
    std::optional<std::string> expected;
};

Layout rated(double rate) {
    Layout layout;
    layout.refreshRate = rate;
    return layout;
}

// Several rows sit right at a limit. A monitor 2147483648 pixels wide fails because twice that no
// longer fits in 32 bits, while 2147483647 passes. At 3000000000 points high, pane 1 still fits
// with 2666666666 points, so pane 2 is named: 2560 × 3000000000 / 1440 rounds to 5333333333 and is
// made even. On 1601 pixels the first pane rounds to 1600, and the one pixel left is half a point
// wide, which ends as 0.
TEST(ValidateLayout, RefusesWhatThePlatformCannotTake) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const PhysicalDisplay wide = monitor(5120, 1440, 1440);
    const ValidationCase cases[] = {
        {"default", Layout{}, wide, std::nullopt},
        {"16:9 and rest on 3440", withFractions({0.7441860465116279, 0.2558139534883721}),
         monitor(3440, 1440, 1440), std::nullopt},
        {"double resolution", withFractions({0.5, 0.5}, 720), wide, std::nullopt},
        {"largest monitor", Layout{}, monitor(2147483647, 2147483647, 2147483647), std::nullopt},
        {"one pane", withFractions({1.0}), wide, "The layout must have two or three panes."},
        {"four panes", withFractions({0.25, 0.25, 0.25, 0.25}), wide,
         "The layout must have two or three panes."},
        {"NaN fraction", withFractions({0.5, nan}), wide, "The layout's fractions must be finite numbers."},
        {"infinite fraction", withFractions({inf, 0.5}), wide,
         "The layout's fractions must be finite numbers."},
        {"zero rate", rated(0), wide, "The refresh rate must be a finite number of hertz above 0."},
        {"negative rate", rated(-60), wide, "The refresh rate must be a finite number of hertz above 0."},
        {"NaN rate", rated(nan), wide, "The refresh rate must be a finite number of hertz above 0."},
        {"infinite rate", rated(inf), wide, "The refresh rate must be a finite number of hertz above 0."},
        {"monitor of no size", Layout{}, monitor(0, 0, 0),
         "The monitor's size of 0 × 0 pixels is outside the range the platform accepts."},
        {"monitor too wide to double", Layout{}, monitor(2147483648, 1440, 1440),
         "The monitor's size of 2147483648 × 1440 pixels is outside the range the platform accepts."},
        {"last pane of zero width", withFractions({0.5, 0.5, 0.5}), monitor(3840, 2160, 2160),
         "Pane 3 would be 0 pixels wide."},
        {"negative last pane", withFractions({2, 2}), wide, "Pane 2 would be -5120 pixels wide."},
        {"first pane rounds to nothing", withFractions({0.001, 0.999}), wide,
         "Pane 1 would be 0 pixels wide."},
        {"negative middle pane", withFractions({0.5, -0.25, 0.75}), wide,
         "Pane 2 would be -1280 pixels wide."},
        {"huge fraction", withFractions({1e300, 0.5}), wide, "Pane 1 would be far wider than the monitor."},
        {"huge negative fraction", withFractions({0.25, -1e300, 0.5}), wide,
         "Pane 2 would be less than 0 pixels wide."},
        {"height of one point", withFractions({0.5, 0.5}, 1), wide, "The panes would be 0 points high."},
        {"height beyond 32 bits", withFractions({0.5, 0.5}, 10000000000), wide,
         "The panes would be 10000000000 points high, more than the platform accepts."},
        {"point width beyond 32 bits", withFractions({0.25, 0.5, 0.25}, 3000000000), wide,
         "Pane 2 would be 5333333332 points wide, more than the platform accepts."},
        {"largest height", withFractions({0.5, 0.5}, std::numeric_limits<std::int64_t>::max()), wide,
         "The panes would be 9223372036854775806 points high, more than the platform accepts."},
        {"one pixel rounds to no points", withFractions({1.0, 0.0}, 720), monitor(1601, 1440, 1440),
         "Pane 2 would be 0 points wide."},
    };
    for (const auto& c : cases) {
        const Status valid = validateLayout(c.layout, c.physical);
        // Turning the status into an optional text lets one comparison check both the verdict and
        // the wording.
        EXPECT_EQ(valid ? std::nullopt : std::optional(valid.error().text), c.expected) << c.name;
    }
}

TEST(ValidateLayout, DoubledModesMustFitTooButAlwaysDoOnAnAcceptedMonitor) {
    // Double resolution needs a point height below the pixel height, which is at most
    // half the 32-bit range, so the doubled sizes fit whenever the monitor does.
    const PhysicalDisplay display = monitor(2147483647, 2147483647, 2147483647);
    // A height of 2147483646 is one below the pixel height, the largest that still asks for double
    // resolution on this monitor.
    EXPECT_TRUE(validateLayout(withFractions({0.5, 0.5}, 2147483646), display));
    const auto specs = withFractions({0.5, 0.5}, 2147483646).panes(display);
    EXPECT_TRUE(specs[0].hiDPI);
    EXPECT_LE(2 * specs[1].pointWidth, std::int64_t{4294967295});
}

}  // namespace
}  // namespace vistrel
