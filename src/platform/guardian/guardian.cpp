#include "platform/guardian/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vistrel {

namespace {

constexpr int kPipeFd = 3;  // the guardian's end of the pipe
constexpr char kRelease = 'R';

// The signal the kernel sends the guardian when the application dies: blocked from the
// fork on, so that it waits to be read, never lost.
sigset_t deathSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

// The modes this program has, once main() has said so.
std::vector<std::string_view>& knownModes() {
    static std::vector<std::string_view> modes;
    return modes;
}

}  // namespace

std::optional<int> runGuardianIfAsked(int argc, char** argv, const std::vector<GuardianMode>& modes) {
    for (const GuardianMode& mode : modes) knownModes().push_back(mode.option);
    if (argc < 2) return std::nullopt;
    const auto mode =
        std::find_if(modes.begin(), modes.end(), [&](const GuardianMode& m) { return argv[1] == m.option; });
    if (mode == modes.end()) return std::nullopt;
    // The last argument is the application's process id.
    if (argc < 3) return 2;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    const std::vector<std::string> arguments(argv + 2, argv + argc - 1);
    return mode->run(arguments, static_cast<pid_t>(std::atoll(argv[argc - 1])));
}

GuardianWake waitForApplication(pid_t application, int desktopFd, const std::function<bool()>& desktopGone) {
    const sigset_t death = deathSignal();
    const int signals = ::signalfd(-1, &death, SFD_CLOEXEC);
    const auto woke = [&](GuardianWake wake) {
        if (signals >= 0) ::close(signals);
        return wake;
    };
    // Gone before the death signal was asked for.
    if (::getppid() != application) return woke(GuardianWake::ApplicationDied);
    for (;;) {
        pollfd fds[3] = {{kPipeFd, POLLIN, 0}, {signals, POLLIN, 0}, {desktopFd, POLLIN, 0}};
        if (::poll(fds, desktopFd >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            return woke(GuardianWake::ApplicationDied);
        }
        if (fds[0].revents) {
            char byte = 0;
            const ssize_t n = ::read(kPipeFd, &byte, 1);
            if (n == 1 && byte == kRelease) return woke(GuardianWake::Released);
            if (n < 0 && errno == EINTR) continue;
            return woke(GuardianWake::ApplicationDied);  // the application's end closed
        }
        if (fds[1].revents) return woke(GuardianWake::ApplicationDied);
        if (desktopFd >= 0 && fds[2].revents && desktopGone && desktopGone())
            return woke(GuardianWake::DesktopGone);
    }
}

Result<std::unique_ptr<Guardian>> Guardian::start(std::string_view option,
                                                  const std::vector<std::string>& arguments) {
    if (std::find(knownModes().begin(), knownModes().end(), option) == knownModes().end())
        return std::unique_ptr<Guardian>();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error(std::string("no pipe for the guardian: ") + std::strerror(errno));
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> all = {"vistrel-guardian", std::string(option)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(std::to_string(::getpid()));
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const sigset_t death = deathSignal();

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int failure = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return Error(std::string("the guardian cannot start: ") + std::strerror(failure));
    }
    if (pid == 0) {
        ::setsid();
        ::sigprocmask(SIG_SETMASK, &death, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
        if (ends[0] == kPipeFd) {
            ::fcntl(kPipeFd, F_SETFD, 0);
        } else {
            ::dup2(ends[0], kPipeFd);
        }
        // Nothing of the application's stays open in the guardian: its connections to
        // the desktop must close when it dies.
        ::close_range(kPipeFd + 1, ~0U, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
            if (null != 0) ::close(null);
        }
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(ends[0]);
    return std::unique_ptr<Guardian>(new Guardian(pid, ends[1]));
}

Guardian::~Guardian() {
    const char byte = kRelease;
    [[maybe_unused]] const auto written = ::write(fd_, &byte, 1);
    ::close(fd_);
    // It ends at once; one that does not is left to end on its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace vistrel
