#include "platform/x11/layout_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vistrel::testing {
namespace {

using x11::ArrangementPlan;
using x11::ArrangementRequest;
using x11::PaneRequest;
using x11::Panning;
using x11::RandrState;

constexpr xcb_randr_crtc_t kCrtc = 0x3f;
constexpr xcb_randr_output_t kOutput = 0x4e;
constexpr xcb_randr_mode_t kMode60 = 0x5e;   // 5120 x 1440 at 59.96 Hz
constexpr xcb_randr_mode_t kMode120 = 0x5f;  // 5120 x 1440 at 119.9 Hz
constexpr xcb_randr_mode_t kMode2560 = 0x60;

// A 5120 x 1440 monitor alone on its screen, as a desktop has it before any split.
RandrState desktop() {
    RandrState s;
    s.screenWidth = 5120;
    s.screenHeight = 1440;
    s.screenMmWidth = 1190;
    s.screenMmHeight = 335;
    s.minWidth = 8;
    s.minHeight = 8;
    s.maxWidth = 8192;
    s.maxHeight = 8192;
    s.modes = {{kMode60, 5120, 1440, 59.96, "5120x1440"},
               {kMode120, 5120, 1440, 119.9, "5120x1440"},
               {kMode2560, 2560, 1440, 59.95, "2560x1440"}};
    x11::RandrCrtc crtc;
    crtc.id = kCrtc;
    crtc.width = 5120;
    crtc.height = 1440;
    crtc.mode = kMode60;
    crtc.outputs = {kOutput};
    crtc.viewport = Rect(0, 0, 5120, 1440);
    x11::RandrCrtc unlit;
    unlit.id = 0x40;
    s.crtcs = {crtc, unlit};
    x11::RandrOutput output;
    output.id = kOutput;
    output.name = "DUMMY0";
    output.connected = true;
    output.crtc = kCrtc;
    output.mmWidth = 1190;
    output.mmHeight = 335;
    output.modes = {kMode60, kMode120, kMode2560};
    s.outputs = {output};
    s.monitors = {{0x100, "DUMMY0", true, true, 0, 0, 5120, 1440, 1190, 335, {kOutput}}};
    s.primary = kOutput;
    return s;
}

// The same monitor running at 120 Hz.
RandrState fastDesktop() {
    RandrState s = desktop();
    s.crtcs[0].mode = kMode120;
    return s;
}

// The same desktop during a composited split of panes 1080 points high: the screen
// holds the pane row above the output, which pans over all of it.
RandrState compositedSplit() {
    RandrState s = desktop();
    s.screenHeight = 2520;
    s.screenMmHeight = 586;
    x11::RandrCrtc& crtc = s.crtcs[0];
    crtc.y = 0;
    crtc.height = 2520;
    crtc.panning = Panning{0, 0, 5120, 2520, 0, 1080, 5120, 1440, 0, 0, 0, 0};
    crtc.viewport = Rect(0, 1080, 5120, 1440);
    s.monitors = {{0x101, "Pane 1", false, false, 0, 0, 960, 1080, 223, 335, {}},
                  {0x102, "Pane 2", true, false, 960, 0, 1920, 1080, 446, 335, {kOutput}},
                  {0x103, "Pane 3", false, false, 2880, 0, 960, 1080, 223, 335, {}}};
    return s;
}

const x11::RunIdentity kRun{":7", "feedc0de", "host 4242 987654", 4242, "987654"};

PaneRequest pane(int index, double x, double width, double height, bool oneToOne = true, double rate = 60) {
    PaneRequest p;
    p.name = "Pane " + std::to_string(index + 1);
    p.origin = Point{x, 0};
    p.width = width;
    p.height = height;
    p.oneToOne = oneToOne;
    p.rate = rate;
    p.sizeMM = {width * 0.232421875, 335};
    p.vendor = 20560;
    p.product = 3408;
    p.serial = 20480 + static_cast<std::uint32_t>(index);
    return p;
}

// Panes of the given widths side by side from the origin, the output below them.
ArrangementRequest row(std::vector<double> widths, double height, bool oneToOne = true, double rate = 60) {
    ArrangementRequest r;
    double x = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        r.panes.push_back(pane(static_cast<int>(i), x, widths[i], height, oneToOne, rate));
        r.panes.back().primary = i == widths.size() / 2;
        x += widths[i];
    }
    r.outputOrigins[kOutput] = Point{0, height};
    return r;
}

