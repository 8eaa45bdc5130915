/*
 * Checks how the text of two launch options is turned into a changed copy of a stored layout. One
 * option replaces the pane widths and the other the height in points; both return either the new
 * layout or a refusal. Each table row gives the text, the monitor if there is one, and the
 * expected value or refusal. The loops also check that fields the option does not concern come
 * through unchanged. The last test ties the height option to the sizes the monitor itself offers.
 */
#include "model/launch_options.h"

#include <gtest/gtest.h>

#include <limits>

namespace vistrel {
namespace {

// The fractions and the height differ from what the accepted rows below expect, so an option that
// left its field untouched would be noticed.
const Layout kStored{{0.25, 0.5, 0.25}, 1200, 120.0, true};

// One point per pixel, so the height in points equals the height in pixels.
PhysicalDisplay monitor(std::int64_t width, std::int64_t height) {
    PhysicalDisplay physical;
    physical.pixelWidth = width;
    physical.pixelHeight = height;
    physical.pointBounds = Rect(0, 0, static_cast<double>(width), static_cast<double>(height));
    return physical;
}

// Held as an optional so that rows can pass either this monitor or none.
const std::optional<PhysicalDisplay> kWide = monitor(5120, 1440);

// The double braces in the rows build the optional outside and the vector inside. Accepted rows
// leave the refusal empty.
struct LayoutCase {
    const char* name;
    std::string value;
    std::optional<PhysicalDisplay> physical;
    std::optional<std::vector<double>> fractions;  // nothing: refused
    std::string refusal = {};
};

// Text is split at commas and empty pieces are dropped before the count is checked. That is why
// "1,5;0,5" fails on its middle piece, "5;0", and an empty value fails on the count. The quoting
// limit counts characters, not bytes: 79 letters and two accented ones make 81, so the first
// accented letter is kept whole before the ellipsis. The monitor check comes last: 0.99999 of 5120
// rounds to 5120 pixels and leaves 0 for pane 2. Without a monitor that check is skipped, and
// "2,2" passes.
TEST(LayoutValue, TwoOrThreePositiveFiniteNumbersThatFitTheMonitor) {
    const LayoutCase cases[] = {
        {"two numbers", "0.3,0.7", kWide, {{0.3, 0.7}}},
        {"three numbers", "0.2,0.3,0.5", kWide, {{0.2, 0.3, 0.5}}},
        {"empty pieces skipped", ",0.25,,0.75,", kWide, {{0.25, 0.75}}},
        {"signs and exponents", "+1e-1,.4,5E-1", kWide, {{0.1, 0.4, 0.5}}},
        {"hexadecimal", "0x1p-2,0X1.8P-1", kWide, {{0.25, 0.75}}},
        {"need not add up to 1", "0.2,0.2", kWide, {{0.2, 0.2}}},
        {"no monitor: only the number rules", "2,2", std::nullopt, {{2.0, 2.0}}},
        {"a word", "0.2,abc,0.8", kWide, std::nullopt, "\"abc\" is not a number"},
        {"leading blank", " 0.5,0.5", kWide, std::nullopt, "\" 0.5\" is not a number"},
        {"trailing blank", "0.5 ,0.5", kWide, std::nullopt, "\"0.5 \" is not a number"},
        {"partial number", "0.5x,0.5", kWide, std::nullopt, "\"0.5x\" is not a number"},
        {"a long piece is quoted up to 80 characters", std::string(100'000, 'x') + ",0.5", kWide,
         std::nullopt, "\"" + std::string(80, 'x') + "\u2026\" is not a number"},
        {"never cut inside a character", std::string(79, 'x') + "\u00e9\u00e9,0.5", kWide, std::nullopt,
         "\"" + std::string(79, 'x') + "\u00e9\u2026\" is not a number"},
        {"80 characters are quoted whole", std::string(80, 'x') + ",0.5", kWide, std::nullopt,
         "\"" + std::string(80, 'x') + "\" is not a number"},
        {"decimal comma", "1,5;0,5", kWide, std::nullopt, "\"5;0\" is not a number"},
        {"negative", "-1,2", kWide, std::nullopt, "pane widths must be above 0, and \"-1\" is not"},
        {"negative zero", "-0,1", kWide, std::nullopt, "pane widths must be above 0, and \"-0\" is not"},
        {"infinity", "0.5,inf", kWide, std::nullopt, "\"inf\" is not a finite number"},
        {"overflow is infinity", "1e400,1", kWide, std::nullopt, "\"1e400\" is not a finite number"},
        {"not a number", "nan,0.5", kWide, std::nullopt, "\"nan\" is not a finite number"},
        {"one number", "0.5", kWide, std::nullopt,
         "it needs two or three pane widths, such as 0.5,0.5 or 0.25,0.5,0.25"},
        {"four numbers", "0.25,0.25,0.25,0.25", kWide, std::nullopt,
         "it needs two or three pane widths, such as 0.5,0.5 or 0.25,0.5,0.25"},
        {"empty", "", kWide, std::nullopt,
         "it needs two or three pane widths, such as 0.5,0.5 or 0.25,0.5,0.25"},
        {"wider than the monitor", "2,2", kWide, std::nullopt,
         "on this monitor: Pane 2 would be -5120 pixels wide"},
        {"a pane under one pixel", "0.99999,0.00001", kWide, std::nullopt,
         "on this monitor: Pane 2 would be 0 pixels wide"},
    };
    for (const auto& c : cases) {
        const Result<Layout> result = applyLayoutValue(c.value, kStored, c.physical);
        // Has to come before the branches below, which read the error or the layout according to
        // this outcome.
        ASSERT_EQ(result.has_value(), c.fractions.has_value()) << c.name;
        if (!result) {
            EXPECT_EQ(result.error().text, c.refusal) << c.name;
            continue;
        }
        // Exact comparison works because the parsed text and the literal round to the same double.
        EXPECT_EQ(result->fractions, *c.fractions) << c.name;
        EXPECT_EQ(result->looksLikeHeight, kStored.looksLikeHeight) << c.name;
        EXPECT_EQ(result->refreshRate, kStored.refreshRate) << c.name;
        EXPECT_EQ(result->startOnLaunch, kStored.startOnLaunch) << c.name;
    }
}

// New widths are what the option changes: a refresh rate stored before they came, one
// that no start would take, does not refuse them.
TEST(LayoutValue, AStoredRateDoesNotRefuseNewWidths) {
    // validateLayout would refuse these rates, so success here shows that the rate is kept out of
    // the check on new widths.
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        Layout stored = kStored;
        stored.refreshRate = rate;
        const Result<Layout> result = applyLayoutValue("0.5,0.5", stored, kWide);
        // The error text is read only if the assertion fails, so a successful result is not asked
        // for an error.
        ASSERT_TRUE(result) << rate << ": " << result.error().text;
        EXPECT_EQ(result->fractions, (std::vector<double>{0.5, 0.5}));
    }
}

TEST(LayoutValue, EmbeddedNulFailsThePiece) {
    // The explicit length of 9 keeps the text past the NUL; without it the string would end at
    // "0.5" and be refused for having one number. A reader that stopped at the NUL within the
    // piece would see 0.5 and 0.5 and wrongly accept.
    const std::string withNul(
        "0.5\0"
        "9,0.5",
        9);
    EXPECT_FALSE(applyLayoutValue(withNul, kStored, kWide));
}

// A height of 0 is an accepted value, so refusal needs an empty optional rather than a special
// number.
struct LooksLikeCase {
    const char* name;
    std::string value;
    std::optional<PhysicalDisplay> physical;
    std::optional<std::int64_t> height;  // nothing: refused
    std::string refusal = {};
};

// The bounds for 1440 pixels are 1440 / 2 = 720 and 1440 × 2 = 2880, both included. For 1601
// pixels the lower bound is 800.5 cut to 800. Values not above 0 need no range, so they pass
// without a monitor, while a positive height is refused there. Whole numbers beyond 64 bits get a
// message of their own, apart from text that is no whole number. Unlike the widths, this option
// takes no hexadecimal: "0x438" is refused although it equals 1080.
TEST(LooksLikeValue, ASignedIntegerWithinHalfToTwiceTheMonitorsHeight) {
    const std::string range1440 =
        "on this monitor, 1440 pixels high, it must lie between 720 and 2880 points, or be 0 for the "
        "monitor's "
        "own height";
    const std::string notWhole = "it needs a whole number of points, such as 1080";
    const LooksLikeCase cases[] = {
        {"plain", "1080", kWide, 1080},
        {"plus sign", "+1080", kWide, 1080},
        {"leading zeros", "000720", kWide, 720},
        {"lowest", "720", kWide, 720},
        {"highest", "2880", kWide, 2880},
        {"zero: the monitor's own", "0", kWide, 0},
        // Every height not above 0 is the monitor's own, and is kept as 0.
        {"negative: the monitor's own", "-1", kWide, 0},
        {"negative without a monitor", "-720", std::nullopt, 0},
        {"minus zero", "-0", kWide, 0},
        {"smallest", "-9223372036854775808", kWide, 0},
        {"odd monitor height rounds the floor down", "800", monitor(3840, 1601), 800},
        {"just below", "719", kWide, std::nullopt, range1440},
        {"just above", "2881", kWide, std::nullopt, range1440},
        {"eight points", "8", kWide, std::nullopt, range1440},
        {"largest", "9223372036854775807", kWide, std::nullopt, range1440},
        {"positive without a monitor", "1080", std::nullopt, std::nullopt,
         "no monitor was found to check it against"},
        {"one above the largest", "9223372036854775808", kWide, std::nullopt,
         "it is far beyond any monitor's height"},
        {"one below the smallest", "-9223372036854775809", kWide, std::nullopt,
         "it is far beyond any monitor's height"},
        {"unit suffix", "1080px", kWide, std::nullopt, notWhole},
        {"leading blank", " 1080", kWide, std::nullopt, notWhole},
        {"trailing blank", "1080 ", kWide, std::nullopt, notWhole},
        {"empty", "", kWide, std::nullopt, notWhole},
        {"lone plus", "+", kWide, std::nullopt, notWhole},
        {"lone minus", "-", kWide, std::nullopt, notWhole},
        {"two signs", "+-1", kWide, std::nullopt, notWhole},
        {"decimal point", "1080.0", kWide, std::nullopt, notWhole},
        {"hexadecimal", "0x438", kWide, std::nullopt, notWhole},
        {"non-ASCII digit", "\xD9\xA3", kWide, std::nullopt, notWhole},
    };
    for (const auto& c : cases) {
        const Result<Layout> result = applyLooksLikeValue(c.value, kStored, c.physical);
        ASSERT_EQ(result.has_value(), c.height.has_value()) << c.name;
        if (!result) {
            EXPECT_EQ(result.error().text, c.refusal) << c.name;
            continue;
        }
        // Compared with the table rather than the text, because accepted negative heights are
        // stored as 0.
        EXPECT_EQ(result->looksLikeHeight, *c.height) << c.name;
        EXPECT_EQ(result->fractions, kStored.fractions) << c.name;
        EXPECT_EQ(result->refreshRate, kStored.refreshRate) << c.name;
        EXPECT_EQ(result->startOnLaunch, kStored.startOnLaunch) << c.name;
    }
}

// Guards against the two rules drifting apart: a size offered by the monitor must not be refused
// when typed as an option. The height of 1601 matters because its half is not whole, so an option
// of 800 would fail if the lower bound were rounded up.
TEST(LooksLikeValue, EveryOfferedTextSizeIsAccepted) {
    for (const auto& physical :
         {monitor(5120, 1440), monitor(3440, 1440), monitor(3840, 2160), monitor(2560, 1601)}) {
        for (const std::int64_t height : physical.looksLikeOptions()) {
            EXPECT_TRUE(applyLooksLikeValue(std::to_string(height), kStored, physical))
                << height << " on " << physical.pixelHeight;
        }
    }
}

}  // namespace
}  // namespace vistrel
