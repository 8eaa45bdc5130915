// The application itself splitting a private GNOME session: where the panes appear,
// what a full-screen client covers, what the physical monitor shows (read back through a
// screen cast of it), and the layout after every way the split can end.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"
#include "processes.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// The guardians `pid` runs: children of it that are this program in a mode of its own.
std::vector<pid_t> guardiansOf(pid_t pid) {
    std::vector<pid_t> guardians;
    for (const pid_t child : childrenOf(pid)) {
        std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
        std::string name;
        if (std::getline(in, name, '\0') && name == "vistrel-guardian") guardians.push_back(child);
    }
    return guardians;
}

class AppTest : public ::testing::Test {
protected:
    AppTest() { session.exportRuntimeDirectory(); }

    // Starts a split of `layout` and waits until it runs; the panes as mutter lays them out.
    std::unique_ptr<Client> split(const std::string& layout, QList<QString>* panes = nullptr) {
        auto running = app.launch({"--start", "--layout", layout});
        if (!app.waitForSplit()) {
            ADD_FAILURE() << "the split of " << layout << " did not start; " << describe(stateOf(displays));
            return running;
        }
        if (panes) *panes = paneConnectors(stateOf(displays));
        return running;
    }

    // What `vistrel --status` says, once it says `expected`; the last answer otherwise.
    std::string statusOnce(const std::string& expected) {
        std::string status;
        waitUntil(
            [&] {
                auto asked = app.launch({"--status"});
                status.clear();
                for (std::string l = asked->line(); !l.empty(); l = asked->line()) status += l + "\n";
                asked->exitStatus();
                return status.find(expected) != std::string::npos;
            },
            std::chrono::seconds(60));
        return status;
    }

    GnomeSession session;
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
    VistrelApp app{session};
};

