/*
 * Checks the lists offered for choosing a layout: ready-made pane splits, labels for text sizes,
 * and the text size entries with the lookup that finds the current one. Splits and entries depend
 * on the monitor, so the tests use several sizes to show items being capped, merged or relabelled.
 * Order is part of what is checked, since whole lists are compared. Fractions are compared as
 * exact doubles, which ties the results to the order of the arithmetic.
 */
#include "model/presets.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

PhysicalDisplay monitor(std::int64_t pixelWidth, std::int64_t pixelHeight, double pointHeight) {
    PhysicalDisplay display;
    display.pixelWidth = pixelWidth;
    display.pixelHeight = pixelHeight;
    display.pointBounds = Rect(0, 0, static_cast<double>(pixelWidth), pointHeight);
    return display;
}

// Records a failure without stopping, which also works in a function that returns a value. The
// empty result then fails the caller's comparison, and the table goes on to its next row.
std::vector<double> fractionsOf(const std::vector<Preset>& list, const std::string& name) {
    for (const auto& preset : list) {
        if (preset.name == name) return preset.fractions;
    }
    ADD_FAILURE() << "no preset " << name;
    return {};
}

// A 16:9 area 1440 pixels high is 2560 wide, and 2560 / 3440 = 0.744; the second pane gets the
// remaining 0.256.
TEST(Presets, TwoPaneListInOrder) {
    const auto list = presets(2, monitor(3440, 1440, 1440));
    EXPECT_EQ(list, (std::vector<Preset>{
                        {"Equal", {0.5, 0.5}},
                        {"\u2154 + \u2153", {0.6666666666666666, 0.3333333333333333}},
                        {"\u2153 + \u2154", {0.3333333333333333, 0.6666666666666666}},
                        {"16:9 + rest", {0.7441860465116279, 0.2558139534883721}},
                    }));
    // Spelling out the bytes pins the encoding, which the comparison above cannot do because its
    // expected text uses the same kind of escape.
    EXPECT_EQ(list[1].name, "\xE2\x85\x94 + \xE2\x85\x93");  // ⅔ + ⅓ as UTF-8
}

// The centered pane takes the same 0.744 share, and the remaining 0.256 is halved to 0.128 for
// either side.
TEST(Presets, ThreePaneListInOrder) {
    const auto list = presets(3, monitor(3440, 1440, 1440));
    EXPECT_EQ(list, (std::vector<Preset>{
                        {"Equal", {0.3333333333333333, 0.3333333333333333, 0.3333333333333333}},
                        {"\u00bc \u00bd \u00bc", {0.25, 0.5, 0.25}},
                        {"16:9 center", {0.12790697674418605, 0.7441860465116279, 0.12790697674418605}},
                        {"\u00bd \u00bc \u00bc", {0.5, 0.25, 0.25}},
                    }));
    EXPECT_EQ(list[1].name, "\xC2\xBC \xC2\xBD \xC2\xBC");  // ¼ ½ ¼ as UTF-8
}

// On 32:9 a 16:9 area is half the width: the 16:9 presets repeat "Equal" and "¼ ½ ¼".
TEST(Presets, OnesThatComeOutTheSameAreMerged) {
    // The share is 2560 / 5120 = 0.5, which gives 0.5 and 0.5 here and 0.25, 0.5, 0.25 below. The
    // earlier entry keeps its place and name, and the 16:9 one is dropped.
    EXPECT_EQ(presets(2, monitor(5120, 1440, 1440)),
              (std::vector<Preset>{
                  {"Equal", {0.5, 0.5}},
                  {"\u2154 + \u2153", {0.6666666666666666, 0.3333333333333333}},
                  {"\u2153 + \u2154", {0.3333333333333333, 0.6666666666666666}},
              }));
    EXPECT_EQ(presets(3, monitor(5120, 1440, 1440)),
              (std::vector<Preset>{
                  {"Equal", {0.3333333333333333, 0.3333333333333333, 0.3333333333333333}},
                  {"\u00bc \u00bd \u00bc", {0.25, 0.5, 0.25}},
                  {"\u00bd \u00bc \u00bc", {0.5, 0.25, 0.25}},
              }));
}

struct ShareCase {
    const char* name;
    PhysicalDisplay physical;
    std::vector<double> rest;
    std::vector<double> center;
};

// The cap of 0.9 leaves room for the other panes: on 2560 × 1440 the share would be 1 and the rest
// 0. An empty monitor divides 0 by 0, and that NaN must also come out as 0.9. In the last row the
// area is 177.8 of 1440 pixels, a share of 0.123 that is not raised. New rows need a share that
// does not repeat an earlier preset; on 5120 × 1440 the name would be merged away and not found.
TEST(Presets, SixteenByNineShareOfTheMonitor) {
    const ShareCase cases[] = {
        {"3440 × 1440",
         monitor(3440, 1440, 1440),
         {0.7441860465116279, 0.2558139534883721},
         {0.12790697674418605, 0.7441860465116279, 0.12790697674418605}},
        {"2560 × 1440 is capped at 0.9",
         monitor(2560, 1440, 1440),
         {0.9, 0.09999999999999998},
         {0.04999999999999999, 0.9, 0.04999999999999999}},
        {"empty monitor: not a number gives 0.9",
         monitor(0, 0, 0),
         {0.9, 0.09999999999999998},
         {0.04999999999999999, 0.9, 0.04999999999999999}},
        {"portrait has no lower bound",
         monitor(1440, 100, 100),
         {100.0 * 16 / 9 / 1440, 1 - 100.0 * 16 / 9 / 1440},
         {(1 - 100.0 * 16 / 9 / 1440) * 0.5, 100.0 * 16 / 9 / 1440, (1 - 100.0 * 16 / 9 / 1440) * 0.5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fractionsOf(presets(2, c.physical), "16:9 + rest"), c.rest) << c.name;
        EXPECT_EQ(fractionsOf(presets(3, c.physical), "16:9 center"), c.center) << c.name;
    }
}

// Heights at or above the pixel height are native, a height that doubles to exactly the pixel
// height is HiDPI, and the rest are scaled, including 0 and negative ones.
TEST(Labels, FirstMatchingRuleWins) {
    const std::pair<std::int64_t, const char*> at1440[] = {
        {1440, "1440 pt \u2013 native, most space"},
        {2000, "2000 pt \u2013 native, most space"},
        {720, "720 pt \u2013 HiDPI 2\u00d7, largest text"},
        {1200, "1200 pt \u2013 scaled"},
        {0, "0 pt \u2013 scaled"},
        {-1, "-1 pt \u2013 scaled"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 pt \u2013 scaled"},
    };
    for (const auto& [height, expected] : at1440)
        EXPECT_EQ(label(height, monitor(5120, 1440, 1440), "HiDPI"), expected);
    // Twice 720 is 1440, not 1441, so this must stay scaled; halving 1441 as an integer would give
    // 720 and match by mistake.
    EXPECT_EQ(label(720, monitor(5120, 1441, 1441), "HiDPI"), "720 pt \u2013 scaled");
    EXPECT_EQ(label(720, monitor(5120, 1441, 1441), "HiDPI"), "720 pt \xE2\x80\x93 scaled");
    // A platform that magnifies a pane drawn at one pixel per point names it so.
    EXPECT_EQ(label(720, monitor(5120, 1440, 1440), "scaled"), "720 pt \u2013 scaled 2\u00d7, largest text");
}

// The first entry carries the value 0, and an option equal to the monitor's point height is left
// out of the list. That removes 1440 in the first case. In the second, 1080.6 is cut to 1080,
// which is half of 2160 and so earns the HiDPI wording.
TEST(TextSizeEntries, MonitorPointHeightFirstThenTheOptions) {
    EXPECT_EQ(textSizeEntries(monitor(5120, 1440, 1440), "HiDPI"),
              (std::vector<TextSizeEntry>{
                  {"Same as monitor now (1440 pt) \u2013 native", 0},
                  {"1200 pt \u2013 scaled", 1200},
                  {"1080 pt \u2013 scaled", 1080},
                  {"960 pt \u2013 scaled", 960},
                  {"720 pt \u2013 HiDPI 2\u00d7, largest text", 720},
              }));
    EXPECT_EQ(textSizeEntries(monitor(3840, 2160, 1080.6), "HiDPI"),
              (std::vector<TextSizeEntry>{
                  {"Same as monitor now (1080 pt) \u2013 HiDPI 2\u00d7", 0},
                  {"2160 pt \u2013 native, most space", 2160},
                  {"1800 pt \u2013 scaled", 1800},
                  {"1620 pt \u2013 scaled", 1620},
                  {"1440 pt \u2013 scaled", 1440},
              }));
    // An odd point height is no option (options are even): it keeps an entry of its own.
    EXPECT_EQ(textSizeEntries(monitor(5120, 1440, 1001), "HiDPI").front(),
              (TextSizeEntry{"Same as monitor now (1001 pt)", 0}));
    // Seven is the first entry plus six options, none of them merged because none equals 1001.
    EXPECT_EQ(textSizeEntries(monitor(5120, 1440, 1001), "HiDPI").size(), 7u);
}

// The list has no entry with the value 1440, so the lookup needs the monitor to see that a stored
// 1440 means the first entry. A height that is not offered, such as 1000, gives no index, and
// callers have to handle that.
TEST(TextSizeEntries, AHeightMergedIntoTheFirstEntryFindsIt) {
    const PhysicalDisplay physical = monitor(5120, 1440, 1440);
    const auto entries = textSizeEntries(physical, "HiDPI");
    EXPECT_EQ(textSizeIndex(entries, 0, physical), 0u);
    EXPECT_EQ(textSizeIndex(entries, 1440, physical), 0u);
    EXPECT_EQ(textSizeIndex(entries, 720, physical), 4u);
    EXPECT_EQ(textSizeIndex(entries, 1000, physical), std::nullopt);
}

}  // namespace
}  // namespace vistrel
