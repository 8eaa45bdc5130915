// Stored preferences that cannot be used are reported once, with what was wrong, and
// kept aside before a save overwrites them; a save that fails is reported too.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controller/pane_controller.h"
#include "platform/sim/sim_platform.h"

namespace vistrel {
namespace {

// One damaged input: stored is seeded under the layout's key, and why is the text expected between
// the parentheses of the notice. name becomes the end of the test's name, so it must be unique
// among the cases and hold only letters, digits or underscores.
struct DamageCase {
    const char* name;
    std::string stored;
    std::string why;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DamageCase. Failure output then shows the short name instead of a dump of the struct.
void PrintTo(const DamageCase& value, std::ostream* out) { *out << value.name; }

class DamagedPreferences : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPreferences, AreReportedOnceKeptAsideAndReplacedByTheDefault) {
    const auto sim = makeSimPlatform();
    sim->preferences().seed(Layout::kPreferencesKey, GetParam().stored);
    auto controller = std::make_unique<PaneController>(*sim);
    EXPECT_EQ(controller->layout(), Layout{});

    const std::string notice =
        "The stored layout could not be used (" + GetParam().why +
        "), so the default layout is in use; the damaged preferences were kept as copy 1.";
    EXPECT_EQ(sim->console().lines(), std::vector<std::string>{"Vistrel: " + notice});
    EXPECT_EQ(controller->notices(), std::vector<std::string>{notice});
    const auto copies = sim->preferences().copies();
    // A fatal check, since front() on an empty list would be undefined behaviour.
    ASSERT_EQ(copies.size(), 1u);
    const auto& copy = copies.front().at(Layout::kPreferencesKey);
    // Compared byte for byte, so text that is not valid UTF-8, as in the Garbage case, has to
    // survive unchanged rather than be repaired or re-encoded.
    EXPECT_EQ(std::string(copy.begin(), copy.end()), GetParam().stored);
    EXPECT_EQ(sim->preferences().saves(), 0) << "nothing is overwritten at load";

    // The next save replaces them; the copy stays and nothing is said again.
    Layout layout;
    layout.fractions = {0.5, 0.5};
    controller->setLayout(layout);
    // Reads back through the store rather than from the controller, which shows that the damaged
    // text has been replaced by something loadable.
    EXPECT_EQ(Layout::load(sim->preferences()), layout);
    EXPECT_TRUE(controller->notices().empty());
    EXPECT_EQ(sim->console().lines().size(), 1u);
    EXPECT_EQ(sim->preferences().copies().size(), 1u);
}

// The well-formed objects break one rule each, which keeps the expected reason unambiguous: [1]
// and [-1,2] both add up to 1, leaving only the count or the sign to object to. The last case is
// 70 * 1024 = 71680 spaces, above the limit of 65536 bytes; it is no JSON object either, so
// expecting the size as the reason pins down that the size check wins.
INSTANTIATE_TEST_SUITE_P(
    Stored, DamagedPreferences,
    ::testing::Values(
        DamageCase{"Garbage", "\xff\xfe garbage {", "it is not a JSON object"},
        DamageCase{"NotAnObject", "[0.5,0.5]", "it is not a JSON object"},
        DamageCase{"NaNIsNoJson",
                   R"({"fractions":[NaN,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
                   "it is not a JSON object"},
        DamageCase{"MemberMissing", R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60})",
                   "\"startOnLaunch\" is missing"},
        DamageCase{"FractionsOfAnotherType",
                   R"({"fractions":"0.5,0.5","looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
                   "\"fractions\" is not a list"},
        DamageCase{"FractionAString",
                   R"({"fractions":[0.5,"x"],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
                   "\"fractions\" is not a list of numbers"},
        DamageCase{
            "HeightNotWhole",
            R"({"fractions":[0.5,0.5],"looksLikeHeight":1080.5,"refreshRate":60,"startOnLaunch":false})",
            "\"looksLikeHeight\" is not a whole number"},
        DamageCase{"RateAString",
                   R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":"60","startOnLaunch":false})",
                   "\"refreshRate\" is not a number"},
        DamageCase{"StartNotABoolean",
                   R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":1})",
                   "\"startOnLaunch\" is not true or false"},
        DamageCase{"OneFraction",
                   R"({"fractions":[1],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
                   "it has 1 pane widths instead of 2 or 3"},
        DamageCase{
            "FourFractions",
            R"({"fractions":[0.25,0.25,0.25,0.25],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
            "it has 4 pane widths instead of 2 or 3"},
        DamageCase{"NegativeFraction",
                   R"({"fractions":[-1,2],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":false})",
                   "a pane width is not above 0"},
        DamageCase{"TooLarge", std::string(70 * 1024, ' '), "it is larger than 64 KiB"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty store has to stay quiet, unlike text that is present but unusable.
TEST(Preferences, NothingStoredIsNoDamage) {
    const auto sim = makeSimPlatform();
    PaneController controller(*sim);
    EXPECT_TRUE(sim->console().lines().empty());
    EXPECT_TRUE(controller.notices().empty());
    EXPECT_TRUE(sim->preferences().copies().empty());
}

TEST(Preferences, AFailedSaveIsReportedAndTheLayoutStillHolds) {
    const auto sim = makeSimPlatform();
    PaneController controller(*sim);
    // Set before setLayout so that its save meets the failure; the text given here comes back word
    // for word inside the parentheses of the notice.
    sim->preferences().failSaves("/home/u/.config/Vistrel/Vistrel.conf cannot be written");
    Layout layout;
    layout.fractions = {0.5, 0.5};
    controller.setLayout(layout);
    // A failed save must not roll the controller back to the previous layout.
    EXPECT_EQ(controller.layout(), layout);
    const std::string notice =
        "The layout could not be saved (/home/u/.config/Vistrel/Vistrel.conf cannot be written); it holds "
        "until "
        "Vistrel quits.";
    EXPECT_EQ(sim->console().lines(), std::vector<std::string>{"Vistrel: " + notice});
    EXPECT_EQ(controller.notices(), std::vector<std::string>{notice});
    // Said once, however often it fails again.
    controller.setLayout(layout);
    EXPECT_EQ(sim->console().lines().size(), 1u);
}

}  // namespace
}  // namespace vistrel
