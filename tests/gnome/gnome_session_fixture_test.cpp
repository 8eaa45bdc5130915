/*
 * Starts real headless sessions and checks from outside, through process ids, sockets, bus names
 * and files, that they come up private and leave nothing behind. One test runs once for mutter and
 * once for GNOME Shell, and looks again after the session has gone out of scope. Another keeps two
 * sessions up together. The last reruns this same binary as a child that holds a session, kills
 * it, and relies on the next session's constructor to clear the leftover directory.
 */
#include "gnome_session_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRect>
#include <cstdio>
#include <filesystem>

#include "gnome_test_support.h"

namespace vistrel::testing {
namespace {

// Signal 0 delivers nothing and only asks whether the process exists. The check for a positive pid
// matters because kill treats 0 and negative values as groups of processes, so the initial -1
// would otherwise look alive. A process that has died but has not been reaped still counts as
// alive.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class GnomeSessionCompositors : public ::testing::TestWithParam<GnomeSession::Compositor> {};

TEST_P(GnomeSessionCompositors, StartOnTheirOwnBusAndStopEverything) {
    const bool shell = GetParam() == GnomeSession::Compositor::Shell;
    // Declared outside the block, since both are checked after the session's destructor has run.
    pid_t mutter = -1;
    std::string directory;
    {
        GnomeSession session({"5120x1440", "2560x1440"}, GetParam());
        std::printf("headless %s, PipeWire and bus answered after %.3f s\n", shell ? "GNOME Shell" : "mutter",
                    session.startSeconds());
        RecordProperty("start_seconds", std::to_string(session.startSeconds()));
        mutter = session.mutterPid();
        directory = session.directory();
        EXPECT_TRUE(alive(mutter));
        EXPECT_TRUE(std::filesystem::exists(session.runtimeDirectory() + "/" + session.waylandDisplay()));
        EXPECT_TRUE(std::filesystem::exists(session.runtimeDirectory() + "/pipewire-0"));
        // Only the start is compared, as dbus-daemon appends a guid to the address it prints.
        EXPECT_EQ(session.busAddress().rfind("unix:path=" + session.runtimeDirectory() + "/bus", 0), 0u);
        gnome::DisplayConfig displays(connectTo(session));
        EXPECT_TRUE(displays.isAvailable());
        EXPECT_EQ(stateOf(displays).monitors.size(), 2);

        QDBusConnection bus = connectTo(session);
        EXPECT_EQ(bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell")).value(), shell);
        // The shell sees an empty /run/systemd, and the machine's stays as it was.
        const std::string seen = "/proc/" + std::to_string(mutter) + "/root/run/systemd";
        std::error_code ec;
        if (shell) {
            EXPECT_TRUE(std::filesystem::is_empty(seen, ec)) << seen;
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
            const QDBusMessage reply = bus.call(get);
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            EXPECT_FALSE(reply.arguments().at(0).value<QDBusVariant>().variant().toBool());
            // The tests' window list says where a window is.
            Client client(session,
                          {VISTREL_FULLSCREEN_CLIENT_PATH, "Meta-1", "#c03030", "listed", "maximized"});
            EXPECT_EQ(client.line(std::chrono::seconds(60)).rfind("shown", 0), 0u);
            std::vector<GnomeSession::ShownWindow> windows;
            // A window can be listed before it has its maximized size, so this polls; the last
            // list fetched stays in `windows` for the checks below.
            EXPECT_TRUE(waitUntil(
                [&] {
                    windows = session.windows();
                    return windows.size() == 1 && windows[0].width > 640;
                },
                std::chrono::seconds(30)));
            ASSERT_EQ(windows.size(), 1u);
            EXPECT_EQ(windows[0].title, "listed");
            EXPECT_TRUE(windows[0].shown);
            // The 5120x1440 monitor without its top row: a frame at y 32 and 1408 high ends on row
            // 1439 and fits, while one starting at y 0 fails.
            EXPECT_TRUE(QRect(0, 1, 5120, 1439)
                            .contains(QRect(windows[0].x, windows[0].y, windows[0].width, windows[0].height)))
                << windows[0].x << "," << windows[0].y << " " << windows[0].width << "x" << windows[0].height;
        } else {
            EXPECT_TRUE(session.windows().empty());
        }
        if (std::filesystem::exists("/run/systemd/seats")) {
            EXPECT_FALSE(std::filesystem::is_empty("/run/systemd", ec));
        }
    }
    EXPECT_FALSE(alive(mutter));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

INSTANTIATE_TEST_SUITE_P(, GnomeSessionCompositors,
                         ::testing::Values(GnomeSession::Compositor::Mutter, GnomeSession::Compositor::Shell),
                         [](const auto& info) {
                             return info.param == GnomeSession::Compositor::Shell ? "GnomeShell" : "Mutter";
                         });

TEST(GnomeSessionFixture, TwoSessionsRunSideBySide) {
    GnomeSession one;
    GnomeSession two({"2560x1440"});
    gnome::DisplayConfig first(connectTo(one));
    gnome::DisplayConfig second(connectTo(two));
    // The differing widths show which session answered.
    EXPECT_EQ(stateOf(first).monitors.at(0).currentMode()->width, 5120);
    EXPECT_EQ(stateOf(second).monitors.at(0).currentMode()->width, 2560);
}

// Run on its own by the case below: holds a session until it is killed.
TEST(GnomeSessionFixture, DISABLED_HoldsASession) {
    GnomeSession session;
    std::printf("holding %d %s\n", session.mutterPid(), session.directory().c_str());
    // Stdout is a pipe here, hence fully buffered: without the flush the line would stay in this
    // process and the parent would wait for it forever.
    std::fflush(stdout);
    ::pause();
}

TEST(GnomeSessionFixture, ATestProcessKilledWithNineTakesItsSessionAlongAndItsFilesGoNextTime) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ChildProcess holder({.argv = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=GnomeSessionFixture.DISABLED_HoldsASession"},
                         .descriptors = {{out[1], 1}}});
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512] = {};
    pid_t mutter = 0;
    char directory[400] = {};
    while (std::fgets(line, sizeof line, lines)) {
        // The test framework's own output comes first and does not match. The width 399 leaves
        // room for the terminator in `directory`.
        if (std::sscanf(line, "holding %d %399s", &mutter, directory) == 2) {
            break;
        }
    }
    std::fclose(lines);
    ASSERT_GT(mutter, 0);
    ASSERT_TRUE(std::filesystem::exists(directory));

    holder.signal(SIGKILL);
    // Reaps the holder. Until then its pid would still answer signal 0, and the next session would
    // take the directory's owner for a living process and keep the files.
    holder.wait();
    EXPECT_TRUE(waitUntil([&] { return !alive(mutter); }, std::chrono::seconds(10)));
    // (A session of a test running beside this one may remove them first.)
    GnomeSession next;
    EXPECT_FALSE(std::filesystem::exists(directory));
}

}  // namespace
}  // namespace vistrel::testing
