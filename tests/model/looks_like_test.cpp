/*
 * Checks how looksLikeOptions derives text sizes from a monitor: its pixel height, 5/6, 3/4, 2/3
 * and 1/2 of that, and its point height, sorted downwards with repeats removed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/physical_display.h"

namespace vistrel {
namespace {

struct OptionsCase {
    std::int64_t pixelHeight;
    double pointHeight;
    std::vector<std::int64_t> expected;
};

// Each height is truncated and then lowered to an even number: 5/6 of 1600 is 1333.3, which gives
// 1333 and then 1332. A point height of 1300.9 gives 1300.
TEST(LooksLikeOptions, EvenCandidatesLargestFirstWithoutDuplicates) {
    const OptionsCase cases[] = {
        {1440, 1440, {1440, 1200, 1080, 960, 720}},
        {1600, 1600, {1600, 1332, 1200, 1066, 800}},
        {2160, 1080, {2160, 1800, 1620, 1440, 1080}},
        {1440, 1300.9, {1440, 1300, 1200, 1080, 960, 720}},
        {1081, 1081, {1080, 900, 810, 720, 540}},
        {2160, 4000, {4000, 2160, 1800, 1620, 1440, 1080}},
        {0, 0, {0}},
    };
    for (const auto& c : cases) {
        PhysicalDisplay display;
        display.pixelHeight = c.pixelHeight;
        display.pointBounds = Rect(0, 0, 100, c.pointHeight);
        EXPECT_EQ(display.looksLikeOptions(), c.expected) << c.pixelHeight << " / " << c.pointHeight;
    }
}

TEST(LooksLikeOptions, ExtremeHeightsStayDefined) {
    // The products are formed before the divisions; they must not overflow.
    PhysicalDisplay display;
    display.pixelHeight = std::numeric_limits<std::int64_t>::max();
    display.pointBounds = Rect(0, 0, 1, std::numeric_limits<double>::quiet_NaN());
    const auto options = display.looksLikeOptions();
    // Five heights come from the pixel height, and the sixth is the 0 that stands for the NaN.
    ASSERT_EQ(options.size(), 6u);
    EXPECT_EQ(options[0], std::numeric_limits<std::int64_t>::max() - 1);
    EXPECT_EQ(options[1], 7686143364045646504);  // 5/6 of 2^63 - 1, truncated, made even
    EXPECT_EQ(options[5], 0);                    // not-a-number point height
}

}  // namespace
}  // namespace vistrel
