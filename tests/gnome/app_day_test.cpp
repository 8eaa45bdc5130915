// A day of use in a minute, on a private headless GNOME Shell (the user's desktop): a
// window open before the split and the settings window, a split started, toggled and
// changed between two and three panes many times, then quit. After every step: Vistrel
// is alive, the panes are where they should be, the picture is full screen on the
// physical monitor, the settings window is on a pane, the user's window is maximised on
// its monitor under the picture (mutter keeps it there however the monitor leaves and
// comes back) or on a pane, no pane monitor is made beyond the largest pane count, and
// with the split off the layout is the user's and both windows are on the monitor.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// GNOME Shell's growth over the day: mutter 43 keeps about twice the monitors'
// framebuffers of every new layout, whoever makes it (110-125 MB with the panes here), so
// the bound is per layout, with room to spare; a layout the split keeps fighting mutter
// over shows as layouts without end instead.
constexpr double kShellMBPerLayout = 250;
constexpr double kShellSlackMB = 500;
constexpr int kLayoutsPerStep = 15;

int listedPaneMonitors(const DisplayState& s) {
    return static_cast<int>(
        std::count_if(s.monitors.begin(), s.monitors.end(), [](const Monitor& m) { return m.isVirtual(); }));
}

class AppDayTest : public ::testing::Test {
protected:
    AppDayTest() {
        session.exportRuntimeDirectory();
        QObject::connect(&displays, &DisplayConfig::monitorsChanged, [this] { ++layouts; });
    }

    // The split as it should be with `widths` (pane widths, left to right): the panes in
    // a row above the physical monitor, the picture full screen on it, the user's
    // window and the settings window on panes.
    std::string splitFault(const std::vector<int>& widths) {
        const DisplayState s = stateOf(displays);
        const QList<QString> panes = paneConnectors(s);
        if (panes.size() != static_cast<qsizetype>(widths.size())) return "panes: " + describe(s);
        int x = 0;
        for (qsizetype i = 0; i < panes.size(); ++i) {
            if (s.geometryOf(panes[i]) != QRect(x, 0, widths[static_cast<std::size_t>(i)], 1440))
                return "pane " + std::to_string(i + 1) + ": " + describe(s);
            x += widths[static_cast<std::size_t>(i)];
        }
        const QRect physical = s.geometryOf(QStringLiteral("Meta-0"));
        if (physical != QRect(0, 1440, 5120, 1440)) return "physical monitor: " + describe(s);
        const auto picture = windowTitled(session, "Vistrel panes");
        if (!picture || frameOf(*picture) != physical)
            return "picture " +
                   (picture ? std::to_string(picture->x) + "," + std::to_string(picture->y) : "none");
        QRect row;
        for (const QString& pane : panes) row |= s.geometryOf(pane);
        const auto settings = windowTitled(session, "Vistrel");
        if (!settings || !settings->shown || !row.contains(frameOf(*settings)))
            return "settings window" +
                   (settings ? " at " + std::to_string(settings->x) + "," + std::to_string(settings->y)
                             : std::string(" not shown"));
        // On a pane, where mutter moves it when its pane moves, or maximised on its monitor,
        // which the top bar has left for a pane: its client has answered the split's size.
        const auto user = windowTitled(session, "user window");
        if (!user || !user->shown || (frameOf(*user) != physical && !row.contains(frameOf(*user))))
            return "user window" +
                   (user ? " at " + std::to_string(user->x) + "," + std::to_string(user->y) + " " +
                               std::to_string(user->width) + "x" + std::to_string(user->height)
                         : std::string(" not shown"));
        return {};
    }

    // The split off: the layout is the user's, no pane monitor is on, and the windows
    // are on the physical monitor.
    std::string offFault(const DisplayState& user) {
        const DisplayState s = stateOf(displays);
        if (!samePlaces(s.layout(), user.layout())) return "layout: " + describe(s);
        for (const char* title : {"user window", "Vistrel"}) {
            const auto w = windowTitled(session, title);
            if (!w || !w->shown || !s.geometryOf(QStringLiteral("Meta-0")).contains(frameOf(*w)))
                return std::string(title) + (w ? " at " + std::to_string(w->x) + "," + std::to_string(w->y)
                                               : std::string(" not shown"));
        }
        return {};
    }

    GnomeSession session{{"5120x1440"}, GnomeSession::Compositor::Shell};
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
    VistrelApp app{session};
    int layouts = 0;  // mutter's new layouts (MonitorsChanged), whoever asked
};

