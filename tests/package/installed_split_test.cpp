// The binary a package installed (VISTREL_INSTALLED_BINARY) splitting a private Xorg and a
// private headless mutter as a user runs it: `vistrel --start`, `vistrel --status` from a
// second launch while the split runs, and `vistrel --quit`.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "xorg_fixture.h"
#ifdef VISTREL_WITH_GNOME_FIXTURE
#include "gnome_session_fixture.h"
#endif

extern char** environ;

namespace vistrel::testing {
namespace {

std::string installedBinary() {
    const char* path = std::getenv("VISTREL_INSTALLED_BINARY");
    return path ? path : "";
}

// One run of the installed binary, its output in a file of the test's folder.
class Launch {
public:
    Launch(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
           const std::filesystem::path& log)
        : log_(log) {
        std::vector<std::string> argv{installedBinary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        process_ = ChildProcess({.argv = std::move(argv),
                                 .environment = environment,
                                 .output = log,
                                 .grace = std::chrono::milliseconds(0)});
    }
    // Its exit status (128 + the signal that ended it) within `limit`, or nothing.
    std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        return process_.wait(limit);
    }
    std::string output() const { return readFile(log_); }

private:
    std::filesystem::path log_;
    ChildProcess process_;  // killed at once when it has not ended by the end
};

// This process's environment without what would reach the user's own desktop, with `add`.
std::vector<std::string> environmentWith(const std::vector<std::string>& add) {
    static const char* const dropped[] = {"DISPLAY",          "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                          "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "VISTREL_PLATFORM",
                                          "VISTREL_TRACE",    "XDG_RUNTIME_DIR", "HOME"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const char* name : dropped) drop = drop || entry.rfind(std::string(name) + "=", 0) == 0;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

class InstalledSplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (installedBinary().empty()) GTEST_SKIP() << "VISTREL_INSTALLED_BINARY names no installed binary";
        folder_ =
            std::filesystem::temp_directory_path() / ("vistrel-installed-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "home");
        std::filesystem::create_directories(folder_ / "runtime");
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // Starts a split of two panes in `environment`, checks that a second launch finds it
    // running, and quits it; the running one must end with 0.
    void splitAndQuit(const std::vector<std::string>& environment) {
        Launch vistrel({"--start", "--layout", "0.5,0.5"}, environment, folder_ / "vistrel.log");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::optional<int> status;
        std::string said;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Launch ask({"--status"}, environment, folder_ / "status.log");
            status = ask.wait();
            said = ask.output();
        } while (status != 0 && std::chrono::steady_clock::now() < end);
        ASSERT_EQ(status, 0) << "vistrel --status said:\n" << said << "vistrel said:\n" << vistrel.output();
        EXPECT_NE(said.find("state: running"), std::string::npos) << said;
        EXPECT_NE(said.find("Pane 2: "), std::string::npos) << said;

        Launch quit({"--quit"}, environment, folder_ / "quit.log");
        EXPECT_EQ(quit.wait(), 0) << quit.output();
        EXPECT_EQ(vistrel.wait(), 0) << vistrel.output();
    }

    std::filesystem::path folder_;
};

TEST_F(InstalledSplitTest, SplitsAPrivateXorg) {
    XorgServer server;
    splitAndQuit(environmentWith({"DISPLAY=" + server.displayName(), "XDG_SESSION_TYPE=x11",
                                  "HOME=" + (folder_ / "home").string(),
                                  "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string()}));
}

#ifdef VISTREL_WITH_GNOME_FIXTURE
TEST_F(InstalledSplitTest, SplitsAPrivateHeadlessMutter) {
    GnomeSession session;
    std::vector<std::string> environment = session.clientEnvironment();
    environment.push_back("XDG_SESSION_TYPE=wayland");
    splitAndQuit(environment);
}
#endif

}  // namespace
}  // namespace vistrel::testing
