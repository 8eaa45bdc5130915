// The application splitting a private headless GNOME Shell with and without Vistrel's
// GNOME Shell extension: with it, the windows open before the split go onto the panes
// and come back after it, the settings window is on the primary pane and in front, and
// inside the monitor after the split, and a killed Vistrel leaves the pointer free (the
// pointer's way back is AppPointerTest's); without it, the split runs and says what the
// extension adds.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <algorithm>
#include <thread>

#include "app_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// How long windows may take to be moved: mutter makes several layouts for one change,
// and a loaded machine paints them slowly.
constexpr std::chrono::seconds kMoved{45};

class AppShellExtensionTest : public ::testing::Test {
protected:
    AppShellExtensionTest() { session.exportRuntimeDirectory(); }

    // The panes of a split of two halves, once mutter shows them in their row above the
    // monitor.
    QList<QString> halves() {
        QList<QString> panes;
        EXPECT_TRUE(waitUntil(
            [&] {
                const DisplayState s = stateOf(displays);
                panes = paneConnectors(s);
                return panes.size() == 2 && s.geometryOf(panes[0]) == QRect(0, 0, 2560, 1440) &&
                       s.geometryOf(panes[1]) == QRect(2560, 0, 2560, 1440) &&
                       s.geometryOf("Meta-0") == QRect(0, 1440, 5120, 1440);
            },
            std::chrono::seconds(60)))
            << describe(stateOf(displays));
        return panes;
    }

    // Whether a client that never routed the pointer may release it: only while nobody
    // routes it.
    bool nobodyRoutes() {
        return bus.call(QDBusMessage::createMethodCall(
                            QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/vistrel/Shell"),
                            QStringLiteral("org.vistrel.Shell1"), QStringLiteral("ReleasePointer")))
                   .type() == QDBusMessage::ReplyMessage;
    }

    GnomeSession session{{"5120x1440"}, GnomeSession::Compositor::Shell, true};
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
    VistrelApp vistrel{session};
};

