#pragma once

// The one way tests start a process of their own: a program, or a function run in a
// forked copy of the test. The process is known by its pid, stopped by that pid (SIGTERM,
// then SIGKILL after a grace period) and reaped; until then it is also stopped with the
// test process (started_processes.h), so that no test leaves one behind.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vistrel::testing {

// Every field has an initialiser, so that a launch names only what it sets.
struct Launch {
    // The program (looked up on PATH when it has no slash) and its arguments; empty when
    // `body` runs instead.
    std::vector<std::string> argv{};
    // Run in the child, instead of a program: its answer is the exit status (125 when it
    // throws).
    std::function<int()> body{};
    // The whole environment, or this process's own with `set` applied.
    std::optional<std::vector<std::string>> environment{};
    // Variables set in (`NAME=value`) or taken out of (`NAME`) the environment.
    std::vector<std::string> set{};
    // Where standard output and error go: a file (appended to with `append`), or this
    // process's own when empty. Input is /dev/null unless `input` names a descriptor.
    std::string output{};
    bool append = false;
    int input = -1;
    // Descriptors of this process given to the child as the numbers paired with them
    // (a pipe's end as the child's standard output is {end, 1}); the rest of those above
    // 2 are closed when `closeOthers`.
    std::vector<std::pair<int, int>> descriptors{};
    bool closeOthers = false;
    // A process group of its own, as a terminal gives a command.
    bool ownGroup = false;
    // Sent to the child when this process dies, even by kill -9 (0: nothing).
    int deathSignal = SIGTERM;
    // Run in the child first (before the death signal is set, which a change of
    // credentials would clear): the reason it cannot go on, written to its output before
    // it exits with 126, or nullptr.
    std::function<const char*()> beforeStart{};
    // Between SIGTERM and SIGKILL when the process is stopped; zero kills at once.
    std::chrono::milliseconds grace = std::chrono::seconds(5);
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Throws std::runtime_error when no process could be made.
    explicit ChildProcess(const Launch& launch);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops it, should nothing have before.
    ~ChildProcess();

    // The pid it started with (-1 before), kept once it has been reaped; signal() and
    // stop() know whether it is still there to signal.
    pid_t pid() const { return pid_; }
    // Whether it has not ended yet; one that has is reaped.
    bool running();
    // Sends it `signal`.
    void signal(int signal) const;
    // Its exit status (128 + the signal that ended it) once it ends within `limit`,
    // reaped; nothing while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Waits as long as it takes.
    int wait();
    // SIGTERM, SIGKILL after the grace period (the launch's, or `grace`), reaped: its exit
    // status as `wait` has it, or nothing when it had to be killed.
    std::optional<int> stop();
    std::optional<int> stop(std::chrono::milliseconds grace);

private:
    void reaped(pid_t answer, int status);
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::chrono::milliseconds grace_{};
    std::optional<int> status_;
};

}  // namespace vistrel::testing