TEST_F(AppTest, ThePanesAppearAtTheirSizesInARowAboveThePhysicalMonitor) {
    struct Case {
        std::string layout;
        std::vector<QRect> panes;
    };
    const Case cases[] = {
        {"0.5,0.5", {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}}},
        {"0.25,0.5,0.25", {{0, 0, 1280, 1440}, {1280, 0, 2560, 1440}, {3840, 0, 1280, 1440}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        QList<QString> panes;
        auto running = split(c.layout, &panes);
        // Mutter lays the monitors out anew by itself after a new monitor's first
        // picture, some time after the split reports running; the split puts its row
        // back each time.
        waitUntil(
            [&] {
                const DisplayState now = stateOf(displays);
                panes = paneConnectors(now);
                return static_cast<std::size_t>(panes.size()) == c.panes.size() &&
                       now.geometryOf(panes[0]) == c.panes[0] && now.geometryOf("Meta-0").y() > 0;
            },
            std::chrono::seconds(30));
        const DisplayState state = stateOf(displays);
        std::printf("%s: %s\n", c.layout.c_str(), describe(state).c_str());
        ASSERT_EQ(static_cast<std::size_t>(panes.size()), c.panes.size());
        for (std::size_t i = 0; i < c.panes.size(); ++i) {
            EXPECT_EQ(state.geometryOf(panes[i]), c.panes[i]) << "pane " << i + 1;
            // The middle pane is the one the desktop puts new windows and its panels on.
            EXPECT_EQ(state.logicalMonitorOf(panes[i])->primary, i == c.panes.size() / 2) << "pane " << i + 1;
        }
        EXPECT_EQ(state.geometryOf("Meta-0"), QRect(0, 1440, 5120, 1440));
        ASSERT_EQ(app.control({"--quit"}), 0);
        EXPECT_EQ(running->exitStatus(), 0);
    }
}

TEST_F(AppTest, AFullScreenClientFillsExactlyItsPane) {
    QList<QString> panes;
    auto running = split("0.25,0.5,0.25", &panes);
    ASSERT_EQ(panes.size(), 3);
    const DisplayState state = stateOf(displays);
    for (const QString& pane : panes) {
        Client client(session, {VISTREL_FULLSCREEN_CLIENT_PATH, pane.toStdString(), "#40a040"});
        const QRect r = state.geometryOf(pane);
        EXPECT_EQ(client.line(std::chrono::seconds(60)),
                  "shown " + std::to_string(r.x()) + " " + std::to_string(r.y()) + " " +
                      std::to_string(r.width()) + " " + std::to_string(r.height()))
            << pane.toStdString();
    }
    EXPECT_EQ(app.control({"--quit"}), 0);
}

TEST_F(AppTest, EachPanesPictureShowsOnThePhysicalMonitorUnderItsPane) {
    struct Case {
        std::vector<std::string> options;
        // Where the physical monitor shows each pane: 1:1 under its place in the row.
        std::vector<QRect> shown;
    };
    // A scaled split ("--looks-like") needs mutter's logical layout mode, which headless
    // mutter does not start in; the display port's tests cover that refusal.
    const Case cases[] = {
        {{"--layout", "0.25,0.5,0.25"}, {{0, 0, 1280, 1440}, {1280, 0, 2560, 1440}, {3840, 0, 1280, 1440}}},
        {{"--layout", "0.5,0.5"}, {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}}},
    };
    const QRgb colours[] = {qRgb(0xff, 0x80, 0x00), qRgb(0x20, 0x40, 0xff), qRgb(0x30, 0xc0, 0x60)};
    const char* names[] = {"#ff8000", "#2040ff", "#30c060"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> arguments = {"--start"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        auto running = app.launch(arguments);
        ASSERT_TRUE(app.waitForSplit()) << describe(stateOf(displays));
        const QList<QString> panes = paneConnectors(stateOf(displays));
        std::printf("%s: %s\n", c.options.back().c_str(), describe(stateOf(displays)).c_str());
        ASSERT_EQ(static_cast<std::size_t>(panes.size()), c.shown.size());
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < panes.size(); ++i) {
            clients.push_back(std::make_unique<Client>(
                session,
                std::vector<std::string>{VISTREL_FULLSCREEN_CLIENT_PATH, panes[i].toStdString(), names[i]}));
            EXPECT_EQ(clients.back()->line(std::chrono::seconds(60)).rfind("shown ", 0), 0u);
        }

        auto cast = take(ScreenCastSession::create(bus));
        ScreenCastStream* stream = take(cast->recordMonitor("Meta-0", CursorMode::Hidden));
        expectOk(cast->start());
        ASSERT_TRUE(waitUntil([&] { return stream->nodeId().has_value(); }));
        FrameCollector frames;
        PipeWireConsumer consumer(frames.handler());
        expectOk(consumer.connectTo(*stream->nodeId(), {}));
        // A pane's picture goes through its stream, the surface's paint and the physical
        // monitor's own stream: on a loaded machine that takes a while.
        const auto allShown = [&] {
            const QImage picture = frames.lastPicture();
            if (picture.size() != QSize(5120, 1440)) return false;
            for (std::size_t i = 0; i < c.shown.size(); ++i) {
                if (shareOf(picture, c.shown[i], colours[i]) < 0.99) return false;
            }
            return true;
        };
        const bool seen = waitUntil(allShown, std::chrono::seconds(90));
        const QImage last = frames.lastPicture();
        std::string shares;
        for (std::size_t i = 0; i < c.shown.size() && !last.isNull(); ++i)
            shares += " " + std::to_string(shareOf(last, c.shown[i], colours[i]));
        if (!seen && !last.isNull()) last.save(QStringLiteral("app-physical-failed.png"));
        EXPECT_TRUE(seen) << "picture " << last.width() << "x" << last.height() << "; shares" << shares;
        clients.clear();
        EXPECT_EQ(app.control({"--quit"}), 0);
        EXPECT_EQ(running->exitStatus(), 0);
    }
}

