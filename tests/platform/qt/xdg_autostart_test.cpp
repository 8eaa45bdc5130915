// The autostart entry, checked the way a session reads it: desktop-file-validate and the
// launchers dex and gio start what the entry names, from folders with awkward names.
#include "platform/qt/xdg_autostart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

// POSIX leaves the declaration of this variable to the program. run() copies its entries into the
// environment of the programs it starts.
extern char** environ;

namespace vistrel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// The status is the raw word from waitpid, not an exit code, so 0 means a normal exit with code 0
// while an exit with code 1 reads as 256 on Linux. It stays -1 when the pipe or the start failed,
// so a comparison with 0 fails then too.
struct Result {
    int status = -1;
    std::string output;
};

// Runs a program with extra environment entries, its stdout and stderr captured.
Result run(const std::vector<std::string>& command, const std::vector<std::string>& extraEnvironment = {}) {
    // The extra entries come first because a lookup that takes the first match, as glibc's getenv
    // does, must see the test's PATH before the inherited one. The inherited duplicate stays in
    // the list.
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers lead into the strings of `environment`, so it must be complete before the
    // first is taken: a later insertion could move the strings. posix_spawn wants both arrays to
    // end with a null pointer.
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipe[2];
    // With O_CLOEXEC the child loses both pipe ends when it executes the program. The copies that
    // dup2 makes as its stdout and stderr do not carry the flag and stay open.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    pid_t pid = 0;
    // The p variant looks the program up on the PATH of the test process, not the one in envp. A
    // launcher is therefore found even when a test hands it another search path.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // End of file comes only when the last write end is closed, which is why the parent closes its
    // own before reading. Reading before waitpid matters as well: a child with more output than
    // the pipe holds would otherwise block while the parent waits for its exit.
    Result result;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
    ::close(pipe[0]);
    // No child exists here, so there is nothing to wait for.
    if (spawned != 0) {
        result.output = "cannot start " + command[0];
        return result;
    }
    ::waitpid(pid, &result.status, 0);
    return result;
}

class LoginItemEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests in one
        // process share the name, one after the other.
        root_ = fs::temp_directory_path() / ("vistrel-login-item-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A stand-in for the binary in `folder`: it writes the path it was started by.
    fs::path makeExecutable(const std::string& folder) {
        const fs::path dir = root_ / folder;
        fs::create_directories(dir);
        const fs::path exe = dir / "vistrel";
        // The temporary stream closes at the end of the statement, so the script is complete
        // before anything runs it. It prints no newline, which lets the tests compare the marker
        // with the path exactly.
        std::ofstream(exe) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$VISTREL_TEST_MARKER\"\n";
        fs::permissions(exe, fs::perms::owner_all);
        return exe;
    }

    fs::path writeEntry(const std::string& text) {
        const fs::path entry = root_ / "vistrel.desktop";
        std::ofstream(entry, std::ios::trunc) << text;
        return entry;
    }

    // What the launcher started, as the stand-in saw its own path; empty if nothing ran.
    std::string launch(const std::vector<std::string>& launcher, const fs::path& entry,
                       const std::string& searchPath) {
        // A marker left by an earlier launch would pass for this one's, so it goes first.
        const fs::path marker = root_ / "started";
        fs::remove(marker);
        std::vector<std::string> command = launcher;
        command.push_back(entry.string());
        const Result result = run(command, {"VISTREL_TEST_MARKER=" + marker.string(), "PATH=" + searchPath});
        // An ASSERT cannot stand here, as it returns without a value and this function returns a
        // string.
        EXPECT_EQ(result.status, 0) << command[0] << ": " << result.output;
        // Both launchers start the program without waiting for it.
        for (int k = 0; k < 100 && !fs::exists(marker); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The shell creates the marker when it opens the redirection, before printf has written to
        // it. This pause gives the text time to arrive; the loop above gives up after 100 waits of
        // 20 ms, about two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs::exists(marker) ? readFile(marker) : std::string();
    }

    fs::path root_;
};

// None of the fixture's folders is on it, so an entry made with it has to give the full path.
const std::string kSystemPath = "/usr/local/bin:/usr/bin:/bin";

TEST(DesktopExecArgument, QuotesReservedCharactersAndEscapesForTheFile) {
    const struct {
        std::string argument;
        // Raw strings give the text of the file, so \t here is a backslash and a letter while the
        // argument holds a real tab. The two levels of escaping add up: one backslash becomes two
        // by the quoting rule and four by the string escape.
        std::string written;
    } cases[] = {
        {"/usr/bin/vistrel", "/usr/bin/vistrel"},
        {"vistrel", "vistrel"},
        {"/opt/my apps/vistrel", R"("/opt/my apps/vistrel")"},
        // Inside the quotes $ ` " \ take a backslash, which the string escape doubles.
        {"/opt/a$b/vistrel", R"("/opt/a\\$b/vistrel")"},
        {"/opt/a`b/vistrel", R"("/opt/a\\`b/vistrel")"},
        {"/opt/a\"b/vistrel", R"("/opt/a\\"b/vistrel")"},
        {"/opt/a\\b/vistrel", R"("/opt/a\\\\b/vistrel")"},
        {"/opt/a'b/vistrel", R"("/opt/a'b/vistrel")"},
        // A percent sign is doubled, quoted or not.
        {"/opt/100%/vistrel", "/opt/100%%/vistrel"},
        {"/opt/100% sure/vistrel", R"("/opt/100%% sure/vistrel")"},
        // Control characters take the string escapes.
        {"/opt/a\tb/vistrel", R"("/opt/a\tb/vistrel")"},
        {"/opt/a\nb/vistrel", R"("/opt/a\nb/vistrel")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopExecArgument(c.argument), c.written) << c.argument;
}

TEST(RunningExecutable, DropsTheMarkOfAReplacedFile) {
    const fs::path dir = fs::temp_directory_path() / ("vistrel-running-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Linux appends this mark to the link of a running binary whose file is gone. Only a file that
    // exists under the marked name tells the last case from the one before it, so its content does
    // not matter.
    std::ofstream(dir / "vistrel (deleted)") << "";
    const struct {
        std::string link;
        std::string expected;
    } cases[] = {
        {"/usr/bin/vistrel", "/usr/bin/vistrel"},
        {"/usr/bin/vistrel (deleted)", "/usr/bin/vistrel"},
        // A file really named so stays as it is.
        {(dir / "vistrel (deleted)").string(), (dir / "vistrel (deleted)").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(runningExecutable(c.link), c.expected) << c.link;
    fs::remove_all(dir);
}

TEST_F(LoginItemEntry, ValidatesAndStartsTheBinaryFromAwkwardFolders) {
    const struct {
        std::string folder;
        bool dexStartsIt;  // dex does not undo the escapes inside quotes, nor %%
    } cases[] = {
        {"plain", true},
        {"with space", true},
        {"it's", true},
        {"dollar $HOME", false},
        {"back\\slash", false},
        {"quote \"d\"", false},
        {"tick `id`", false},
        {"all $ \" \\ ` ' ; & | * ? # ~ < > ( ) =", false},
        // Started through sh, which GLib finds.
        {"100% sure", false},
        {"a=b 100%", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path exe = makeExecutable(c.folder);
        const std::string text = XdgAutostart::entryText(exe.string(), kSystemPath);
        const fs::path entry = writeEntry(text);
        const Result validation = run({"desktop-file-validate", entry.string()});
        EXPECT_EQ(validation.status, 0) << validation.output << text;
        // Warnings that leave the exit status at 0 fail here too.
        EXPECT_EQ(validation.output, "") << text;
        EXPECT_EQ(launch({"gio", "launch"}, entry, kSystemPath), exe.string()) << text;
        if (c.dexStartsIt) {
            EXPECT_EQ(launch({"dex"}, entry, kSystemPath), exe.string()) << text;
        }
    }
}

TEST_F(LoginItemEntry, NamesTheBinaryWhenPathFindsThisOneFirst) {
    const fs::path installed = makeExecutable("bin dir");
    const fs::path other = makeExecutable("other");
    const std::string installedFirst = installed.parent_path().string() + ":" + kSystemPath;

    const struct {
        std::string name;
        fs::path executable;
        std::string searchPath;
        // The bare name is right only if the search path leads to this very binary; with the other
        // folder in front, it would start the wrong one.
        std::string exec;
    } cases[] = {
        {"found first", installed, installedFirst, "vistrel"},
        {"found after a relative entry", installed, ".:" + installedFirst, "vistrel"},
        {"another one first", installed, other.parent_path().string() + ":" + installedFirst,
         desktopExecArgument(installed.string())},
        {"not on the path", installed, kSystemPath, desktopExecArgument(installed.string())},
        {"empty path", installed, "", desktopExecArgument(installed.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = XdgAutostart::entryText(c.executable.string(), c.searchPath);
        // The newlines on both sides make this match a whole line, so neither a TryExec key nor a
        // longer value can pass for it.
        EXPECT_NE(text.find("\nExec=" + c.exec + "\n"), std::string::npos) << text;
    }

    // The session finds the binary by its name.
    const fs::path entry = writeEntry(XdgAutostart::entryText(installed.string(), installedFirst));
    EXPECT_EQ(launch({"dex"}, entry, installedFirst), installed.string());
    EXPECT_EQ(launch({"gio", "launch"}, entry, installedFirst), installed.string());
}

}  // namespace
}  // namespace vistrel
