/*
 * Checks the display port against the mutter of a private GNOME session: what it reads of the
 * monitors, how it judges and applies layouts, and how it reports a refusal. The layout tests
 * share a fixture with two monitors, build candidate layouts from mutter's current state, and ask
 * for the state afresh after an apply or a verify to see what really changed. The last test needs
 * no layout: it probes mutter's services, ends mutter and probes again over the same bus
 * connection.
 */
#include "platform/gnome/display_config.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <csignal>
#include <cstdio>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/mutter_services.h"

namespace vistrel::testing {
namespace {

using gnome::ApplyMethod;
using gnome::DisplayConfig;
using gnome::DisplayState;
using gnome::LogicalMonitorConfig;
using gnome::MonitorsLayout;

// Two monitors standing for physical ones: a wide one and a 120 Hz one.
class DisplayConfigTest : public ::testing::Test {
protected:
    GnomeSession session{{"5120x1440", "2560x1440@120"}};
    // Declared after the session, so it connects once the session is there and is destroyed before
    // it.
    DisplayConfig displays{connectTo(session)};

    // Places the tops left of Meta-0 and Meta-1, each in its current mode. Exactly one of them is
    // primary, and only the narrow one's scale can differ from 1. Both monitors must exist and
    // have a current mode, since neither lookup is checked.
    MonitorsLayout twoMonitors(QPoint wide, QPoint narrow, bool widePrimary = true, double narrowScale = 1) {
        const DisplayState state = stateOf(displays);
        MonitorsLayout layout;
        layout.logicalMonitors = {
            {wide.x(), wide.y(), 1, 0, widePrimary, {{"Meta-0", state.monitor("Meta-0")->currentMode()->id}}},
            {narrow.x(),
             narrow.y(),
             narrowScale,
             0,
             !widePrimary,
             {{"Meta-1", state.monitor("Meta-1")->currentMode()->id}}}};
        return layout;
    }
};

TEST_F(DisplayConfigTest, CurrentStateListsTheMonitorsModesAndLayout) {
    const DisplayState state = stateOf(displays);
    ASSERT_EQ(state.monitors.size(), 2);
    const gnome::Monitor* wide = state.monitor("Meta-0");
    const gnome::Monitor* fast = state.monitor("Meta-1");
    ASSERT_TRUE(wide && fast);
    ASSERT_NE(wide->currentMode(), nullptr);
    EXPECT_EQ(wide->currentMode()->width, 5120);
    EXPECT_EQ(wide->currentMode()->height, 1440);
    EXPECT_NEAR(wide->currentMode()->refreshRate, 60, 0.01);
    EXPECT_EQ(wide->preferredMode(), wide->currentMode());
    EXPECT_NEAR(fast->currentMode()->refreshRate, 120, 0.01);
    EXPECT_FALSE(wide->isVirtual());  // the fixture's monitors are not RecordVirtual's
    EXPECT_FALSE(wide->currentMode()->supportedScales.isEmpty());

    ASSERT_EQ(state.logicalMonitors.size(), 2);
    // Counted over both, so the test does not depend on which monitor mutter makes primary.
    int primaries = 0;
    for (const auto& l : state.logicalMonitors) {
        primaries += l.primary ? 1 : 0;
        EXPECT_EQ(l.monitors.size(), 1);
        EXPECT_EQ(l.scale, 1);
    }
    EXPECT_EQ(primaries, 1);
    // An empty text means no fault. The union below is 5120 + 2560 = 7680 wide whichever monitor
    // comes first.
    EXPECT_EQ(state.faultOf(state.layout()), QString());
    // Mutter lines the monitors up from the left.
    EXPECT_EQ(state.geometryOf("Meta-0").united(state.geometryOf("Meta-1")), QRect(0, 0, 7680, 1440));
}

// The rules checked here are the ones mutter applies: for every layout both agree.
TEST_F(DisplayConfigTest, MutterJudgesLayoutsAsTheRulesDo) {
    struct Case {
        const char* name;
        QPoint wide, narrow;
        bool widePrimary;
    };
    // The wide monitor covers columns 0 to 5119. A narrow one below it at x 5119 shares one
    // column, while at 5120 only the corners meet; beside it, 5121 leaves a column empty and 5000
    // overlaps 120 columns. No verdict is listed, because the test asks only for agreement.
    const Case cases[] = {
        {"narrow below", {0, 0}, {0, 1440}, true},
        {"narrow right", {0, 0}, {5120, 0}, true},
        {"narrow above, primary", {0, 1440}, {2000, 0}, false},
        {"a one-pixel shared edge", {0, 0}, {5119, 1440}, true},
        {"a gap", {0, 0}, {5121, 0}, true},
        {"corners touching", {0, 0}, {5120, 1440}, true},
        {"overlap", {0, 0}, {5000, 0}, true},
        {"offset", {10, 0}, {10, 1440}, true},
    };
    const DisplayState state = stateOf(displays);
    for (const auto& c : cases) {
        const MonitorsLayout layout = twoMonitors(c.wide, c.narrow, c.widePrimary);
        const QString ours = state.faultOf(layout);
        const Status mutters = displays.apply(layout, ApplyMethod::Verify);
        EXPECT_EQ(ours.isEmpty(), mutters.has_value())
            << c.name << ": " << (mutters ? "" : mutters.error().text);
        // A refusal by both is not enough: mutter's message must contain the rules' own wording,
        // so refusing for different reasons fails too.
        if (!mutters) {
            EXPECT_TRUE(gnome::textOf(mutters.error()).contains(ours))
                << c.name << ": " << mutters.error().text;
        }
    }
    EXPECT_EQ(stateOf(displays).logicalMonitors, state.logicalMonitors);  // verifying changes nothing
}

TEST_F(DisplayConfigTest, AppliesALayoutAndPutsTheOldOneBackExactly) {
    const DisplayState before = stateOf(displays);
    // Listens before the apply, so a signal that comes early is still counted.
    QSignalSpy changed(&displays, &DisplayConfig::monitorsChanged);

    // In the pixel layout the narrow monitor stays 1440 high at scale 2, so its bottom edge meets
    // the wide one's top at y 1440.
    MonitorsLayout below = twoMonitors({0, 1440}, {1000, 0}, false, 2);
    expectOk(displays.apply(below));
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
    const DisplayState applied = stateOf(displays);
    EXPECT_EQ(applied.geometryOf("Meta-0"), QRect(0, 1440, 5120, 1440));
    EXPECT_EQ(applied.logicalMonitorOf("Meta-1")->x, 1000);
    EXPECT_EQ(applied.logicalMonitorOf("Meta-1")->scale, 2);
    EXPECT_TRUE(applied.logicalMonitorOf("Meta-1")->primary);
    EXPECT_EQ(applied.layout(), below);

    expectOk(displays.apply(before.layout()));
    const DisplayState after = stateOf(displays);
    EXPECT_EQ(after.logicalMonitors, before.logicalMonitors);
    EXPECT_EQ(after.monitors, before.monitors);
}

TEST_F(DisplayConfigTest, ARefusedLayoutNamesMuttersReasonAndChangesNothing) {
    const DisplayState before = stateOf(displays);
    const Status refused = displays.apply(twoMonitors({0, 0}, {5121, 0}));
    // Stops here on success, as there would be no error to read below.
    ASSERT_FALSE(refused);
    const std::string& why = refused.error().text;
    EXPECT_NE(why.find("ApplyMonitorsConfig"), std::string::npos) << why;
    EXPECT_NE(why.find("not adjacent"), std::string::npos) << why;
    EXPECT_EQ(stateOf(displays).logicalMonitors, before.logicalMonitors);

    // Starts from the layout mutter already holds, so the unknown connector is the only thing
    // wrong with it.
    MonitorsLayout unknown = before.layout();
    unknown.logicalMonitors[0].monitors[0].connector = "DP-9";
    ASSERT_FALSE(displays.apply(unknown));
}

}  // namespace
}  // namespace vistrel::testing

