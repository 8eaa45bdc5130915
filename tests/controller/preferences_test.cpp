// Stored preferences that cannot be used are reported once, with what was wrong, and
// kept aside before a save overwrites them; a save that fails is reported too.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controller/pane_controller.h"
#include "display/virtual_pane.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel {
namespace {

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores. The stored text goes into the preferences as it is, and why must match
// the controller's wording exactly, because the notice is compared whole.
struct DamageCase {
    const char* name;
    std::string stored;
    std::string why;
};

// gtest finds this overload through the argument's type and prints the name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const DamageCase& value, std::ostream* out) { *out << value.name; }

class DamagedPreferences : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPreferences, AreReportedOnceKeptAsideAndReplacedByTheDefault) {
    const auto sim = makeSimPlatform();
    sim->preferences().seed(Layout::kPreferencesKey, GetParam().stored);
    // Construction alone must read the stored text, report it, keep the copy and save the default,
    // as no start follows. The pointer lets this controller be destroyed before the next launch is
    // played on the same platform.
    auto controller = std::make_unique<PaneController>(*sim);
    EXPECT_EQ(controller->layout(), Layout{});

    const std::string notice =
        "The stored layout could not be used (" + GetParam().why +
        "), so the default layout is in use; the damaged preferences were kept as copy 1.";
    // The console line is the notice with a prefix. Comparing the whole list also shows that
    // nothing else was printed.
    EXPECT_EQ(sim->console().lines(), std::vector<std::string>{"Vistrel: " + notice});
    EXPECT_EQ(controller->notices(), std::vector<std::string>{notice});
    const auto copies = sim->preferences().copies();
    // This has to stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(copies.size(), 1u);
    const auto& copy = copies.front().at(Layout::kPreferencesKey);
    // The copy must hold the seeded bytes themselves, even those that are not valid UTF-8, such as
    // the leading 0xff 0xfe of the first case.
    EXPECT_EQ(std::string(copy.begin(), copy.end()), GetParam().stored);
    // Once kept aside, the damage is replaced by what is in use, so that the next launch
    // neither reports it nor copies it again.
    EXPECT_EQ(sim->preferences().text(Layout::kPreferencesKey), Layout{}.toJson());
    controller.reset();
    // The platform outlives the controller, so the first launch's line would otherwise still be
    // there. The copies are not cleared, so the count of 1 below is still the first launch's.
    sim->console().clear();
    PaneController next(*sim);  // the next launch
    EXPECT_TRUE(sim->console().lines().empty());
    EXPECT_EQ(sim->preferences().copies().size(), 1u);
}

// The value cases break one rule at a time, so that the reason is unambiguous: [-1,2] has two
// widths that add up to 1, and only the sign is wrong. The last case has 70 x 1024 = 71680 spaces,
// above 64 KiB = 65536; they are no JSON object either, so it also shows that the size is what
// gets reported.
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

// Values of the right type are checked by the rules their input follows; each that fails
// gives way to its default, and the others are kept.
struct ValueCase {
    const char* name;
    std::string stored;
    Layout inUse;
    // The notice, or nothing when the value passes (perhaps spelled as input stores it).
    std::optional<std::string> notice = std::nullopt;
};

void PrintTo(const ValueCase& value, std::ostream* out) { *out << value.name; }

class StoredValues : public ::testing::TestWithParam<ValueCase> {};

// The arguments are pasted in as text, so a number reaches the parser exactly as spelled, even one
// at the edge of 64 bits. startOnLaunch is true both here and in layout(), so each case also
// checks that it is kept.
std::string stored(const std::string& fractions, const std::string& height, const std::string& rate) {
    return R"({"fractions":[)" + fractions + R"(],"looksLikeHeight":)" + height + R"(,"refreshRate":)" +
           rate + R"(,"startOnLaunch":true})";
}

Layout layout(std::vector<double> fractions, std::int64_t height, double rate) {
    return Layout{std::move(fractions), height, rate, true};
}

TEST_P(StoredValues, AreCheckedByTheRulesOfTheirInput) {
    const auto sim = makeSimPlatform();  // 5120 x 1440
    sim->preferences().seed(Layout::kPreferencesKey, GetParam().stored);
    PaneController controller(*sim);
    // The platform already has its monitor, so the constructor can check the values without a
    // start.
    EXPECT_EQ(controller.layout(), GetParam().inUse);
    // What is in use is what is stored, and what the next launch finds.
    EXPECT_EQ(Layout::load(sim->preferences()), GetParam().inUse);
    if (GetParam().notice) {
        // One notice covers the launch, even when two values fail, and one copy is kept for both.
        EXPECT_EQ(controller.notices(), std::vector<std::string>{*GetParam().notice});
        ASSERT_EQ(sim->preferences().copies().size(), 1u);
    } else {
        // A negative text size passes: -720 becomes 0 in use and in the store, with neither a
        // notice nor a copy.
        EXPECT_TRUE(controller.notices().empty());
        EXPECT_TRUE(sim->preferences().copies().empty());
    }
}

