// Arbitrary and damaged input for the layout reader and the launch options, from a fixed
// seed so that any failure repeats. Under the address and undefined-behaviour
// sanitizers these also catch overflows and out-of-bounds reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <regex>

#include "memory_store.h"
#include "model/launch_options.h"
#include "model/layout.h"

namespace vistrel {
namespace {

using testing::MemoryStore;

// Googletest builds a new fixture for each test, so each test starts from the same seed and draws
// the same values whichever tests run before it. The helpers share this one generator, so adding,
// removing or reordering a draw changes what later rounds of that test receive.
class Randomised : public ::testing::Test {
protected:
    std::mt19937_64 rng{20261218};

    // Gives 0 to n - 1, so below(5) gives 0 to 4. `n` must be at least 1: for 0 the bound wraps to
    // the largest size_t.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    template <class T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

    // Mixes three sources: 30% listed edge values, 35% (half of the remaining 70%) from -2 up to
    // 2, where plausible fractions lie, and 35% raw bit patterns.
    double anyDouble() {
        static const double special[] = {0.0,
                                         -0.0,
                                         0.25,
                                         0.5,
                                         1.0 / 3,
                                         2.0,
                                         -1.0,
                                         1e-320,
                                         1e300,
                                         -1e300,
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::min(),
                                         std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
        if (chance(0.3)) return pick(special);
        if (chance(0.5)) return std::uniform_real_distribution<double>(-2, 2)(rng);
        // Any 64 bits form some double, so this also reaches subnormals, huge exponents and NaNs.
        // Copying the bytes avoids the undefined behaviour of reading an integer through a double
        // pointer.
        std::uint64_t bits = rng();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // 40% of the draws are listed values, among them both ends of the range; the rest are any 64
    // bits, nearly all of them far too large for a screen height.
    std::int64_t anyInt64() {
        static const std::int64_t special[] = {0,
                                               1,
                                               -1,
                                               1080,
                                               1081,
                                               std::numeric_limits<std::int64_t>::max(),
                                               std::numeric_limits<std::int64_t>::min()};
        if (chance(0.4)) return pick(special);
        return static_cast<std::int64_t>(rng());
    }

    // With `finite` the layout has 2 or 3 fractions and no NaN or infinity, so it can be encoded
    // and read back. Otherwise it has 0 to 4 fractions of any value. Finite does not mean usable:
    // zero and negative fractions occur either way.
    Layout anyLayout(bool finite) {
        Layout layout;
        layout.fractions.resize(finite ? 2 + below(2) : below(5));
        for (double& fraction : layout.fractions) {
            do fraction = anyDouble();
            while (finite && !std::isfinite(fraction));
        }
        layout.looksLikeHeight = anyInt64();
        do layout.refreshRate = anyDouble();
        while (finite && !std::isfinite(layout.refreshRate));
        layout.startOnLaunch = chance(0.5);
        return layout;
    }

    // Whatever the reader accepts must be a layout it reads back identically.
    static void expectSound(const std::optional<Layout>& layout, const std::string& input) {
        if (!layout) return;
        // An ASSERT here returns from this helper alone, so callers that loop test
        // HasFatalFailure() afterwards; without that they would run on after a failure.
        ASSERT_GE(layout->fractions.size(), 2u) << input;
        ASSERT_LE(layout->fractions.size(), 3u) << input;
        const auto again = layout->toJson();
        ASSERT_TRUE(again) << input;
        const auto back = Layout::fromJson(testing::bytesOf(*again));
        ASSERT_TRUE(back) << input;
        EXPECT_EQ(*back, *layout) << input;
    }
};

TEST_F(Randomised, ArbitraryBytesNeverBreakTheReader) {
    static const char alphabet[] =
        "{}[]\",:0123456789.eE+- \ntfnrualsfractionslooksLikeHeightrefreshRatestartOnLaunch\\";
    for (int round = 0; round < 100000; ++round) {
        // Lengths run from 0 to 47, so empty input is covered. `raw` is drawn once per input: the
        // text is either arbitrary bytes throughout or made of JSON-like characters throughout.
        std::string input(below(48), '\0');
        const bool raw = chance(0.3);
        for (char& c : input) c = raw ? static_cast<char>(rng()) : alphabet[below(sizeof alphabet - 1)];
        expectSound(Layout::fromJson(testing::bytesOf(input)), input);
        if (HasFatalFailure()) return;
    }
}

TEST_F(Randomised, DamagedStoredLayoutsLoadAsValidOrDefault) {
    static const char* const inserts[] = {
        ",",     "]",    "}",    "[", "{",       "\"",   ":",    "-", ".",      "e",
        "1e999", "null", "true", "0", "\\u0000", "\xff", "\xc3", " ", "\"x\":", "99999999999999999999"};
    MemoryStore store;
    for (int round = 0; round < 15000; ++round) {
        const Layout original = anyLayout(true);
        const auto json = original.toJson();
        ASSERT_TRUE(json);
        store.setText("layout", *json);
        // A pane width not above 0 is damage, as the command line would refuse it.
        const bool usable = std::all_of(original.fractions.begin(), original.fractions.end(),
                                        [](double fraction) { return fraction > 0; });
        // The untouched text is read first. Fractions such as {0.5, -1} are well-formed JSON, yet
        // they must give the default layout and a damage report.
        const Layout::Stored stored = Layout::read(store);
        ASSERT_EQ(stored.layout, usable ? original : Layout{}) << *json;
        ASSERT_EQ(stored.damage.has_value(), !usable) << *json;

        std::string damaged = *json;
        for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
            // `at` may equal the size, which lets an insertion append and keeps the argument of
            // below() above 0 once the text is empty. Overwriting has no character there, hence
            // its own check; erase and insert accept that position.
            const std::size_t at = below(damaged.size() + 1);
            switch (below(4)) {
                case 0:
                    if (at < damaged.size()) damaged[at] = static_cast<char>(rng());
                    break;
                case 1:
                    damaged.erase(at, below(6));
                    break;
                case 2:
                    damaged.insert(at, pick(inserts));
                    break;
                default:
                    damaged.resize(at);
                    break;
            }
        }
        store.setText("layout", damaged);
        const Layout loaded = Layout::load(store);
        // The argument always holds a layout here, so the default that replaces damaged text must
        // pass the round trip too.
        expectSound(loaded, damaged);
        if (HasFatalFailure()) return;
    }
}

// Encoding depends on finiteness alone and decoding on the count as well: four finite fractions
// encode, but fromJson refuses them. Negative fractions pass both; it is Layout::read that turns
// those away.
TEST_F(Randomised, AnyLayoutEncodesOnlyWhenFinite) {
    for (int round = 0; round < 10000; ++round) {
        const Layout layout = anyLayout(false);
        const auto json = layout.toJson();
        bool finite = std::isfinite(layout.refreshRate);
        for (const double f : layout.fractions) finite = finite && std::isfinite(f);
        ASSERT_EQ(json.has_value(), finite);
        if (!json) continue;
        const auto back = Layout::fromJson(testing::bytesOf(*json));
        const bool countOk = layout.fractions.size() == 2 || layout.fractions.size() == 3;
        ASSERT_EQ(back.has_value(), countOk) << *json;
        if (back) {
            EXPECT_EQ(*back, layout) << *json;
        }
    }
}

TEST_F(Randomised, ArbitraryValuesFollowTheOptionRules) {
    // The characters can form lists, exponents, hexadecimal floats, "nan" and "inf", besides signs
    // and blanks in odd places.
    static const char pieces[] = "0123456789+-.,eExXpPinfatyINF \t";
    // An independent statement of the integer rule.
    const std::regex integer("[+-]?[0-9]+");
    const Layout stored{{0.25, 0.5, 0.25}, 1200, 120.0, true};
    PhysicalDisplay physical;
    physical.pixelWidth = 5120;
    physical.pixelHeight = 1440;
    physical.pointBounds = Rect(0, 0, 5120, 1440);
    for (int round = 0; round < 100000; ++round) {
        std::string value(below(12), ' ');
        for (char& c : value) c = pieces[below(sizeof pieces - 1)];

        const Result<Layout> layout = applyLayoutValue(value, stored, physical);
        if (layout) {
            // Whatever is accepted can be split and stored.
            EXPECT_TRUE(validateLayout(*layout, physical)) << value;
            EXPECT_TRUE(layout->toJson()) << value;
            for (const double fraction : layout->fractions) EXPECT_GT(fraction, 0) << value;
            // The value may change the panes alone; the other settings must come through from
            // `stored`.
            EXPECT_EQ(layout->looksLikeHeight, stored.looksLikeHeight);
            EXPECT_EQ(layout->refreshRate, stored.refreshRate);
            EXPECT_EQ(layout->startOnLaunch, stored.startOnLaunch);
        }

        const Result<Layout> looks = applyLooksLikeValue(value, stored, physical);
        std::optional<std::int64_t> expected;
        // The whole value has to match before std::stoll sees it, because stoll skips leading
        // blanks and stops at the first stray character: it would read " 720x" as 720.
        if (std::regex_match(value, integer)) {
            try {
                const long long height = std::stoll(value);
                // Zero and below become 0, so "-5" is accepted as 0. "+0900" gives 900, while 1 to
                // 719 and anything above 2880 leave `expected` empty, meaning a refusal.
                if (height <= 0) expected = 0;
                if (height >= 720 && height <= 2880) expected = height;
            } catch (const std::out_of_range&) {
            }
        }
        ASSERT_EQ(looks.has_value(), expected.has_value()) << value;
        if (looks) {
            EXPECT_EQ(looks->looksLikeHeight, *expected);
            EXPECT_EQ(looks->fractions, stored.fractions);
        }
    }
}

}  // namespace
}  // namespace vistrel