struct MonitorWant {
    std::string name;
    std::int16_t x, y;
    std::uint16_t width, height;
    bool primary;
    bool carriesOutput;
};

// Rows name their fields; those left out are false, zero or empty.
struct PlanCase {
    const char* name = nullptr;
    RandrState now{};
    ArrangementRequest request{};
    bool withSaved = false;  // a run whose first change saved desktop()
    SplitKind kind{};
    std::uint16_t screenWidth = 0, screenHeight = 0;
    xcb_randr_mode_t mode = 0;  // of the output's CRTC
    std::int16_t crtcX = 0, crtcY = 0;
    Panning panning{};
    std::vector<MonitorWant> monitors{};
    std::vector<std::string> removed{};
};

void PrintTo(const PlanCase& value, std::ostream* out) { *out << value.name; }

ArrangementRequest withRate(ArrangementRequest r, double rate) {
    for (PaneRequest& p : r.panes) p.rate = rate;
    return r;
}
ArrangementRequest compositedOnly(ArrangementRequest r) {
    r.directAllowed = false;
    return r;
}
ArrangementRequest shiftedLeft(ArrangementRequest r, double by) {
    for (PaneRequest& p : r.panes) p.origin->x -= by;
    return r;
}

const Panning kPanned2520{0, 0, 5120, 2520, 0, 1080, 5120, 1440, 0, 0, 0, 0};
const Panning kPanned2880{0, 0, 5120, 2880, 0, 1440, 5120, 1440, 0, 0, 0, 0};

const MonitorWant kDirect3[] = {{"Pane 1", 0, 0, 1280, 1440, false, false},
                                {"Pane 2", 1280, 0, 2560, 1440, true, true},
                                {"Pane 3", 3840, 0, 1280, 1440, false, false}};
const MonitorWant kScaled3[] = {{"Pane 1", 0, 0, 960, 1080, false, false},
                                {"Pane 2", 960, 0, 1920, 1080, true, true},
                                {"Pane 3", 2880, 0, 960, 1080, false, false}};

