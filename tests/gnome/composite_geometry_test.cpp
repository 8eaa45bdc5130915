/*
 * Checks with plain rectangles how a row of panes is drawn on the physical monitor, and how a
 * point on that monitor is turned back into a point in a pane. The second test feeds the output of
 * compositeRects into sendBackPoint, so it also relies on the layout that the first one checks.
 */
#include "platform/gnome/composite_geometry.h"

#include <gtest/gtest.h>

#include "qt_printers.h"

namespace vistrel::gnome {
namespace {

TEST(CompositeRects, ShowThePaneRowScaledToFitAndCentred) {
    struct Case {
        const char* name;
        QList<QSize> panes;
        QSize physical;
        QList<QRect> shown;
    };
    // One scale serves the whole row: the smaller of the width and height ratios, with the row as
    // wide as its panes together and as high as the tallest. For 2560 x 1600 twice it is 1440 /
    // 1600 = 0.9, so each pane is 2304 wide and (5120 - 4608) / 2 = 256 is left on each side. For
    // the thirds, the edges 333.3 and 666.7 round to 333 and 667, which makes the middle pane 334
    // wide.
    const Case cases[] = {
        {"two halves, one to one",
         {{2560, 1440}, {2560, 1440}},
         {5120, 1440},
         {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}}},
        {"three panes of uneven widths",
         {{1706, 1440}, {1708, 1440}, {1706, 1440}},
         {5120, 1440},
         {{0, 0, 1706, 1440}, {1706, 0, 1708, 1440}, {3414, 0, 1706, 1440}}},
        {"taller panes, shrunk and centred across",
         {{2560, 1600}, {2560, 1600}},
         {5120, 1440},
         {{256, 0, 2304, 1440}, {2560, 0, 2304, 1440}}},
        {"a narrower row, centred",
         {{1920, 1440}, {1920, 1440}},
         {5120, 1440},
         {{640, 0, 1920, 1440}, {2560, 0, 1920, 1440}}},
        {"panes of different heights, each centred down",
         {{2560, 1440}, {1920, 1080}},
         {5120, 1440},
         {{320, 0, 2560, 1440}, {2880, 180, 1920, 1080}}},
        // Rounding each pane's own width would leave a column between neighbours.
        {"thirds that do not divide evenly meet without a seam",
         {{1000, 300}, {1000, 300}, {1000, 300}},
         {1000, 100},
         {{0, 0, 333, 100}, {333, 0, 334, 100}, {667, 0, 333, 100}}},
        {"no panes", {}, {5120, 1440}, {}},
        {"an empty pane row", {{0, 0}}, {5120, 1440}, {}},
        {"no physical size", {{2560, 1440}}, {0, 0}, {}},
    };
    // Where no scale can be formed, the result is an empty list, not a list of empty rectangles.
    for (const auto& c : cases) {
        EXPECT_EQ(compositeRects(c.panes, c.physical), c.shown) << c.name;
    }
}

TEST(SendBackPoint, CrossingTheSharedEdgeStopsAtThePaneBottomElsewhereTheShownPoint) {
    // Panes and monitor share desktop coordinates, and each monitor here starts at the bottom of
    // its tallest pane. The point to send back is relative to the monitor instead.
    const QList<QRect> halves = {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}};
    const QRect below(0, 1440, 5120, 1440);
    const QList<QRect> tall = {{0, 0, 2560, 1600}, {2560, 0, 2560, 1600}};
    const QRect belowTall(0, 1600, 5120, 1440);
    const QList<QRect> narrow = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const QRect belowNarrow(0, 1080, 5120, 1440);
    const QList<QRect> uneven = {{0, 0, 2560, 1440}, {2560, 0, 1920, 1080}};
    struct Case {
        const char* name;
        QList<QRect> panes;
        QRect physical;
        QPointF at;
        PanePoint expected;
    };
    // Near a shared edge the column is kept unscaled: 4000 - 2560 = 1440 in the taller pane, on
    // its last row, 1599. Elsewhere the shown scale is undone: 720 / 0.9 = 800, and x = 100 lies
    // left of the row, so it is clamped to 0. In the enlarged row, 960 and 720 are divided by 4/3
    // to give 720 and 540.
    const Case cases[] = {
        {"crossing from the left pane", halves, below, {100, 3}, {0, {100, 1439}}},
        {"crossing from the right pane at the very edge", halves, below, {3000, 0}, {1, {440, 1439}}},
        {"deep in the right half", halves, below, {3000, 700}, {1, {440, 700}}},
        {"at the bottom-right corner", halves, below, {5119, 1439}, {1, {2559, 1439}}},
        {"crossing from a taller pane keeps its column", tall, belowTall, {4000, 10}, {1, {1440, 1599}}},
        {"beside the shrunk row, the nearest pane point", tall, belowTall, {100, 720}, {0, {0, 800}}},
        {"crossing beyond the end of a narrower row", narrow, belowNarrow, {4500, 5}, {1, {1919, 1079}}},
        {"below a smaller row, shown enlarged", narrow, belowNarrow, {2560 + 960, 720}, {1, {720, 540}}},
        // The shorter pane does not touch the physical monitor: nothing was crossed there.
        {"under a pane that shares no edge", uneven, below, {3000, 5}, {1, {120, 0}}},
    };
    for (const auto& c : cases) {
        // The shown rectangles are computed from the same panes, so their order matches and one
        // index fits both lists.
        QList<QSize> sizes;
        for (const QRect& p : c.panes) sizes.append(p.size());
        const auto shown = compositeRects(sizes, c.physical.size());
        const auto point = sendBackPoint(c.panes, c.physical, shown, c.at, kCrossingBand);
        ASSERT_TRUE(point) << c.name;
        EXPECT_EQ(point->pane, c.expected.pane) << c.name;
        EXPECT_NEAR(point->point.x(), c.expected.point.x(), 0.01) << c.name;
        EXPECT_NEAR(point->point.y(), c.expected.point.y(), 0.01) << c.name;
    }
    // With no panes there is nowhere to send the pointer, so no point is returned.
    EXPECT_FALSE(sendBackPoint({}, below, {}, {10, 10}, kCrossingBand));
}

}  // namespace
}  // namespace vistrel::gnome