TEST_F(AppShellExtensionTest, WindowsAndTheSettingsWindowStayInSightThroughASplit) {
    Client before(session, {VISTREL_FULLSCREEN_CLIENT_PATH, "Meta-0", "#3366cc", "before", "windowed"});
    ASSERT_EQ(before.line().rfind("shown", 0), 0u);
    Client maximised(session,
                     {VISTREL_FULLSCREEN_CLIENT_PATH, "Meta-0", "#33cc66", "maximised", "maximized"});
    ASSERT_EQ(maximised.line().rfind("shown", 0), 0u);
    // Where GNOME Shell placed them: mapped first at the monitor's corner, each is moved
    // once.
    std::optional<GnomeSession::ShownWindow> start, maximisedStart;
    ASSERT_TRUE(waitUntil([&] {
        const auto earlier = windowTitled(session, "before");
        const auto earlierMaximised = windowTitled(session, "maximised");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        start = windowTitled(session, "before");
        maximisedStart = windowTitled(session, "maximised");
        return earlier && start && start->width > 0 && frameOf(*earlier) == frameOf(*start) &&
               earlierMaximised && maximisedStart && frameOf(*earlierMaximised) == frameOf(*maximisedStart);
    }));

    const auto app = vistrel.launch({"--start", "--layout", "0.5,0.5", "--settings"});
    ASSERT_TRUE(vistrel.waitForSplit());
    const QList<QString> panes = halves();
    ASSERT_EQ(panes.size(), 2);
    const QRect primary = stateOf(displays).geometryOf(panes[1]);
    const auto onAPane = [](const QRect& frame) {
        return QRect(0, 0, 5120, 1440).contains(frame.topLeft()) && frame.bottom() < 1440;
    };

    // The window from before is on a pane, at its size, the maximised one maximised on a
    // pane; the settings window on the primary pane.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto w = windowTitled(session, "before");
            return w && onAPane(frameOf(*w)) && w->width == start->width && w->height == start->height;
        },
        kMoved))
        << "the window from before is not on a pane at its size";
    const auto maximisedOnAPane = [&] {
        const auto w = windowTitled(session, "maximised");
        const DisplayState s = stateOf(displays);
        const QList<QString> now = paneConnectors(s);
        return w && onAPane(frameOf(*w)) && std::any_of(now.begin(), now.end(), [&](const QString& pane) {
                   return s.geometryOf(pane).width() == w->width;
               });
    };
    EXPECT_TRUE(waitUntil(maximisedOnAPane, kMoved)) << "the maximised window is not maximised on a pane";
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto w = windowTitled(session, "Vistrel");
            return w && w->shown && primary.contains(frameOf(*w));
        },
        kMoved))
        << "the settings window is not on the primary pane";

    // A window opened later covers it; --settings brings it to the front again.
    Client later(session,
                 {VISTREL_FULLSCREEN_CLIENT_PATH, panes[1].toStdString(), "#cc3366", "later", "windowed"});
    ASSERT_EQ(later.line().rfind("shown", 0), 0u);
    EXPECT_EQ(vistrel.control({"--settings"}), 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto all = session.windows();
            return !all.empty() && all.back().title == "Vistrel";
        },
        kMoved))
        << "the settings window is not in front";

    // After the stop the windows from before are back where they were, and the settings
    // window is inside the monitor.
    EXPECT_EQ(vistrel.control({"--toggle"}), 0);
    EXPECT_TRUE(waitUntil([&] { return vistrel.control({"--status"}) == 3; }));  // stopped
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto w = windowTitled(session, "before");
            return w && frameOf(*w) == frameOf(*start);
        },
        kMoved))
        << "the window from before is not back at " << ::testing::PrintToString(frameOf(*start)) << " but at "
        << ::testing::PrintToString(
               frameOf(windowTitled(session, "before").value_or(GnomeSession::ShownWindow{})));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto w = windowTitled(session, "maximised");
            return w && frameOf(*w) == frameOf(*maximisedStart);
        },
        kMoved))
        << "the maximised window is not back at " << ::testing::PrintToString(frameOf(*maximisedStart));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto w = windowTitled(session, "Vistrel");
            const QRect monitor = stateOf(displays).geometryOf("Meta-0");
            return w && monitor.contains(frameOf(*w));
        },
        kMoved))
        << "the settings window is off the monitor";
    EXPECT_TRUE(nobodyRoutes());

    // Started again, a pane-count change moves the panes; then killed during the split,
    // Vistrel leaves the pointer to nobody.
    EXPECT_EQ(vistrel.control({"--toggle"}), 0);
    ASSERT_TRUE(vistrel.waitForSplit());
    EXPECT_TRUE(waitUntil([&] { return !nobodyRoutes(); }, kMoved));
    // A pane-count change moves the panes: mutter puts the windows of a pane that moves
    // onto the hidden monitor, and they come back onto a pane.
    EXPECT_EQ(vistrel.control({"--layout", "0.25,0.5,0.25"}), 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const DisplayState s = stateOf(displays);
            return paneConnectors(s).size() == 3 && s.geometryOf("Meta-0") == QRect(0, 1440, 5120, 1440);
        },
        std::chrono::seconds(60)))
        << describe(stateOf(displays));
    EXPECT_TRUE(waitUntil(maximisedOnAPane, kMoved)) << "the maximised window is not maximised on a pane";

    ::kill(app->pid(), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return nobodyRoutes(); }));
}

class AppWithoutShellExtensionTest : public ::testing::Test {
protected:
    AppWithoutShellExtensionTest() { session.exportRuntimeDirectory(); }
    GnomeSession session{{"5120x1440"}, GnomeSession::Compositor::Shell};
    VistrelApp vistrel{session};
};

TEST_F(AppWithoutShellExtensionTest, TheSplitRunsAndSaysWhatTheExtensionAdds) {
    const auto app = vistrel.launch({"--start", "--layout", "0.5,0.5"});
    ASSERT_TRUE(vistrel.waitForSplit());
    auto status = vistrel.launch({"--status"});
    std::string notice;
    for (std::string line = status->line(); !line.empty(); line = status->line()) {
        if (line.find("gnome-extensions enable vistrel@vistrel.org") != std::string::npos) notice = line;
    }
    EXPECT_NE(notice.find("notice: "), std::string::npos) << "no notice of the extension";
    EXPECT_NE(notice.find("pointer"), std::string::npos) << notice;
    EXPECT_EQ(vistrel.control({"--quit"}), 0);
}

}  // namespace
}  // namespace vistrel::testing
