#include "gnome_session_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>

#include "gnome_test_support.h"

namespace vistrel::testing {
namespace {

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST(GnomeSessionFixture, StartsMutterOnItsOwnBusAndStopsEverything) {
    pid_t mutter = -1;
    std::string directory;
    {
        GnomeSession session({"5120x1440", "2560x1440"});
        std::printf("headless mutter, PipeWire and bus answered after %.3f s\n", session.startSeconds());
        RecordProperty("start_seconds", std::to_string(session.startSeconds()));
        mutter = session.mutterPid();
        directory = session.directory();
        EXPECT_TRUE(alive(mutter));
        EXPECT_TRUE(std::filesystem::exists(session.runtimeDirectory() + "/" + session.waylandDisplay()));
        EXPECT_TRUE(std::filesystem::exists(session.runtimeDirectory() + "/pipewire-0"));
        EXPECT_EQ(session.busAddress().rfind("unix:path=" + session.runtimeDirectory() + "/bus", 0), 0u);
        gnome::DisplayConfig displays(connectTo(session));
        EXPECT_TRUE(displays.isAvailable());
        EXPECT_EQ(stateOf(displays).monitors.size(), 2);
    }
    EXPECT_FALSE(alive(mutter));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST(GnomeSessionFixture, TwoSessionsRunSideBySide) {
    GnomeSession one;
    GnomeSession two({"2560x1440"});
    gnome::DisplayConfig first(connectTo(one));
    gnome::DisplayConfig second(connectTo(two));
    EXPECT_EQ(stateOf(first).monitors.at(0).currentMode()->width, 5120);
    EXPECT_EQ(stateOf(second).monitors.at(0).currentMode()->width, 2560);
}

}  // namespace
}  // namespace vistrel::testing