std::vector<PlanCase> planCases() {
    const std::vector<MonitorWant> direct3(std::begin(kDirect3), std::end(kDirect3));
    const std::vector<MonitorWant> scaled3(std::begin(kScaled3), std::end(kScaled3));
    return {
        {.name = "PanesShownOneToOneAreTheOutputItself",
         .now = desktop(),
         .request = row({1280, 2560, 1280}, 1440),
         .kind = SplitKind::Direct,
         .screenWidth = 5120,
         .screenHeight = 1440,
         .mode = kMode60,
         .monitors = direct3},
        {.name = "TheOutputTakesThePanesRate",
         .now = desktop(),
         .request = withRate(row({1280, 2560, 1280}, 1440), 119.9),
         .kind = SplitKind::Direct,
         .screenWidth = 5120,
         .screenHeight = 1440,
         .mode = kMode120,
         .monitors = direct3},
        {.name = "ARateTheOutputLacksKeepsItsMode",
         .now = desktop(),
         .request = withRate(row({1280, 2560, 1280}, 1440), 75),
         .kind = SplitKind::Direct,
         .screenWidth = 5120,
         .screenHeight = 1440,
         .mode = kMode60,
         .monitors = direct3},
        // The monitor never runs slower for the split: panes at the default 60 Hz leave a
        // monitor running at 120 Hz as it is.
        {.name = "ASlowerRateKeepsTheOutputsMode",
         .now = fastDesktop(),
         .request = row({1280, 2560, 1280}, 1440),
         .kind = SplitKind::Direct,
         .screenWidth = 5120,
         .screenHeight = 1440,
         .mode = kMode120,
         .monitors = direct3},
        {.name = "ScaledPanesAreCompositedAboveTheOutput",
         .now = desktop(),
         .request = row({960, 1920, 960}, 1080, false),
         .kind = SplitKind::Composited,
         .screenWidth = 5120,
         .screenHeight = 2520,
         .mode = kMode60,
         .crtcY = 1080,
         .panning = kPanned2520,
         .monitors = scaled3},
        {.name = "OneToOnePanesComposeWhenDirectIsNotAllowed",
         .now = desktop(),
         .request = compositedOnly(row({1280, 2560, 1280}, 1440)),
         .kind = SplitKind::Composited,
         .screenWidth = 5120,
         .screenHeight = 2880,
         .mode = kMode60,
         .crtcY = 1440,
         .panning = kPanned2880,
         .monitors = {{"Pane 1", 0, 0, 1280, 1440, false, false},
                      {"Pane 2", 1280, 0, 2560, 1440, true, true},
                      {"Pane 3", 3840, 0, 1280, 1440, false, false}}},
        // A row narrower than the output is no direct split: the output would show a
        // strip no pane covers.
        {.name = "ARowNarrowerThanTheOutputIsComposited",
         .now = desktop(),
         .request = row({1280, 2560}, 1440),
         .kind = SplitKind::Composited,
         .screenWidth = 5120,
         .screenHeight = 2880,
         .mode = kMode60,
         .crtcY = 1440,
         .panning = kPanned2880,
         .monitors = {{"Pane 1", 0, 0, 1280, 1440, false, false},
                      {"Pane 2", 1280, 0, 2560, 1440, true, true}}},
        // The target pane of two is the right one.
        {.name = "TwoPanesMakeTheRightOneTheTarget",
         .now = desktop(),
         .request = row({2560, 2560}, 1440),
         .kind = SplitKind::Direct,
         .screenWidth = 5120,
         .screenHeight = 1440,
         .mode = kMode60,
         .monitors = {{"Pane 1", 0, 0, 2560, 1440, false, false},
                      {"Pane 2", 2560, 0, 2560, 1440, true, true}}},
        // Root coordinates start at 0: a row reaching left of the origin moves right as a
        // whole, the output with it.
        {.name = "ALayoutLeftOfTheOriginIsShiftedOntoTheScreen",
         .now = desktop(),
         .request = shiftedLeft(row({960, 1920, 960}, 1080, false), 100),
         .kind = SplitKind::Composited,
         .screenWidth = 5220,
         .screenHeight = 2520,
         .mode = kMode60,
         .crtcX = 100,
         .crtcY = 1080,
         .panning = Panning{0, 0, 5220, 2520, 100, 1080, 5120, 1440, 0, 0, 0, 0},
         .monitors = scaled3},
        // Back to 1:1 from a composited split: the screen, the output's place and its
        // mode are those of the first change, the panes lie over the output again.
        {.name = "ASplitTurnsDirectOnTheScreenItFound",
         .now = compositedSplit(),
         .request = row({1280, 2560, 1280}, 1440),
         .withSaved = true,
         .kind = SplitKind::Direct,
         .screenWidth = 5120,
         .screenHeight = 1440,
         .mode = kMode60,
         .monitors = direct3},
        // Fewer panes than before: the monitor of the one gone is removed.
        {.name = "APaneNoLongerShownLosesItsMonitor",
         .now = compositedSplit(),
         .request = row({2560, 2560}, 1440),
         .withSaved = true,
         .kind = SplitKind::Direct,
         .screenWidth = 5120,
         .screenHeight = 1440,
         .mode = kMode60,
         .monitors = {{"Pane 1", 0, 0, 2560, 1440, false, false},
                      {"Pane 2", 2560, 0, 2560, 1440, true, true}},
         .removed = {"Pane 3"}},
        // An output that pans already (another tool's doing, not this run's) cannot show
        // the panes as they are.
        {.name = "AnOutputThatPansIsNeverDirect",
         .now = compositedSplit(),
         .request = row({1280, 2560, 1280}, 1440),
         .kind = SplitKind::Composited,
         .screenWidth = 5120,
         .screenHeight = 2880,
         .mode = kMode60,
         .crtcY = 1440,
         .panning = kPanned2880,
         .monitors = direct3},
    };
}

class ArrangementPlanTest : public ::testing::TestWithParam<PlanCase> {};

x11::SavedConfiguration savedDesktop() {
    x11::SavedConfiguration s = x11::SavedConfiguration::of(desktop(), kRun.displayName);
    s.token = kRun.token;
    s.pid = kRun.pid;
    s.started = kRun.started;
    s.published = {"Pane 1", "Pane 2", "Pane 3"};
    return s;
}