namespace vistrel::testing {
namespace {

TEST(MutterServicesTest, AHeadlessMutterOffersWhatASplitNeedsAndOneThatIsGoneIsNamed) {
    GnomeSession session;
    QDBusConnection bus = connectTo(session);
    const gnome::MutterServices offered = gnome::probeMutterServices(bus);
    std::printf("ScreenCast version %d, RemoteDesktop version %d, devices %u\n", offered.screenCastVersion,
                offered.remoteDesktopVersion, offered.remoteDesktopDevices);
    EXPECT_TRUE(offered.canSplit()) << offered.missing().toStdString();
    EXPECT_EQ(offered.missing(), QString());

    ::kill(session.mutterPid(), SIGTERM);
    // The signal does not wait for mutter to exit, and its services need not vanish together, so
    // each is waited for before the final probe.
    ASSERT_TRUE(waitUntil([&] { return !gnome::probeMutterServices(bus).displayConfig; }));
    ASSERT_TRUE(waitUntil([&] { return gnome::probeMutterServices(bus).remoteDesktopVersion == 0; }));
    const gnome::MutterServices gone = gnome::probeMutterServices(bus);
    EXPECT_FALSE(gone.canSplit());
    EXPECT_TRUE(gone.missing().contains("DisplayConfig")) << gone.missing().toStdString();
    EXPECT_TRUE(gone.missing().contains("RemoteDesktop is not on the session bus"))
        << gone.missing().toStdString();
}

}  // namespace
}  // namespace vistrel::testing
