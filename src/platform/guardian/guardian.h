#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vistrel {

// The guardian: while a split has changed the desktop, a small process of this same
// program watches the application through a pipe and the parent-death signal. When the
// application dies without releasing it, however it dies, the guardian puts the desktop
// back and ends. It runs in a session of its own, so the application's process group can
// be killed (a terminal closing) without it. Each backend has a mode of its own: what it
// watches of its desktop and what it puts back.
struct GuardianMode {
    std::string_view option;  // the first argument that runs this mode, "--x11-guardian"
    // The guardian's work, given the arguments its application started it with and the
    // application's process id; returns the exit status.
    int (*run)(const std::vector<std::string>& arguments, pid_t application);
};

// To be called first in main(): marks this program as one that has these modes and, when
// the arguments ask for one of them, runs it and returns its exit status.
std::optional<int> runGuardianIfAsked(int argc, char** argv, const std::vector<GuardianMode>& modes);

// How a guardian's wait ended.
enum class GuardianWake { Released, ApplicationDied, DesktopGone };

// In a guardian: waits until `application` releases it or dies. Where the guardian holds
// a connection of its own to the desktop, `desktopFd` is watched as well, and
// `desktopGone` (which reads what came) is asked each time it is readable.
GuardianWake waitForApplication(pid_t application, int desktopFd = -1,
                                const std::function<bool()>& desktopGone = {});

// The application's end of a running guardian.
class Guardian {
public:
    // A guardian in the mode `option`, given `arguments`; null when this program has no
    // such mode, the error when it cannot start.
    static Result<std::unique_ptr<Guardian>> start(std::string_view option,
                                                   const std::vector<std::string>& arguments);
    // Releases it: it ends without touching the desktop.
    ~Guardian();
    Guardian(const Guardian&) = delete;
    Guardian& operator=(const Guardian&) = delete;

    pid_t pid() const { return pid_; }

private:
    Guardian(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    pid_t pid_;
    int fd_;
};

}  // namespace vistrel