TEST_P(ArrangementPlanTest, PlacesTheScreenTheOutputAndThePanes) {
    const PlanCase& c = GetParam();
    const x11::SavedConfiguration saved = savedDesktop();
    const auto planned = x11::planArrangement(c.now, c.request, kRun, c.withSaved ? &saved : nullptr);
    ASSERT_TRUE(planned) << planned.error().text;
    const ArrangementPlan& plan = *planned;
    const x11::LayoutTarget& layout = plan.change.layout;
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(layout.screenWidth, c.screenWidth);
    EXPECT_EQ(layout.screenHeight, c.screenHeight);
    const auto crtc = std::find_if(layout.crtcs.begin(), layout.crtcs.end(),
                                   [](const x11::CrtcTarget& t) { return t.crtc == kCrtc; });
    ASSERT_NE(crtc, layout.crtcs.end());
    EXPECT_EQ(crtc->mode, c.mode);
    EXPECT_EQ(crtc->x, c.crtcX);
    EXPECT_EQ(crtc->y, c.crtcY);
    EXPECT_EQ(crtc->outputs, (std::vector<xcb_randr_output_t>{kOutput}));
    EXPECT_EQ(crtc->panning, c.panning);
    // An unlit CRTC is left alone.
    EXPECT_TRUE(std::none_of(layout.crtcs.begin(), layout.crtcs.end(),
                             [](const x11::CrtcTarget& t) { return t.crtc == 0x40 && t.mode != 0; }));
    ASSERT_EQ(layout.monitors.size(), c.monitors.size());
    for (std::size_t i = 0; i < c.monitors.size(); ++i) {
        const x11::MonitorTarget& m = layout.monitors[i];
        const MonitorWant& want = c.monitors[i];
        EXPECT_EQ(m.name, want.name);
        EXPECT_EQ(m.x, want.x) << m.name;
        EXPECT_EQ(m.y, want.y) << m.name;
        EXPECT_EQ(m.width, want.width) << m.name;
        EXPECT_EQ(m.height, want.height) << m.name;
        EXPECT_EQ(m.primary, want.primary) << m.name;
        EXPECT_EQ(m.outputs, want.carriesOutput ? std::vector<xcb_randr_output_t>{kOutput}
                                                : std::vector<xcb_randr_output_t>{})
            << m.name;
    }
    EXPECT_EQ(layout.primary, std::optional<xcb_randr_output_t>(kOutput));
    EXPECT_EQ(layout.removeMonitors, c.removed);
    // Each pane lies where its monitor is.
    for (std::size_t i = 0; i < c.request.panes.size(); ++i) {
        ASSERT_TRUE(plan.published[i]);
        const auto m = std::find_if(layout.monitors.begin(), layout.monitors.end(),
                                    [&](const auto& m) { return m.name == c.request.panes[i].name; });
        ASSERT_NE(m, layout.monitors.end());
        EXPECT_EQ(plan.origins[i], (Point{static_cast<double>(m->x), static_cast<double>(m->y)}));
    }
}

