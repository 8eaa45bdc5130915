/*
 * Runs real child processes through ChildProcess and checks what comes back: exit status, output
 * files, descriptors, and whether the pid has left /proc. Each test fills a Launch, constructs a
 * ChildProcess from it, which starts the child, and then waits for it or stops it. Output is read
 * back from files in the fixture's folder, or from a pipe. The children are common tools such as
 * sh, sleep and cat, so the tests need a Unix system with /proc.
 */
#include "child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "files.h"
#include "processes.h"
#include "waits.h"

namespace vistrel::testing {
namespace {

using namespace std::chrono_literals;

// A test's own folder for the files its children write.
class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test processes that run side by side out of each other's folder. Tests
        // within one process share the name, so TearDown has to empty it between them.
        folder_ = std::filesystem::temp_directory_path() / ("vistrel-child-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string file(const std::string& name) const { return (folder_ / name).string(); }
    std::filesystem::path folder_;
};

TEST_F(ChildProcessTest, TheExitStatusTellsAnExitFromAnEndBySignal) {
    struct Case {
        const char* name;
        Launch launch;
        int status;
    };
    // An end by signal is told as 128 plus its number: SIGKILL is 9, so that case gives 137. The
    // codes 125 to 127 stand for a child that did not get as far as running its program or body to
    // the end.
    const Case cases[] = {
        {"exit 0", {.argv = {"true"}}, 0},
        {"exit 3", {.argv = {"sh", "-c", "exit 3"}}, 3},
        {"killed", {.argv = {"sh", "-c", "kill -KILL $$"}}, 128 + SIGKILL},
        {"no such program", {.argv = {"/nonexistent/vistrel-program"}}, 127},
        {"a body's answer", {.body = [] { return 5; }}, 5},
        {"a body that throws", {.body = []() -> int { throw std::runtime_error("thrown"); }}, 125},
        {"refused before start", {.argv = {"true"}, .beforeStart = [] { return "no\n"; }}, 126},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child(c.launch);
        EXPECT_EQ(child.wait(10s), c.status);
        EXPECT_FALSE(child.running());
        // Reaped: the pid stays, and stopping it again tells the same.
        EXPECT_GT(child.pid(), 0);
        EXPECT_EQ(child.stop(), c.status);
    }
}

TEST_F(ChildProcessTest, StopEndsWithSigtermWithinTheGraceAndKillsWhatIgnoresIt) {
    struct Case {
        const char* name;
        const char* script;
        std::optional<int> status;
    };
    // With exec, sleep takes the shell's place under the same pid, so SIGTERM ends it directly:
    // 128 + 15 = 143. The looping shell outlasts the 300 ms grace and is killed, which stop()
    // answers with nothing.
    const Case cases[] = {
        {"ends on SIGTERM", "echo up; exec sleep 60", 128 + SIGTERM},
        {"ignores SIGTERM", "trap '' TERM; echo up; while :; do sleep 0.05; done", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = file(std::string(c.name) + ".log");
        ChildProcess child({.argv = {"sh", "-c", c.script}, .output = log, .grace = 300ms});
        // Once the shell has set its trap.
        ASSERT_TRUE(waitUntil([&] { return readFile(log) == "up\n"; }, 10s));
        const pid_t pid = child.pid();
        EXPECT_EQ(child.stop(), c.status);
        EXPECT_TRUE(processGone(pid, 5s)) << "not reaped";
        EXPECT_FALSE(child.running());
    }
}

TEST_F(ChildProcessTest, TheChildGetsTheEnvironmentOutputAndDescriptorsItIsGiven) {
    ::setenv("VISTREL_CHILD_KEPT", "kept", 1);
    ::setenv("VISTREL_CHILD_DROPPED", "dropped", 1);
    struct Case {
        const char* name;
        Launch launch;
        std::string output;
    };
    // The form ${NAME-unset} prints "unset" just for a variable that does not exist, so a removed
    // variable is told from an empty one. Field 5 of /proc/PID/stat is the process group, which
    // equals the pid in a group's leader.
    const Case cases[] = {
        {"this environment, changed",
         {.argv = {"sh", "-c",
                   "echo $VISTREL_CHILD_KEPT/${VISTREL_CHILD_DROPPED-unset}/$VISTREL_CHILD_ADDED"},
          .set = {"VISTREL_CHILD_DROPPED", "VISTREL_CHILD_ADDED=added"}},
         "kept/unset/added\n"},
        {"a whole environment",
         {.argv = {"/bin/sh", "-c", "echo ${VISTREL_CHILD_KEPT-unset}/$ONLY"},
          .environment = std::vector<std::string>{"ONLY=only"}},
         "unset/only\n"},
        {"input from /dev/null", {.argv = {"sh", "-c", "cat; echo end"}}, "end\n"},
        {"errors with the output", {.argv = {"sh", "-c", "echo out; echo err >&2"}}, "out\nerr\n"},
        {"a group of its own",
         {.argv = {"sh", "-c", "set -- $(cat /proc/$$/stat); [ $5 = $$ ] && echo own"}, .ownGroup = true},
         "own\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = c.launch;
        // Every round writes the same file without `append`, so the exact comparison below also
        // shows that each launch starts it anew.
        launch.output = file("out.log");
        ChildProcess child(launch);
        EXPECT_EQ(child.wait(10s), 0);
        EXPECT_EQ(readFile(launch.output), c.output);
    }
    ::unsetenv("VISTREL_CHILD_KEPT");
    ::unsetenv("VISTREL_CHILD_DROPPED");
}

TEST_F(ChildProcessTest, TheChildWritesOnTheDescriptorNumberItIsGiven) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // Close-on-exec here, as every pipe a test makes for a child: the copy as 3 is kept.
    ChildProcess child({.argv = {"sh", "-c", "echo three >&3"}, .descriptors = {{pipe[1], 3}}});
    ::close(pipe[1]);
    // The loop ends when read returns 0, which takes every write end to be closed: this process's
    // was closed just above, the child's go when it exits. Were ours still open, the read would
    // block.
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    EXPECT_EQ(text, "three\n");
    EXPECT_EQ(child.wait(10s), 0);
}

TEST_F(ChildProcessTest, AChildReapedElsewhereIsGoneWithoutASignal) {
    ChildProcess child({.argv = {"true"}});
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    // The waitpid above took the exit status away, so the object can learn that the child is gone
    // but not how it ended; stop() then answers nothing.
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.stop(), std::nullopt);
}

TEST_F(ChildProcessTest, AMovedProcessIsStoppedOnceByItsNewOwner) {
    ChildProcess first({.argv = {"sleep", "60"}, .grace = 0ms});
    const pid_t pid = first.pid();
    ChildProcess second = std::move(first);
    EXPECT_EQ(second.pid(), pid);
    // The moved-from object must count as not running, or its destructor could stop the process
    // under its new owner.
    EXPECT_FALSE(first.running());
    EXPECT_TRUE(second.running());
    { ChildProcess gone = std::move(second); }
    EXPECT_TRUE(processGone(pid, 5s));
}

}  // namespace
}  // namespace vistrel::testing
