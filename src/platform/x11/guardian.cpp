#include "platform/x11/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/x11_display_services.h"

namespace vistrel::x11 {

namespace {

constexpr std::string_view kOption = "--x11-guardian";
constexpr int kPipeFd = 3;  // the guardian's end of the pipe
constexpr char kRelease = 'R';
bool gHasGuardianMode = false;

void say(const std::string& line) { log("guardian: " + line); }

// The application is gone: what it changed and did not put back goes back now.
int restoreFor(Connection& c, const std::string& displayName, const std::string& token) {
    const X11DisplayServices::Recovery recovery =
        X11DisplayServices::recoverCrashedRun(c, displayName, token);
    for (const std::string& line : recovery.report) say(line);
    return 0;
}

int runGuardian(const std::string& displayName, const std::string& token, pid_t parent) {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    // The parent-death signal was blocked before the exec: it waits here, never lost.
    sigset_t deathSignal;
    sigemptyset(&deathSignal);
    sigaddset(&deathSignal, SIGUSR1);
    const int signals = ::signalfd(-1, &deathSignal, SFD_CLOEXEC);
    // Its atoms are interned now, not when the application has died.
    std::string why;
    const std::unique_ptr<Connection> connection = Connection::take(Connection::open(displayName), &why);
    if (!connection) {
        say(why + " The desktop is not guarded.");
        return 1;
    }
    Connection& c = *connection;
    if (::getppid() != parent) return restoreFor(c, displayName, token);
    for (;;) {
        pollfd fds[3] = {{kPipeFd, POLLIN, 0}, {signals, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return restoreFor(c, displayName, token);
        }
        if (fds[0].revents) {
            char byte = 0;
            const ssize_t n = ::read(kPipeFd, &byte, 1);
            if (n == 1 && byte == kRelease) return 0;
            if (n < 0 && errno == EINTR) continue;
            return restoreFor(c, displayName, token);  // the application's end closed
        }
        if (fds[1].revents) return restoreFor(c, displayName, token);
        if (fds[2].revents) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
            if (!c.ok()) return 1;  // the server itself is gone, and with it the change
        }
    }
}

}  // namespace

std::optional<int> runGuardianIfAsked(int argc, char** argv) {
    gHasGuardianMode = true;
    if (argc < 2 || argv[1] != kOption) return std::nullopt;
    if (argc != 5) {
        say("expects a display, a token and a process id");
        return 2;
    }
    return runGuardian(argv[2], argv[3], static_cast<pid_t>(std::atoll(argv[4])));
}

std::unique_ptr<Guardian> Guardian::start(const std::string& displayName, const std::string& token,
                                          std::string* why) {
    if (why) why->clear();
    if (!gHasGuardianMode) return nullptr;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        if (why) *why = std::string("no pipe for the guardian: ") + std::strerror(errno);
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, only system calls.
    const std::string parent = std::to_string(::getpid());
    std::vector<std::string> arguments = {"vistrel-guardian", std::string(kOption), displayName, token,
                                          parent};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    sigset_t deathSignal;
    sigemptyset(&deathSignal);
    sigaddset(&deathSignal, SIGUSR1);

    const pid_t pid = ::fork();
    if (pid < 0) {
        if (why) *why = std::string("the guardian cannot start: ") + std::strerror(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    if (pid == 0) {
        ::setsid();
        ::sigprocmask(SIG_SETMASK, &deathSignal, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
        if (ends[0] == kPipeFd) {
            ::fcntl(kPipeFd, F_SETFD, 0);
        } else {
            ::dup2(ends[0], kPipeFd);
        }
        // Nothing of the application's stays open in the guardian: its X connections
        // must close when it dies.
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

}  // namespace vistrel::x11