INSTANTIATE_TEST_SUITE_P(States, ArrangementPlanTest, ::testing::ValuesIn(planCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What a later run needs to undo the change is recorded before any of it is made, and
// the description of the panes once it stands.
TEST(ArrangementPlan, RecordsTheChangeBeforeMakingIt) {
    const auto planned = x11::planArrangement(desktop(), row({1280, 2560, 1280}, 1440), kRun, nullptr);
    const ArrangementPlan& plan = *planned;
    // The first change saves the desktop it found, as this run's, with every pane monitor.
    EXPECT_EQ(plan.saved.token, kRun.token);
    EXPECT_EQ(plan.saved.pid, kRun.pid);
    EXPECT_EQ(plan.saved.started, kRun.started);
    EXPECT_EQ(plan.saved.screenHeight, 1440);
    EXPECT_EQ(plan.saved.primary, kOutput);
    EXPECT_EQ(plan.saved.published, (std::vector<std::string>{"Pane 1", "Pane 2", "Pane 3"}));
    ASSERT_EQ(plan.change.record.size(), 3u);
    EXPECT_EQ(plan.change.record[0].name, x11::kSavedProperty);
    const auto saved = x11::SavedConfiguration::fromJson(plan.change.record[0].text);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->published, plan.saved.published);
    EXPECT_EQ(plan.change.record[1].name, x11::kSessionProperty);
    EXPECT_EQ(plan.change.record[1].text, kRun.token);
    EXPECT_EQ(plan.change.record[2].name, x11::kOwnerProperty);
    EXPECT_EQ(plan.change.record[2].text, kRun.owner);

    ASSERT_EQ(plan.change.afterwards.size(), 1u);
    const x11::RootProperty& panes = plan.change.afterwards[0];
    EXPECT_EQ(panes.name, x11::kPanesProperty);
    ASSERT_EQ(panes.words.size(), 24u);
    // Pane 2: its monitor's name, identity and rectangle.
    const std::vector<x11::PropertyWord> second(panes.words.begin() + 8, panes.words.begin() + 16);
    EXPECT_EQ(second, (std::vector<x11::PropertyWord>{{0, "Pane 2"},
                                                      {20560, {}},
                                                      {3408, {}},
                                                      {20481, {}},
                                                      {1280, {}},
                                                      {0, {}},
                                                      {2560, {}},
                                                      {1440, {}}}));
}

// A later change keeps what the first one saved: the desktop as it was before the run.
TEST(ArrangementPlan, ALaterChangeKeepsTheFirstOnesSavedConfiguration) {
    x11::SavedConfiguration saved = savedDesktop();
    saved.published = {"Pane 1", "Pane 2"};
    const auto planned =
        x11::planArrangement(compositedSplit(), row({960, 1920, 960}, 1080, false), kRun, &saved);
    const ArrangementPlan& plan = *planned;
    EXPECT_EQ(plan.saved.screenHeight, 1440);
    ASSERT_EQ(plan.saved.crtcs.size(), 2u);
    EXPECT_FALSE(plan.saved.crtcs[0].panning.active());
    EXPECT_EQ(plan.saved.published, (std::vector<std::string>{"Pane 1", "Pane 2", "Pane 3"}));
}

// A configuration that cannot be made fails before anything is sent, saying why.
TEST(ArrangementPlan, RefusesWhatTheServerCannotTake) {
    struct Case {
        const char* name;
        RandrState now;
        ArrangementRequest request;
        std::string cause;
    };
    RandrState small = desktop();
    small.maxWidth = 5120;
    small.maxHeight = 2048;
    ArrangementRequest unknownMode = row({1280, 2560, 1280}, 1440);
    unknownMode.outputModes[kOutput] = 0x77;
    const Case cases[] = {
        {"screen beyond the largest", small, compositedOnly(row({1280, 2560, 1280}, 1440)),
         "the panes need a larger screen than the X server allows (5120 x 2880, at most 5120 x 2048)"},
        {"mode the output lacks", desktop(), unknownMode,
         "the X server does not offer a mode the panes need (mode 119 on output DUMMY0)"},
    };
    for (const Case& c : cases) {
        const auto planned = x11::planArrangement(c.now, c.request, kRun, nullptr);
        ASSERT_FALSE(planned) << c.name;
        EXPECT_EQ(planned.error().text, c.cause) << c.name;
        EXPECT_EQ(planned.error().kind, Error::Kind::Refused) << c.name;
    }
}

// A refused change goes back to the state before it: its screen, the output's panning
// and place, the monitors it had; the monitors the change added go.
TEST(ArrangementPlan, PutsBackTheStateBeforeARefusedChange) {
    const x11::LayoutPlan back =
        x11::planPutBack(compositedSplit(), {"Pane 1", "Pane 2", "Pane 3", "Pane 4"});
    const x11::LayoutTarget& layout = back.layout;
    EXPECT_EQ(layout.screenWidth, 5120);
    EXPECT_EQ(layout.screenHeight, 2520);
    ASSERT_EQ(layout.crtcs.size(), 2u);
    EXPECT_EQ(layout.crtcs[0].x, 0);
    EXPECT_EQ(layout.crtcs[0].y, 1080);
    EXPECT_EQ(layout.crtcs[0].panning, kPanned2520);
    EXPECT_EQ(layout.crtcs[1].mode, 0u);
    EXPECT_EQ(layout.removeMonitors, (std::vector<std::string>{"Pane 4"}));
    ASSERT_EQ(layout.monitors.size(), 3u);
    EXPECT_EQ(layout.monitors[1].name, "Pane 2");
    EXPECT_TRUE(layout.monitors[1].primary);
    EXPECT_EQ(layout.primary, std::optional<xcb_randr_output_t>(kOutput));
    EXPECT_TRUE(back.record.empty());
    EXPECT_TRUE(back.afterwards.empty());
}

}  // namespace
}  // namespace vistrel::testing