TEST_F(AppDayTest, ADayOfTogglesAndPaneCountChanges) {
    const DisplayState user = stateOf(displays);
    Client window(session, {VISTREL_FULLSCREEN_CLIENT_PATH, "Meta-0", "#c03030", "user window", "maximized"});
    ASSERT_EQ(window.line(std::chrono::seconds(60)).rfind("shown", 0), 0u);
    const double before = rssMB(session.mutterPid());

    auto running = app.launch({"--start", "--settings", "--layout", "0.5,0.5"});
    ASSERT_TRUE(app.waitForSplit()) << describe(stateOf(displays));
    const std::vector<int> two = {2560, 2560}, three = {1280, 2560, 1280};
    std::string fault;
    EXPECT_TRUE(waitUntil([&] { return (fault = splitFault(two)).empty(); }, std::chrono::seconds(60)))
        << "first start: " << fault;
    const double started = rssMB(session.mutterPid());
    const int startLayouts = layouts;

    const auto alive = [&] { return ::kill(running->pid(), 0) == 0; };
    int most = listedPaneMonitors(stateOf(displays));
    struct Step {
        std::vector<std::string> command;
        bool on;
        const std::vector<int>* widths;
    };
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) steps.push_back({{"--toggle"}, i % 2 == 1, &two});
    for (int i = 0; i < 10; ++i) {
        const bool toThree = i % 2 == 0;
        steps.push_back({{"--layout", toThree ? "0.25,0.5,0.25" : "0.5,0.5"}, true, toThree ? &three : &two});
    }
    int n = 0;
    for (const Step& step : steps) {
        const std::string name = "step " + std::to_string(++n) + " (" + step.command.back() + ")";
        const int stepLayouts = layouts;
        ASSERT_EQ(app.control(step.command), 0) << name;
        EXPECT_TRUE(waitUntil(
            [&] {
                if ((app.control({"--status"}) == 0) != step.on) {
                    fault = "--status";
                    return false;
                }
                fault = step.on ? splitFault(*step.widths) : offFault(user);
                return fault.empty();
            },
            std::chrono::seconds(60)))
            << name << ": " << fault;
        ASSERT_TRUE(alive()) << name << "\n" << running->log();
        // Bounded: GNOME Shell keeps memory of every layout, but no more than that (and
        // the run stops before it takes what the machine has left).
        EXPECT_LE(layouts - stepLayouts, kLayoutsPerStep) << name << ": " << describe(stateOf(displays));
        ASSERT_LT(rssMB(session.mutterPid()) - started,
                  kShellSlackMB + kShellMBPerLayout * (layouts - startLayouts))
            << name << ", " << layouts - startLayouts << " layouts: " << describe(stateOf(displays));
        ASSERT_GT(availableMB(), 4000.0) << name << ": the machine runs short of memory, GNOME Shell takes "
                                         << rssMB(session.mutterPid()) << " MB";
        most = std::max(most, listedPaneMonitors(stateOf(displays)));
        EXPECT_LE(listedPaneMonitors(stateOf(displays)), 3) << name << ": " << describe(stateOf(displays));
    }
    const double changed = rssMB(session.mutterPid());
    std::printf(
        "GNOME Shell: %.0f MB before the split, %.0f MB after the first start, %.0f MB after %zu "
        "changes and %d layouts; %d pane monitors made at most\n",
        before, started, changed, steps.size(), layouts - startLayouts, most);
    RecordProperty("shell_rss_growth_mb", std::to_string(changed - started));

    EXPECT_EQ(app.control({"--quit"}), 0);
    EXPECT_EQ(running->exitStatus(), 0);
    EXPECT_TRUE(
        waitUntil([&] { return listedPaneMonitors(stateOf(displays)) == 0; }, std::chrono::seconds(30)))
        << describe(stateOf(displays));
    const DisplayState after = stateOf(displays);
    EXPECT_EQ(after.monitors, user.monitors);
    EXPECT_EQ(after.logicalMonitors, user.logicalMonitors);
    const auto w = windowTitled(session, "user window");
    ASSERT_TRUE(w);
    EXPECT_TRUE(after.geometryOf(QStringLiteral("Meta-0")).contains(frameOf(*w))) << w->x << "," << w->y;
}

}  // namespace
}  // namespace vistrel::testing
