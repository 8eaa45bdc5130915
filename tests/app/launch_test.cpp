/*
 * Runs each row of a table through the two steps of a launch: parseCommandLine turns the arguments
 * into options, and decideLaunch weighs these against a Layout that differs from its default in
 * startOnLaunch at most. The whole LaunchDecision is compared at once, so a row fixes both of its
 * flags.
 */
#include "app/launch.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

struct LaunchCase {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<std::string> arguments;
    bool startOnLaunch;
    // The flags stand in the order start, open: "vistrel" alone with startOnLaunch false expects
    // {false, true}, because a launch that starts nothing opens instead.
    LaunchDecision expected;
};

// GoogleTest finds this overload by the type's namespace; without it a failing row would be
// printed as raw bytes.
void PrintTo(const LaunchCase& value, std::ostream* out) { *out << value.name; }

class LaunchDecisionTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchDecisionTest, StartsAndOpensAsTheArgumentsAndLayoutSay) {
    Layout layout;
    layout.startOnLaunch = GetParam().startOnLaunch;
    EXPECT_EQ(decideLaunch(parseCommandLine(GetParam().arguments), layout), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchDecisionTest,
    ::testing::Values(
        LaunchCase{"NoOptionsStopped", {"vistrel"}, false, {false, true}},
        LaunchCase{"NoOptionsStartOnLaunch", {"vistrel"}, true, {true, false}},
        LaunchCase{"StartAlone", {"vistrel", "--start"}, false, {true, false}},
        LaunchCase{"StartAndSettings", {"vistrel", "--start", "--settings"}, false, {true, true}},
        LaunchCase{"SettingsAndStartOnLaunch", {"vistrel", "--settings"}, true, {true, true}},
        LaunchCase{"SettingsAloneOpensOnce", {"vistrel", "--settings"}, false, {false, true}},
        LaunchCase{"OptionsAreCaseSensitive", {"vistrel", "--START", "--Settings"}, false, {false, true}},
        LaunchCase{
            "UnknownOptionsDoNotStopTheLaunch", {"vistrel", "--bogus", "--start"}, false, {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrel
