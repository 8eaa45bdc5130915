/*
 * Tests how a saved display configuration is written as JSON, read back, checked against the
 * server and turned into a layout to apply. The JSON tests start from sample(). The planning tests
 * need no server: beforeTheSplit() is the saved copy and splitServer() the live state that
 * planRestore() compares, while planFallback() gets only the live state and the pane names. The
 * crash recovery tests use the shared X server, which they reset first, and put a file at its
 * recovery path before X11Desktop::open(), so that opening the desktop is what meets it.
 */
#include "platform/x11/saved_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/x11/randr_state.h"
#include "x11_fixture.h"

namespace vistrel::testing {
namespace {

// RefusesDamagedTextsInWords searches the JSON text for some of these values, so a change here can
// break its replacements: the mode 0x5e is found there as 94 and the pid as 4242.
x11::SavedConfiguration sample() {
    x11::SavedConfiguration s;
    s.displayName = ":7";
    s.token = "0123abcd";
    s.pid = 4242;
    s.started = "987654";
    s.screenWidth = 5120;
    s.screenHeight = 1440;
    s.screenMmWidth = 1190;
    s.screenMmHeight = 335;
    // The CRTC sits at y 1440, the top of the tracked part of a 2880 high panned area, so an
    // offset lost on the way through JSON shows in the round trip.
    s.crtcs.push_back(
        {0x3f, 0, 1440, 0x5e, 1, {0x4e}, x11::Panning{0, 0, 5120, 2880, 0, 1440, 5120, 1440, 0, 0, 0, 0}});
    s.primary = 0x4e;
    s.monitors.push_back({"Left", true, 0, 0, 2560, 1440, 595, 335, {}});
    s.published = {"Pane 1", "DUMMY0-physical"};
    return s;
}

// The text goes straight from toJson() into fromJson(); no file is written. Panning and published
// names are compared with a second sample(), which builds equal values on each call.
TEST(SavedConfiguration, RoundTripsThroughItsFile) {
    const auto back = x11::SavedConfiguration::fromJson(sample().toJson());
    // A failed parse holds no value, so the test stops here instead of reading through it. The
    // size checks below guard the [0] accesses in the same way.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->token, "0123abcd");
    EXPECT_EQ(back->started, "987654");
    ASSERT_EQ(back->crtcs.size(), 1u);
    EXPECT_EQ(back->crtcs[0].y, 1440);
    EXPECT_EQ(back->crtcs[0].outputs, (std::vector<xcb_randr_output_t>{0x4e}));
    EXPECT_EQ(back->crtcs[0].panning, sample().crtcs[0].panning);
    ASSERT_EQ(back->monitors.size(), 1u);
    EXPECT_EQ(back->monitors[0].name, "Left");
    EXPECT_TRUE(back->monitors[0].primary);
    EXPECT_EQ(back->published, sample().published);
}

// JSON text has to be UTF-8, and a lone 0xe9 at the end of a string starts a sequence that is
// never completed. The name must still come back byte for byte.
TEST(SavedConfiguration, KeepsMonitorNamesThatAreNotUtf8) {
    x11::SavedConfiguration saved = sample();
    saved.monitors[0].name = "Caf\xe9";
    const auto back = x11::SavedConfiguration::fromJson(saved.toJson());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->monitors.size(), 1u);
    EXPECT_EQ(back->monitors[0].name, "Caf\xe9");
}

// Each damaged text is refused with words that say what is wrong, never the JSON
// parser's own message; numbers no field can hold (1e308, fractions, negative sizes)
// are refused rather than cast.
TEST(SavedConfiguration, RefusesDamagedTextsInWords) {
    const std::string whole = sample().toJson();
    // Changes the first place where `from` occurs, matched with its exact spacing. If it occurs
    // nowhere, the failure is recorded and the text comes back whole; fromJson() then accepts it,
    // which fails the case again below.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // `why` is a fragment that the message must contain, not the whole message.
    struct Case {
        std::string text;
        std::string why;
    };
    // The numbers sit just outside what a field can hold: 40000 is above the 32767 of a signed
    // 16-bit x, and 1.5 lies between two whole numbers. "primary": true finds the monitor's flag,
    // because the configuration's own primary is an output number.
    const Case cases[] = {
        {"", "it is empty"},
        {"{", "breaks off or goes wrong at byte"},
        {whole.substr(0, whole.size() / 2), "breaks off or goes wrong at byte"},
        {"[1, 2, 3]", "not a saved display configuration"},
        {"{\"display\": 3}", "\"display\" is not text"},
        {replaced("\"pid\": 4242", "\"pid\": 1e308"), "\"pid\" is not a whole number"},
        {replaced("\"rotation\": 1", "\"rotation\": 1.5"),
         "crtcs[0].rotation is not a whole number from 0 to 65535"},
        {replaced("\"x\": 0", "\"x\": 40000"), "crtcs[0].x is not a whole number from -32768 to 32767"},
        {replaced("\"mode\": 94", "\"mode\": -1"), "crtcs[0].mode is not a whole number"},
        {replaced("\"crtcs\"", "\"crtcz\""), "it has no \"crtcs\" entry"},
        {replaced("\"primary\": true", "\"primary\": 1"), "monitors[0].primary is not true or false"},
    };
    for (const Case& c : cases) {
        const auto parsed = x11::SavedConfiguration::fromJson(c.text);
        // error() may be read only when there is no value, so an accepted text ends the test here.
        ASSERT_FALSE(parsed) << c.text;
        const std::string& why = parsed.error().text;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // The nlohmann library puts this name into its exception texts, so finding it would mean
        // that the parser's message got through.
        EXPECT_EQ(why.find("json.exception"), std::string::npos) << why;
    }
}

// A pid can be given to a new process later, but the pair of pid and start time stays distinct.
// The time has to be the same on each call for one process, and empty where there is none:
// 999999999 is above 4194304, the highest pid limit Linux allows.
TEST(SavedConfiguration, ProcessStartTimeTellsARunFromALaterOne) {
    EXPECT_FALSE(x11::processStartTime(::getpid()).empty());
    EXPECT_EQ(x11::processStartTime(::getpid()), x11::processStartTime(::getpid()));
    EXPECT_TRUE(x11::processStartTime(999999999).empty());
}

// The rate is the dot clock divided by the pixels of a whole frame: 624500000 / (6976 * 1493)
// gives 59.96. Interlace doubles it, as 74250000 / (2200 * 1125) is 30 and 60 is expected; double
// scan halves it, from 60.05 to 30.03. Zero totals must give 0 rather than a division by zero.
TEST(RandrTimings, GiveTheRefreshRate) {
    struct Case {
        std::uint32_t clock;
        std::uint16_t htotal, vtotal;
        std::uint32_t flags;
        double hertz;
    };
    for (const Case& c :
         {Case{624500000, 6976, 1493, 0, 59.96}, Case{148500000, 2200, 1125, 0, 60.0},
          Case{74250000, 2200, 1125, XCB_RANDR_MODE_FLAG_INTERLACE, 60.0},
          Case{74250000, 2200, 562, XCB_RANDR_MODE_FLAG_DOUBLE_SCAN, 30.03}, Case{0, 0, 0, 0, 0.0}}) {
        xcb_randr_mode_info_t mode{};
        mode.dot_clock = c.clock;
        mode.htotal = c.htotal;
        mode.vtotal = c.vtotal;
        mode.mode_flags = c.flags;
        EXPECT_NEAR(x11::refreshOf(mode), c.hertz, 0.01) << c.clock;
    }
}

// The server during a split: the screen grown to 5120x2880, the CRTC panned below the
// pane row, two pane monitors.
x11::RandrState splitServer() {
    x11::RandrState now;
    now.screenWidth = 5120;
    now.screenHeight = 2880;
    now.screenMmWidth = 1355;
    now.screenMmHeight = 762;
    // These limits decide the screen size cases: 65535 is above them, while 100 is within them and
    // fails only because the CRTC does not fit.
    now.minWidth = now.minHeight = 8;
    now.maxWidth = now.maxHeight = 32767;
    now.modes.push_back({0x5e, 5120, 1440, 60, "5120x1440_60"});
    now.modes.push_back({0x60, 2560, 1440, 60, "2560x1440_60"});
    x11::RandrCrtc crtc;
    crtc.id = 0x3f;
    // y and height describe the whole panned area, rows 0 to 2880. The part really shown is the
    // viewport, 1440 rows starting at 1440.
    crtc.y = 0;
    crtc.width = 5120;
    crtc.height = 2880;
    crtc.mode = 0x5e;
    crtc.outputs = {0x4e};
    crtc.panning = {0, 0, 5120, 2880, 0, 1440, 5120, 1440, 0, 0, 0, 0};
    crtc.rotations = 0x0f;  // the four turns, no reflections
    crtc.viewport = Rect(0, 1440, 5120, 1440);
    now.crtcs.push_back(crtc);
    // A CRTC that is off has mode 0 and no outputs, yet still a valid rotation.
    now.crtcs.push_back({0x40, 0, 0, 0, 0, 0, XCB_RANDR_ROTATION_ROTATE_0, {}, {}, {}, 0x0f});
    // The link is stored on both sides: CRTC 0x3f lists output 0x4e and the output names 0x3f. The
    // output also lists mode 0x60 and CRTC 0x40, so in OneOutputOnTwoCrtcs the second use is wrong
    // only because the output is already taken.
    now.outputs.push_back({0x4e, "DUMMY0", true, 0x3f, 1190, 335, {0x5e, 0x60}, {0x3f, 0x40}, {}});
    // This output lists neither mode 0x5e nor CRTC 0x3f, so it cannot join the first CRTC in a
    // saved copy.
    now.outputs.push_back({0x4f, "DUMMY1", false, 0, 0, 0, {0x60}, {0x40}, {}});
    for (const char* name : {"Pane 1", "Pane 2"}) {
        x11::RandrMonitor m;
        m.nameText = name;
        m.width = 2560;
        m.height = 1440;
        now.monitors.push_back(m);
    }
    return now;
}

// What was there before that split.
x11::SavedConfiguration beforeTheSplit() {
    x11::SavedConfiguration s;
    s.token = "t";
    s.screenWidth = 5120;
    s.screenHeight = 1440;
    s.screenMmWidth = 1190;
    s.screenMmHeight = 335;
    s.crtcs.push_back({0x3f, 0, 0, 0x5e, XCB_RANDR_ROTATION_ROTATE_0, {0x4e}, {}});
    // The cases below rely on this order: crtcs[0] is the lit CRTC and crtcs[1] the one that is
    // off.
    s.crtcs.push_back({0x40, 0, 0, 0, XCB_RANDR_ROTATION_ROTATE_0, {}, {}});
    s.primary = 0x4e;
    s.monitors.push_back({"Left", false, 0, 0, 2560, 1440, 595, 335, {}});
    s.published = {"Pane 1", "Pane 2"};
    return s;
}

// One way to spoil the copy from beforeTheSplit(), with what planRestore() must make of it. The
// rows fill the fields by position, so a field added before `check` shifts them all. `check` does
// nothing by default, which lets the test call it for each row; an empty std::function would
// throw.
struct PlanCase {
    const char* name;
    std::function<void(x11::SavedConfiguration&)> damage;
    std::size_t skipped;  // values reported and left out
    std::uint16_t screenWidth, screenHeight;
    std::size_t monitors;
    // Empty when the plan sets no primary output, as for the saved 0xbeef.
    std::optional<xcb_randr_output_t> primary;
    // What else the case must find in the plan.
    std::function<void(const x11::RestorePlan&)> check = [](const x11::RestorePlan&) {};
};

// GoogleTest finds this by the type of its argument and prints the name of a case instead of its
// raw bytes.
void PrintTo(const PlanCase& value, std::ostream* out) { *out << value.name; }

// The leading :: is needed here, since inside vistrel::testing a plain `testing` means this
// namespace and not GoogleTest's.
class RestorePlanTest : public ::testing::TestWithParam<PlanCase> {};

// The pointer leads into `plan` and is good only as long as the plan lives; it is null when the
// plan has no target for that CRTC.
const x11::CrtcTarget* planned(const x11::RestorePlan& plan, xcb_randr_crtc_t id) {
    for (const x11::CrtcTarget& t : plan.change.layout.crtcs) {
        if (t.crtc == id) return &t;
    }
    return nullptr;
}

// Whatever the saved values, what the server can take is put back: the screen, the
// CRTC at its mode and position without panning, the primary output; the rest is
// named and left out, and the pane monitors always go.
TEST_P(RestorePlanTest, ChecksEverySavedValueAgainstTheServer) {
    x11::SavedConfiguration saved = beforeTheSplit();
    GetParam().damage(saved);
    x11::RandrState server = splitServer();
    // This monitor is in neither the saved monitors nor the published names, and is still expected
    // among the removals.
    x11::RandrMonitor added;
    added.nameText = "Added";
    added.width = added.height = 100;
    server.monitors.push_back(added);
    const x11::RestorePlan plan = x11::planRestore(server, saved);
    EXPECT_EQ(plan.skipped.size(), GetParam().skipped) << ::testing::PrintToString(plan.skipped);
    EXPECT_EQ(plan.change.layout.screenWidth, GetParam().screenWidth);
    EXPECT_EQ(plan.change.layout.screenHeight, GetParam().screenHeight);
    EXPECT_EQ(plan.change.layout.monitors.size(), GetParam().monitors);
    EXPECT_EQ(plan.change.layout.primary, GetParam().primary);
    // The names are expected in the order of the server's list. The extra parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(plan.change.layout.removeMonitors, (std::vector<std::string>{"Pane 1", "Pane 2", "Added"}));
    const auto lit = std::find_if(plan.change.layout.crtcs.begin(), plan.change.layout.crtcs.end(),
                                  [](const x11::CrtcTarget& t) { return t.crtc == 0x3f; });
    ASSERT_NE(lit, plan.change.layout.crtcs.end());
    // These values are the same for each row, even where the damage hits this very CRTC: the
    // unknown mode 0x77 still ends as 0x5e, the missing output 0xdead as 0x4e, and x -5 as 0.
    EXPECT_EQ(lit->x, 0);
    EXPECT_EQ(lit->y, 0);
    EXPECT_EQ(lit->mode, 0x5eu);
    EXPECT_EQ(lit->outputs, (std::vector<xcb_randr_output_t>{0x4e}));
    EXPECT_FALSE(lit->panning.active());
    EXPECT_EQ(plan.refusal, "");
    // No output is driven by two CRTCs, and the CRTCs that go off go first.
    std::vector<xcb_randr_output_t> driven;
    bool litSeen = false;
    for (const x11::CrtcTarget& t : plan.change.layout.crtcs) {
        // In AnOffCrtcWithoutRotation 0x40 is off and 0x3f lit, so 0x40 has to come first although
        // it is second in the saved list.
        EXPECT_FALSE(litSeen && t.mode == 0) << "CRTC " << t.crtc << " goes off after a lit one";
        litSeen = litSeen || t.mode != 0;
        for (xcb_randr_output_t o : t.outputs) {
            // Counted before the output is added, so a repeat within one CRTC fails as well as one
            // across two.
            EXPECT_EQ(std::count(driven.begin(), driven.end(), o), 0) << "output " << o;
            driven.push_back(o);
        }
    }
    GetParam().check(plan);
}

// The last argument names each test after its row, so the names must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Values, RestorePlanTest,
    ::testing::Values(
        PlanCase{"Intact", [](auto&) {}, 0, 5120, 1440, 1, 0x4e},
        PlanCase{"TwentyThousandMonitors",
                 [](auto& s) {
                     // The names all differ, so it is the number that is cut: of 20001 saved
                     // monitors 64 stay, and a single line reports the rest.
                     for (int i = 0; i < 20000; ++i)
                         s.monitors.push_back({"M" + std::to_string(i), false, 0, 0, 10, 10, 1, 1, {}});
                 },
                 1, 5120, 1440, 64, 0x4e},
        PlanCase{"TwentyThousandCrtcsAndOutputs",
                 [](auto& s) {
                     // Each round repeats both CRTC 0x3f and output 0x4e, far more faults than the
                     // report may list, so the count stops at kMaxSkippedLines while the first
                     // entry is still restored.
                     for (std::uint32_t i = 0; i < 20000; ++i) {
                         s.crtcs.push_back({0x3f, 0, 0, 0x5e, XCB_RANDR_ROTATION_ROTATE_0, {0x4e}, {}});
                         // Looked up anew each round, because the push_back above may have moved
                         // the elements.
                         s.crtcs[0].outputs.push_back(0x4e);
                     }
                 },
                 x11::kMaxSkippedLines, 5120, 1440, 1, 0x4e},
        PlanCase{"AnOutputThatDoesNotExist", [](auto& s) { s.crtcs[0].outputs = {0xdead}; }, 2, 5120, 1440, 1,
                 0x4e},
        // What the server itself would refuse with BadValue or BadMatch.
        PlanCase{"AnOffCrtcWithoutRotation", [](auto& s) { s.crtcs[1].rotation = 0; }, 1, 5120, 1440, 1, 0x4e,
                 [](const x11::RestorePlan& p) {
                     // Stops before the null pointer would be followed if the CRTC were left out
                     // of the plan.
                     ASSERT_TRUE(planned(p, 0x40));
                     EXPECT_EQ(planned(p, 0x40)->rotation, XCB_RANDR_ROTATION_ROTATE_0);
                 }},
        PlanCase{"TwoTurnsAtOnce",
                 [](auto& s) { s.crtcs[0].rotation = XCB_RANDR_ROTATION_ROTATE_0 | XCB_RANDR_ROTATION_ROTATE_90; },
                 1, 5120, 1440, 1, 0x4e,
                 [](const x11::RestorePlan& p) { EXPECT_EQ(planned(p, 0x3f)->rotation, XCB_RANDR_ROTATION_ROTATE_0); }},
        PlanCase{"BitsBeyondTheReflections", [](auto& s) { s.crtcs[0].rotation = 0x41; }, 1, 5120, 1440, 1, 0x4e},
        PlanCase{"ARotationTheCrtcDoesNotSupport",
                 [](auto& s) { s.crtcs[0].rotation = XCB_RANDR_ROTATION_ROTATE_0 | XCB_RANDR_ROTATION_REFLECT_X; },
                 1, 5120, 1440, 1, 0x4e},
        PlanCase{"AnOutputListedTwice", [](auto& s) { s.crtcs[0].outputs = {0x4e, 0x4e}; }, 1, 5120, 1440, 1,
                 0x4e},
        PlanCase{"OneOutputOnTwoCrtcs",
                 [](auto& s) {
                     // Mode and output both suit CRTC 0x40; only the first CRTC's claim on 0x4e
                     // stands against them.
                     s.crtcs[1].mode = 0x60;
                     s.crtcs[1].outputs = {0x4e};
                 },
                 2, 5120, 1440, 1, 0x4e},
        PlanCase{"AnOutputThatCannotUseTheCrtc", [](auto& s) { s.crtcs[0].outputs = {0x4f}; }, 2, 5120, 1440, 1,
                 0x4e},
        PlanCase{"APanningSmallerThanTheMode",
                 [](auto& s) { s.crtcs[0].panning = {0, 0, 100, 100, 0, 0, 100, 100, 0, 0, 0, 0}; }, 1, 5120, 1440,
                 1, 0x4e},
        PlanCase{"MillimetresOfAStadium",
                 [](auto& s) {
                     // 4000000000 still fits an unsigned 32-bit field, so the value can be saved
                     // and has to be caught by its size. Both sides together make one report.
                     s.screenMmWidth = 4000000000u;
                     s.screenMmHeight = 4000000000u;
                 },
                 1, 5120, 1440, 1, 0x4e,
                 [](const x11::RestorePlan& p) { EXPECT_LT(p.change.layout.screenMmWidth, 100000u); }},
        PlanCase{"AModeThatIsNotListed", [](auto& s) { s.crtcs[0].mode = 0x77; }, 1, 5120, 1440, 1, 0x4e},
        PlanCase{"AModeTheOutputDoesNotOffer",
                 [](auto& s) {
                     // Only 0x4f is dropped, since it does not list mode 0x5e; 0x4e stays on the
                     // CRTC.
                     s.crtcs[0].outputs = {0x4e, 0x4f};
                 },
                 1, 5120, 1440, 1, 0x4e},
        PlanCase{"ACrtcThatDoesNotExist", [](auto& s) { s.crtcs[1].crtc = 0x99; }, 1, 5120, 1440, 1, 0x4e},
        PlanCase{"ANegativePosition",
                 [](auto& s) {
                     // Two separate faults in one CRTC, hence two reports: a position left of the
                     // screen and a rotation that names no turn.
                     s.crtcs[0].x = -5;
                     s.crtcs[0].rotation = 0;
                 },
                 2, 5120, 1440, 1, 0x4e},
        PlanCase{"AScreenOfMinusOne",
                 [](auto& s) {
                     // The cast gives 65535, above the server's 32767. Width and height are
                     // reported as one value, and the plan returns to 5120 x 1440.
                     s.screenWidth = static_cast<std::uint16_t>(-1);
                     s.screenHeight = static_cast<std::uint16_t>(-1);
                 },
                 1, 5120, 1440, 1, 0x4e},
        PlanCase{"AScreenTooSmallForTheCrtc",
                 [](auto& s) {
                     // Within the server's limits, but smaller than the 5120 x 1440 of the CRTC it
                     // has to hold.
                     s.screenWidth = 100;
                     s.screenHeight = 100;
                 },
                 1, 5120, 1440, 1, 0x4e},
        PlanCase{"APrimaryThatDoesNotExist", [](auto& s) { s.primary = 0xbeef; }, 1, 5120, 1440, 1,
                 std::nullopt},
        PlanCase{"MonitorsOffTheScreenTwiceOrWithAnOutputsName",
                 [](auto& s) {
                     // Five monitors, each with its own fault: a name already used, a place at
                     // 9000 past the 5120 wide screen, the name of an output, an output the server
                     // lacks, and an empty name. The first "Left" is the one that stays.
                     s.monitors.push_back({"Left", false, 0, 0, 10, 10, 1, 1, {}});
                     s.monitors.push_back({"Far", false, 9000, 0, 10, 10, 1, 1, {}});
                     s.monitors.push_back({"DUMMY0", false, 0, 0, 10, 10, 1, 1, {}});
                     s.monitors.push_back({"Ghost", false, 0, 0, 10, 10, 1, 1, {0xdead}});
                     s.monitors.push_back({"", false, 0, 0, 10, 10, 1, 1, {}});
                 },
                 5, 5120, 1440, 1, 0x4e},
        PlanCase{"APanningOffTheScreen",
                 [](auto& s) { s.crtcs[0].panning = {0, 0, 9000, 1440, 0, 0, 5120, 1440, 0, 0, 0, 0}; }, 1,
                 5120, 1440, 1, 0x4e}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy that would leave the physical monitor dark is refused as a whole, for the
// other copy or the last resort to serve.
TEST(RestorePlan, RefusesACopyThatLeavesThePhysicalMonitorDark) {
    struct Case {
        const char* name;
        std::function<void(x11::SavedConfiguration&)> damage;
    };
    const Case cases[] = {
        {"every CRTC off", [](auto& s) { s.crtcs[0].mode = 0; }},
        {"the split's output off, another on",
         [](auto& s) {
             // Output 0x4f lists mode 0x60 and CRTC 0x40, so the second CRTC is set up
             // consistently and something would be lit. The copy must be refused all the same, as
             // 0x4e goes dark.
             s.crtcs[0].mode = 0;
             s.crtcs[1].mode = 0x60;
             s.crtcs[1].outputs = {0x4f};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x11::SavedConfiguration saved = beforeTheSplit();
        c.damage(saved);
        EXPECT_NE(x11::planRestore(splitServer(), saved).refusal, "");
    }
}

// The last resort: the physical monitor at its mode at +0+0 without panning, on a
// screen its size, its output primary, the panes gone; found however the split was.
TEST(RestorePlan, TheLastResortShowsThePhysicalMonitor) {
    struct Case {
        const char* name;
        std::function<void(x11::RandrState&)> state;
    };
    const Case cases[] = {
        {"a composited split", [](auto&) {}},
        {"a direct split",
         [](x11::RandrState& s) {
             // Here the screen has not grown and nothing is panned; the first pane carries the
             // output itself.
             s.screenHeight = 1440;
             s.crtcs[0].panning = {};
             s.crtcs[0].viewport = Rect(0, 0, 5120, 1440);
             s.monitors[0].outputs = {0x4e};
         }},
        {"the monitor turned off by another client",
         [](x11::RandrState& s) {
             // Both sides of the link are cleared, so the plan has to find the CRTC and mode from
             // what the output lists.
             s.crtcs[0].mode = 0;
             s.crtcs[0].outputs = {};
             s.outputs[0].crtc = 0;
         }},
        {"the monitor moved far out and rotated by garbage",
         [](x11::RandrState& s) {
             s.crtcs[0].panning = {};
             s.crtcs[0].viewport = Rect(3000, 1440, 5120, 1440);
             s.crtcs[0].rotation = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x11::RandrState now = splitServer();
        c.state(now);
        // "Gone" is not on the server and must be missing from the removals below, which name only
        // monitors that exist.
        const x11::FallbackPlan plan = x11::planFallback(now, {"Pane 1", "Pane 2", "Gone"});
        ASSERT_EQ(plan.refusal, "");
        const x11::LayoutTarget& t = plan.change.layout;
        EXPECT_EQ(t.screenWidth, 5120);
        EXPECT_EQ(t.screenHeight, 1440);
        // CRTC 0x40 is off already and gets no target of its own.
        ASSERT_EQ(t.crtcs.size(), 1u);
        EXPECT_EQ(t.crtcs[0].crtc, 0x3fu);
        EXPECT_EQ(t.crtcs[0].mode, 0x5eu);
        EXPECT_EQ(t.crtcs[0].x, 0);
        EXPECT_EQ(t.crtcs[0].y, 0);
        EXPECT_EQ(t.crtcs[0].rotation, XCB_RANDR_ROTATION_ROTATE_0);
        EXPECT_EQ(t.crtcs[0].outputs, (std::vector<xcb_randr_output_t>{0x4e}));
        EXPECT_FALSE(t.crtcs[0].panning.active());
        EXPECT_EQ(t.primary, 0x4eu);
        EXPECT_EQ(t.removeMonitors, (std::vector<std::string>{"Pane 1", "Pane 2"}));
        EXPECT_NE(plan.shown.find("DUMMY0 shows 5120 x 1440"), std::string::npos) << plan.shown;
    }
}

// A recovery file from before the server restarted: the server carries no marker of
// that run, so nothing of it is applied, and the file goes.
TEST(CrashRecovery, IgnoresAFileTheServerHasNoMarkerOf) {
    XorgServer& server = XorgServer::shared();
    server.reset();
    const std::string path = x11::recoveryFilePath(server.displayName());
    x11::SavedConfiguration stale = sample();
    // The display has to match, so that the missing marker is what rules the file out.
    stale.displayName = server.displayName();
    // Process 1 is running on any Linux system, so the pid alone does not show that the run is
    // over.
    stale.pid = 1;
    ASSERT_TRUE(x11::writeRecoveryFile(path, stale));
    auto opened = x11::X11Desktop::open(server.displayName());
    ASSERT_TRUE(opened) << opened.error().text;
    auto desktop = std::move(*opened);
    EXPECT_FALSE(std::filesystem::exists(path));
    const x11::RandrState s = observe(server.displayName());
    EXPECT_EQ(s.screenHeight, 1440);
    // The saved screen height is 1440 too, so the missing monitor is what shows that nothing was
    // applied.
    EXPECT_FALSE(s.monitor("Left"));
}

// Kept as evidence, out of the way of the next run's file.
TEST(CrashRecovery, ADamagedFileDoesNotStopTheStartAndIsMovedAside) {
    XorgServer& server = XorgServer::shared();
    server.reset();
    const std::string path = x11::recoveryFilePath(server.displayName());
    const auto folder = std::filesystem::path(path).parent_path();
    // std::ofstream creates the file but not its folder.
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the broken text is on disk
    // before the desktop opens.
    std::ofstream(path) << "{\"display\": ";
    auto opened = x11::X11Desktop::open(server.displayName());
    ASSERT_TRUE(opened) << opened.error().text;
    auto desktop = std::move(*opened);
    EXPECT_FALSE(std::filesystem::exists(path));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the path begins with the prefix.
        if (entry.path().string().rfind(path + ".damaged-", 0) == 0) {
            ++aside;
            std::filesystem::remove(entry.path());
        }
    }
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace vistrel::testing
