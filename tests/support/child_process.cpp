/*
 * Starts a child process for a test, with its environment, descriptors and process group arranged,
 * and sees that it is stopped and reaped. The constructor prepares all strings, forks, and sends
 * the child through becomeChild, which ends in an exec, a function body or an exit code. In the
 * parent, running and the two waits collect the status through reaped, which runs once per child.
 * After that the pid is no longer signalled, as the system may have given it to another process.
 * Destroying or overwriting an object stops its child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "started_processes.h"

extern char** environ;

namespace vistrel::testing {
namespace {

// Starts from the given environment, or from this process's own if none is given, and applies the
// changes in order, so a later change to the same name wins.
std::vector<std::string> environmentOf(const Launch& launch) {
    std::vector<std::string> env;
    if (launch.environment) {
        env = *launch.environment;
    } else {
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    }
    for (const std::string& change : launch.set) {
        const std::string name = change.substr(0, change.find('='));
        // The "=" is part of the comparison, so a change to PATH does not remove PATHS.
        std::erase_if(env,
                      [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        // "A=1" replaces A, while a bare "A" only removes it.
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

// The pointers lead into the given strings, which must outlive them unchanged. The closing null is
// how exec finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A process ended by a signal is reported the way shells do it: SIGKILL, which is 9, gives 137.
int statusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// In the child, after fork: only calls that are safe there, up to the exec.
[[noreturn]] void becomeChild(const Launch& launch, pid_t parent, char* const* args, char* const* envp) {
    // Asked first but reported near the end, once descriptor 2 leads to the launch's output, so
    // that the reason lands there.
    const char* refusal = launch.beforeStart ? launch.beforeStart() : nullptr;
    if (launch.deathSignal != 0) {
        ::prctl(PR_SET_PDEATHSIG, launch.deathSignal);
        if (::getppid() != parent) ::_exit(1);  // the parent went before the signal was set
    }
    if (launch.ownGroup) ::setpgid(0, 0);
    if (!launch.output.empty()) {
        const int fd =
            ::open(launch.output.c_str(), O_WRONLY | O_CREAT | (launch.append ? O_APPEND : O_TRUNC), 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    if (launch.input >= 0) {
        ::dup2(launch.input, 0);
    } else {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::close(devNull);
        }
    }
    // dup2 clears close-on-exec on the copy; a descriptor kept under its own number
    // needs it cleared by hand.
    for (const auto& [from, to] : launch.descriptors) {
        if (from == to) {
            ::fcntl(from, F_SETFD, ::fcntl(from, F_GETFD) & ~FD_CLOEXEC);
        } else {
            ::dup2(from, to);
        }
    }
    // A number can be both a source and a target. With {5, 3} and {6, 5}, descriptor 5 now holds
    // the copy of 6 and must stay open, while 6 itself is closed.
    const auto isTarget = [&](int fd) {
        return std::any_of(launch.descriptors.begin(), launch.descriptors.end(),
                           [&](const auto& d) { return d.second == fd; });
    };
    for (const auto& d : launch.descriptors) {
        if (d.first > 2 && !isTarget(d.first)) ::close(d.first);
    }
    if (launch.input > 2 && !isTarget(launch.input)) ::close(launch.input);
    if (launch.closeOthers) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (!isTarget(fd)) ::close(fd);
        }
    }
    // A refusal comes before both the body and the program, and shows as 126. A body that throws
    // gives 125, and a failed exec 127.
    if (refusal) {
        [[maybe_unused]] const ssize_t n = ::write(2, refusal, std::strlen(refusal));
        ::_exit(126);
    }
    if (launch.body) {
        // Never back into the caller's code: this is a copy of the test process.
        try {
            ::_exit(launch.body());
        } catch (...) {
            ::_exit(125);
        }
    }
    ::execvpe(args[0], args, envp);
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) : grace_(launch.grace) {
    // The two sides are equal when both a program and a body are given and when neither is, so
    // exactly one is accepted.
    if (launch.argv.empty() == !launch.body) throw std::logic_error("a launch names a program or a body");
    // Built before the fork: allocating in the child could hang on a lock that another thread held
    // at that moment.
    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> env = environmentOf(launch);
    const std::vector<char*> args = pointersTo(argv);
    const std::vector<char*> envp = pointersTo(env);
    // Taken before the fork so that the child can tell whether its parent is still the same.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
    if (child == 0) becomeChild(launch, parent, args.data(), envp.data());
    pid_ = child;
    stopWithTheTest(child);
}

// The source is left with pid -1, which makes its signal, wait and stop do nothing, so one object
// alone owns the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      grace_(other.grace_),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must be stopped before its pid is overwritten, or nothing here
        // could reap it any more.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        grace_ = other.grace_;
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::reaped(pid_t answer, int status) {
    stoppedByItsOwner(pid_);
    // Not ours to reap any more (reaped elsewhere): gone, with no status to tell.
    status_ = answer == pid_ ? std::optional(statusOf(status)) : std::nullopt;
    reaped_ = true;
}

// Also reaps: the first call after the child has ended collects its status. Later calls answer
// from reaped_ without asking the system.
bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    const pid_t answer = ::waitpid(pid_, &status, WNOHANG);
    if (answer == 0) return true;
    reaped(answer, status);
    return false;
}

void ChildProcess::signal(int signal) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// Polls every 5 ms. The child is checked before the time, so a limit of 0 still gives one look. An
// empty result means that time ran out or that no status could be collected.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int ChildProcess::wait() {
    if (pid_ > 0 && !reaped_) {
        int status = 0;
        pid_t answer = 0;
        // A signal that arrives in this process can interrupt the wait, which is then started
        // again.
        while ((answer = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped(answer, status);
    }
    // Gives -1 when there is no child or its status was lost.
    return status_.value_or(-1);
}

std::optional<int> ChildProcess::stop() { return stop(grace_); }

// Returns the status of a child that ended by itself or within the grace after SIGTERM. One that
// had to be killed gives an empty result, although its status is kept: a second stop then returns
// 137. A grace of zero goes straight to SIGKILL.
std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return status_;
    if (grace.count() > 0) {
        ::kill(pid_, SIGTERM);
        if (const auto status = wait(grace)) return status;
    }
    ::kill(pid_, SIGKILL);
    wait();
    return std::nullopt;
}

}  // namespace vistrel::testing
