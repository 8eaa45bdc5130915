#include "model/launch_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vistrel {
namespace {

const Layout kStored{{0.25, 0.5, 0.25}, 1200, 120.0, true};

std::vector<std::string> args(std::initializer_list<std::string> rest) {
    std::vector<std::string> list{"/usr/bin/vistrel"};
    list.insert(list.end(), rest);
    return list;
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::vector<double>> fractions;
};

TEST(LayoutOption, ParsesNumbersByStrtodRules) {
    const LayoutCase cases[] = {
        {"two numbers", args({"--layout", "0.3,0.7"}), {{0.3, 0.7}}},
        {"three numbers", args({"--layout", "0.2,0.3,0.5"}), {{0.2, 0.3, 0.5}}},
        {"bad piece dropped", args({"--layout", "0.2,abc,0.8"}), {{0.2, 0.8}}},
        {"empty pieces dropped", args({"--layout", ",0.25,,0.75,"}), {{0.25, 0.75}}},
        {"stored as given", args({"--layout", "2,2"}), {{2.0, 2.0}}},
        {"signs and exponents", args({"--layout", "+1e-1,-.5,5E-1"}), {{0.1, -0.5, 0.5}}},
        {"hexadecimal", args({"--layout", "0x1p-2,0X1.8P-1"}), {{0.25, 0.75}}},
        {"overflow is infinity",
         args({"--layout", "1e400,1"}),
         {{std::numeric_limits<double>::infinity(), 1.0}}},
        {"leading blank fails", args({"--layout", " 0.5,0.3,0.2"}), {{0.3, 0.2}}},
        {"trailing blank fails", args({"--layout", "0.5 ,0.3,0.2"}), {{0.3, 0.2}}},
        {"tab and newline fail", args({"--layout", "\t0.5,0.5\n,0.3,0.7"}), {{0.3, 0.7}}},
        {"partial number fails", args({"--layout", "0.5x,1e,0x,0.3,0.7"}), {{0.3, 0.7}}},
        {"decimal comma is not a decimal point", args({"--layout", "0,5;0,5"}), {{0.0, 5.0}}},
        {"only blanks", args({"--layout", " , "}), std::nullopt},
        {"one number", args({"--layout", "0.5"}), std::nullopt},
        {"one number and a comma", args({"--layout", "0.5,"}), std::nullopt},
        {"four numbers", args({"--layout", "0.25,0.25,0.25,0.25"}), std::nullopt},
        {"empty value", args({"--layout", ""}), std::nullopt},
        {"last argument", args({"--start", "--layout"}), std::nullopt},
        {"absent", args({"--start", "0.5,0.5"}), std::nullopt},
        {"first occurrence only", args({"--layout", "0.5,0.5", "--layout", "0.2,0.3,0.5"}), {{0.5, 0.5}}},
        {"first occurrence fails, second not used", args({"--layout", "0.5", "--layout", "0.2,0.8"}),
         std::nullopt},
        {"value is another option", args({"--layout", "--layout", "0.2,0.8"}), std::nullopt},
        {"whole argument only", args({"--layout=0.5,0.5", "--Layout", "0.5,0.5"}), std::nullopt},
        {"program path is not an option", {"--layout", "0.5,0.5"}, std::nullopt},
        {"no arguments at all", {}, std::nullopt},
        {"other options around", args({"--start", "--layout", "0.6,0.4", "--settings"}), {{0.6, 0.4}}},
    };
    for (const auto& c : cases) {
        const auto result = applyLayoutOption(c.arguments, kStored);
        ASSERT_EQ(result.has_value(), c.fractions.has_value()) << c.name;
        if (!result) continue;
        EXPECT_EQ(result->fractions, *c.fractions) << c.name;
        EXPECT_EQ(result->looksLikeHeight, kStored.looksLikeHeight) << c.name;
        EXPECT_EQ(result->refreshRate, kStored.refreshRate) << c.name;
        EXPECT_EQ(result->startOnLaunch, kStored.startOnLaunch) << c.name;
    }
}

TEST(LayoutOption, AcceptsTheWordsForInfinityAndNotANumber) {
    const auto result = applyLayoutOption(args({"--layout", "inf,-Infinity,nan"}), kStored);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->fractions.size(), 3u);
    EXPECT_EQ(result->fractions[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(result->fractions[1], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(result->fractions[2]));
}

TEST(LayoutOption, EmbeddedNulFailsThePiece) {
    const std::string withNul(
        "0.5\0"
        "9",
        5);
    EXPECT_EQ(applyLayoutOption(args({"--layout", withNul + ",0.3,0.7"}), kStored)->fractions,
              (std::vector<double>{0.3, 0.7}));
}

struct LooksLikeCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::int64_t> height;
};

TEST(LooksLikeOption, ParsesASignedDecimalInteger) {
    const LooksLikeCase cases[] = {
        {"plain", args({"--looks-like", "1080"}), 1080},
        {"plus sign", args({"--looks-like", "+1080"}), 1080},
        {"negative", args({"--looks-like", "-1"}), -1},
        {"zero", args({"--looks-like", "0"}), 0},
        {"negative zero", args({"--looks-like", "-0"}), 0},
        {"leading zeros", args({"--looks-like", "000720"}), 720},
        {"largest", args({"--looks-like", "9223372036854775807"}), std::numeric_limits<std::int64_t>::max()},
        {"smallest", args({"--looks-like", "-9223372036854775808"}),
         std::numeric_limits<std::int64_t>::min()},
        {"one above the largest", args({"--looks-like", "9223372036854775808"}), std::nullopt},
        {"one below the smallest", args({"--looks-like", "-9223372036854775809"}), std::nullopt},
        {"twenty digits", args({"--looks-like", "12345678901234567890"}), std::nullopt},
        {"unit suffix", args({"--looks-like", "1080px"}), std::nullopt},
        {"leading blank", args({"--looks-like", " 1080"}), std::nullopt},
        {"trailing blank", args({"--looks-like", "1080 "}), std::nullopt},
        {"empty", args({"--looks-like", ""}), std::nullopt},
        {"lone plus", args({"--looks-like", "+"}), std::nullopt},
        {"lone minus", args({"--looks-like", "-"}), std::nullopt},
        {"two signs", args({"--looks-like", "+-1"}), std::nullopt},
        {"double minus", args({"--looks-like", "--1"}), std::nullopt},
        {"decimal point", args({"--looks-like", "1080.0"}), std::nullopt},
        {"hexadecimal", args({"--looks-like", "0x438"}), std::nullopt},
        {"non-ASCII digit", args({"--looks-like", "\xD9\xA3"}), std::nullopt},
        {"last argument", args({"--looks-like"}), std::nullopt},
        {"first occurrence only", args({"--looks-like", "900", "--looks-like", "1080"}), 900},
        {"first occurrence fails", args({"--looks-like", "x", "--looks-like", "1080"}), std::nullopt},
        {"program path is not an option", {"--looks-like", "1080"}, std::nullopt},
        {"absent", args({"--layout", "0.5,0.5"}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = applyLooksLikeOption(c.arguments, kStored);
        ASSERT_EQ(result.has_value(), c.height.has_value()) << c.name;
        if (!result) continue;
        EXPECT_EQ(result->looksLikeHeight, *c.height) << c.name;
        EXPECT_EQ(result->fractions, kStored.fractions) << c.name;
        EXPECT_EQ(result->refreshRate, kStored.refreshRate) << c.name;
        EXPECT_EQ(result->startOnLaunch, kStored.startOnLaunch) << c.name;
    }
}

TEST(LaunchOptions, BothOptionsAppliedInTurnKeepBothChanges) {
    const auto arguments = args({"--looks-like", "1080", "--layout", "0.3,0.7"});
    const Layout afterLayout = applyLayoutOption(arguments, kStored).value();
    const Layout afterBoth = applyLooksLikeOption(arguments, afterLayout).value();
    EXPECT_EQ(afterBoth, (Layout{{0.3, 0.7}, 1080, 120.0, true}));
}

}  // namespace
}  // namespace vistrel