// Each test has a platform of its own, so the first copy it keeps is number 1.
const std::string kKept = "; the damaged preferences were kept as copy 1.";

// On a monitor 1440 pixels high the text size limits are half and twice the height, 720 and 2880:
// 1080 passes, 5000 and 8 fail. The most negative size has no positive 64-bit counterpart and must
// still end as 0. When two values fail, the rate is named before the text size, although it is
// stored after it. For the widths 2,2, a first pane of 2 x 5120 = 10240 pixels leaves 5120 - 10240
// = -5120 for the second; the valid 1080 is kept.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredValues,
    ::testing::Values(
        ValueCase{"AllGood", stored("0.3,0.7", "1080", "120"), layout({0.3, 0.7}, 1080, 120.0)},
        ValueCase{"NegativeTextSizeIsTheMonitorsOwn", stored("0.3,0.7", "-720", "60"),
                  layout({0.3, 0.7}, 0, 60.0)},
        ValueCase{"MostNegativeTextSize", stored("0.3,0.7", "-9223372036854775808", "60"),
                  layout({0.3, 0.7}, 0, 60.0)},
        ValueCase{
            "TextSizeTooLargeForTheMonitor", stored("0.3,0.7", "5000", "60"), layout({0.3, 0.7}, 0, 60.0),
            "A stored value could not be used (the text size 5000: on this monitor, 1440 pixels high, it "
            "must lie between 720 and 2880 points, or be 0 for the monitor's own height), so "
            "Vistrel uses the monitor's own text size" +
                kKept},
        ValueCase{
            "RefreshRateZero", stored("0.3,0.7", "0", "0"), layout({0.3, 0.7}, 0, 60.0),
            "A stored value could not be used (the refresh rate 0 Hz is not a rate above 0), so Vistrel "
            "uses 60 Hz" +
                kKept},
        ValueCase{
            "RefreshRateNegativeAndTextSizeTooSmall", stored("0.3,0.7", "8", "-1"),
            layout({0.3, 0.7}, 0, 60.0),
            "Stored values could not be used (the refresh rate -1 Hz is not a rate above 0; the text "
            "size 8: on this monitor, 1440 pixels high, it must lie between 720 and 2880 points, or be 0 "
            "for the monitor's own height), so Vistrel uses 60 Hz and the monitor's own text size" +
                kKept},
        ValueCase{
            "WidthsWiderThanTheMonitor", stored("2,2", "1080", "60"), layout({0.25, 0.5, 0.25}, 1080, 60.0),
            "A stored value could not be used (the pane widths: Pane 2 would be -5120 pixels wide.), so "
            "Vistrel uses the default pane widths" +
                kKept}),
    [](const auto& info) { return std::string(info.param.name); });

// A value that could not be checked at launch, with no monitor found, is checked by the
// start against the monitor it splits.
TEST(Preferences, AValueIsCheckedAgainstTheMonitorTheStartFinds) {
    // Built directly rather than with makeSimPlatform(), so that there is no monitor until one is
    // added below.
    SimPlatform sim;
    sim.preferences().seed(Layout::kPreferencesKey, stored("0.3,0.7", "5000", "60"));
    PaneController controller(sim);
    // Without a monitor there are no limits to compare with, so 5000 is kept for now and nothing
    // is reported.
    EXPECT_EQ(controller.layout().looksLikeHeight, 5000);
    EXPECT_TRUE(controller.notices().empty());
    addCommonMonitor(sim);
    runToCompletion(sim.mainLoop(), controller.start());
    EXPECT_TRUE(controller.isRunning()) << controller.lastError().value_or("");
    EXPECT_EQ(controller.layout(), layout({0.3, 0.7}, 0, 60.0));
    EXPECT_EQ(Layout::load(sim.preferences()), controller.layout());
    ASSERT_EQ(controller.notices().size(), 1u);
    // rfind with position 0 can match only at the beginning, so this compares the start of the
    // notice.
    EXPECT_EQ(controller.notices().front().rfind("A stored value could not be used (the text size 5000: ", 0),
              0u);
    // The replacement must reach the panes as well: text size 0 means the monitor's own height,
    // here 1440 points.
    EXPECT_EQ(controller.panes().front()->spec().pointHeight, 1440);
}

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
    // Set after construction, so the save made by setLayout is the one that fails. The text given
    // here returns in the notice as the reason.
    sim->preferences().failSaves("/home/u/.config/Vistrel/Vistrel.conf cannot be written");
    // This variable hides the helper layout() for the rest of the test.
    Layout layout;
    layout.fractions = {0.5, 0.5};
    controller.setLayout(layout);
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
