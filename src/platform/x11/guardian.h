#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace vistrel::x11 {

// The guardian: while a split is arranged, a small process of this same program,
// with its own connection to the X server, watches the application through a pipe and
// the parent-death signal. When the application dies without releasing it, however it
// dies, the guardian puts the saved configuration back and ends. It runs in a session
// of its own, so the application's process group can be killed (a terminal closing)
// without it.
//
// To be called first in main(): marks this program as one that has the guardian mode
// and, when the arguments ask for the guardian, runs it and returns its exit status.
std::optional<int> runGuardianIfAsked(int argc, char** argv);

// The application's end of a running guardian.
class Guardian {
public:
    // A guardian of the change marked `token` on `displayName`. Nothing when this
    // program has no guardian mode (`why` empty) or it cannot start (`why` says why).
    static std::unique_ptr<Guardian> start(const std::string& displayName, const std::string& token,
                                           std::string* why);
    // Releases it: it ends without touching the display.
    ~Guardian();
    Guardian(const Guardian&) = delete;
    Guardian& operator=(const Guardian&) = delete;

    pid_t pid() const { return pid_; }

private:
    Guardian(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    pid_t pid_;
    int fd_;
};

}  // namespace vistrel::x11