// A text size mutter's pixel layout cannot give is refused before any pane monitor is
// made, by Vistrel and in its name, with the sizes that work.
TEST_F(AppTest, ATextSizeThePixelLayoutCannotGiveIsRefusedWithTheSizesThatWork) {
    const DisplayState before = stateOf(displays);
    ASSERT_EQ(before.layoutMode, LayoutMode::Physical);
    auto running = app.launch({"--start", "--layout", "0.5,0.5", "--looks-like", "1080"});
    const std::string status = statusOnce("1080");
    EXPECT_NE(status.find("Vistrel cannot make the panes look like 1080"), std::string::npos) << status;
    EXPECT_NE(status.find("Text sizes that work here: 1440"), std::string::npos) << status;
    EXPECT_EQ(status.find("Mutter refused"), std::string::npos) << status;
    const DisplayState after = stateOf(displays);
    EXPECT_EQ(after.monitors, before.monitors) << "no pane monitor was made";
    EXPECT_EQ(app.control({"--quit"}), 0);
    EXPECT_EQ(running->exitStatus(), 0);
}

// On a monitor at scale 2 in the pixel layout the panes are shown at its scale, so that
// their text is the size of the monitor's; a text size that needs another scale is
// refused, in Vistrel's name, with the one that works, and is not kept for the next start.
TEST_F(AppTest, AtScaleTwoInThePixelLayoutThePanesTakeTheMonitorsScale) {
    ASSERT_EQ(stateOf(displays).layoutMode, LayoutMode::Physical);
    MonitorsLayout scaled = stateOf(displays).layout();
    scaled.logicalMonitors[0].scale = 2;
    expectOk(displays.apply(scaled));
    const DisplayState before = stateOf(displays);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int panes;                      // none: refused
        std::vector<std::string> said;  // in --status, in this order
    };
    const Case cases[] = {
        {"a smaller text size",
         {"--layout", "0.5,0.5", "--looks-like", "1080"},
         0,
         {"Vistrel cannot make the panes look like 1080", "at the monitor's own scale of 2",
          "Text sizes that work here: 1440."}},
        {"the monitor's own, the refused one not kept",
         {"--layout", "0.5,0.5"},
         2,
         {"state: running\n", "Pane 1: 2560 px, looks like 2560x1440\n",
          "Pane 2: 2560 px, looks like 2560x1440\n"}},
        {"three panes",
         {"--layout", "0.25,0.5,0.25"},
         3,
         {"state: running\n", "Pane 1: 1280 px, looks like 1280x1440\n",
          "Pane 3: 1280 px, looks like 1280x1440\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--start"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        auto running = app.launch(arguments);
        if (c.panes > 0) {
            EXPECT_TRUE(app.waitForSplit());
        }
        const std::string status = statusOnce(c.said.back());
        std::size_t at = 0;
        for (const std::string& said : c.said) {
            at = status.find(said, at);
            EXPECT_NE(at, std::string::npos) << said << " in\n" << status;
            if (at == std::string::npos) break;
        }
        EXPECT_EQ(status.find("Mutter refused"), std::string::npos) << status;
        const DisplayState state = stateOf(displays);
        const QList<QString> panes = paneConnectors(state);
        if (c.panes > 0) {
            EXPECT_EQ(panes.size(), c.panes) << describe(state);
            int x = 0;
            for (const QString& pane : panes) {
                const LogicalMonitor* l = state.logicalMonitorOf(pane);
                ASSERT_TRUE(l) << pane.toStdString();
                EXPECT_EQ(l->scale, 2) << pane.toStdString() << ": " << describe(state);
                const QRect r = state.geometryOf(pane);
                EXPECT_EQ(r.topLeft(), QPoint(x, 0)) << pane.toStdString() << ": " << describe(state);
                x += r.width();
            }
            EXPECT_EQ(x, 5120) << "the panes' row is the monitor's width: " << describe(state);
            EXPECT_EQ(state.logicalMonitorOf(QStringLiteral("Meta-0"))->scale, 2) << describe(state);
        } else {
            EXPECT_TRUE(panes.isEmpty()) << describe(state);
            EXPECT_TRUE(state.layout() == before.layout()) << describe(state);
        }
        EXPECT_EQ(app.control({"--quit"}), 0);
        EXPECT_EQ(running->exitStatus(), 0);
    }
    EXPECT_TRUE(samePlaces(stateOf(displays).layout(), before.layout())) << describe(stateOf(displays));
}

TEST_F(AppTest, QuitTermAndKillNineLeaveTheLayoutExactlyAsItWas) {
    // A layout of the user's own that mutter would not choose by itself.
    MonitorsLayout scaled = stateOf(displays).layout();
    scaled.logicalMonitors[0].scale = 2;
    expectOk(displays.apply(scaled));
    const DisplayState user = stateOf(displays);
    std::printf("the user's layout: %s\n", describe(user).c_str());
    const QString recovery = QString::fromStdString(session.directory() + "/state/vistrel/gnome-layout.json");

    struct Case {
        const char* name;
        std::function<void(Client&, pid_t guardian)> end;
        bool nextStartRestores;  // the guardian died as well
    };
    const Case cases[] = {
        {"vistrel --quit",
         [&](Client& running, pid_t) {
             EXPECT_EQ(app.control({"--quit"}), 0);
             EXPECT_EQ(running.exitStatus(), 0);
         },
         false},
        {"SIGTERM",
         [](Client& running, pid_t) {
             ::kill(running.pid(), SIGTERM);
             EXPECT_EQ(running.exitStatus(), 0);
         },
         false},
        {"kill -9", [](Client& running, pid_t) { running.kill(SIGKILL); }, false},
        {"kill -9 of it and its guardian",
         [](Client& running, pid_t guardian) {
             ::kill(guardian, SIGKILL);
             EXPECT_TRUE(processGone(guardian, std::chrono::seconds(5)));
             running.kill(SIGKILL);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t guardian = 0;
        {
            QList<QString> panes;
            auto running = split("0.5,0.5", &panes);
            const DisplayState during = stateOf(displays);
            std::printf("%s: split %s\n", c.name, describe(during).c_str());
            EXPECT_EQ(panes.size(), 2);
            EXPECT_EQ(during.logicalMonitorOf("Meta-0")->scale, 2);
            const std::vector<pid_t> guardians = guardiansOf(running->pid());
            ASSERT_EQ(guardians.size(), 1u);
            guardian = guardians.front();
            c.end(*running, guardian);
        }
        // Mutter removes the panes once their session is gone, and the guardian then puts
        // the saved layout back or, released, ends at once.
        ASSERT_TRUE(waitUntil([&] { return stateOf(displays).monitors.size() == user.monitors.size(); },
                              std::chrono::seconds(30)))
            << describe(stateOf(displays));
        EXPECT_TRUE(processGone(guardian, std::chrono::seconds(30)));
        if (c.nextStartRestores) {
            // The next start puts back what the crashed one saved, before anything else.
            // Mutter may bring the user's layout back by itself first, so the next start
            // is waited for until it answers, and it has used up the saved layout then.
            EXPECT_TRUE(QFileInfo::exists(recovery));
            auto next = app.launch({});
            EXPECT_TRUE(waitUntil([&] { return app.answers(); }, std::chrono::seconds(60)));
            EXPECT_FALSE(QFileInfo::exists(recovery));
            EXPECT_EQ(app.control({"--quit"}), 0);
            EXPECT_EQ(next->exitStatus(), 0);
        } else {
            EXPECT_FALSE(QFileInfo::exists(recovery));
        }
        const DisplayState after = stateOf(displays);
        std::printf("%s: after %s\n", c.name, describe(after).c_str());
        EXPECT_EQ(after.monitors, user.monitors);
        EXPECT_EQ(after.logicalMonitors, user.logicalMonitors);
    }
}

}  // namespace
}  // namespace vistrel::testing
