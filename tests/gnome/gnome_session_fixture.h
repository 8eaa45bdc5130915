#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace vistrel::testing {

// A private GNOME session: its own session bus (dbus-daemon), PipeWire and WirePlumber,
// and `mutter --headless --wayland --no-x11` (or the same GNOME Shell, the user's desktop)
// with one virtual monitor per size given standing for the physical monitors. GNOME
// Shell also gets a system bus of its own, and runs in a mount namespace where
// /run/systemd is hidden, so that it takes its dummy login manager instead of the
// machine's logind and its seats. Everything runs with a private
// runtime, home and configuration directory, so nothing of the user's desktop is read
// or written, and is stopped by process id when the object goes, at exit, on a fatal
// signal, and (through the parent-death signal, which follows the thread that made the
// session) when the test process is killed; a later session removes the files of one
// whose test process died.
class GnomeSession {
public:
    static constexpr const char* kVistrelExtension = "vistrel@vistrel.org";

    enum class Compositor { Mutter, Shell };

    // Starts the session and waits until mutter's DisplayConfig, ScreenCast and
    // RemoteDesktop services are on the bus and the monitors are configured (and, for
    // GNOME Shell, until the shell is up and has left the overview it starts in, as a
    // user's first window makes it do). Throws std::runtime_error, with the end of the
    // compositor's log, when it cannot.
    // A GNOME Shell session with `vistrelExtension` also loads and enables the
    // extension Vistrel ships (kVistrelExtension).
    explicit GnomeSession(std::vector<std::string> monitors = {"5120x1440"},
                          Compositor compositor = Compositor::Mutter, bool vistrelExtension = false);
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    const std::string& busAddress() const { return busAddress_; }
    const std::string& runtimeDirectory() const { return runtimeDir_; }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    // The directory of the session's files and logs.
    const std::string& directory() const { return directory_; }
    // The compositor: mutter, or the GNOME Shell process that runs mutter.
    pid_t mutterPid() const { return mutter_.pid(); }
    Compositor compositor() const { return compositor_; }
    pid_t pipewirePid() const { return pipewire_.pid(); }
    // Seconds from the start until mutter's services answered.
    double startSeconds() const { return startSeconds_; }

    // The windows GNOME Shell shows (a session of it only; empty for mutter), through the
    // tests' window list extension: title, application id, frame in the layout.
    struct ShownWindow {
        std::string title;
        std::string appId;
        int x = 0, y = 0, width = 0, height = 0;
        bool shown = false;
    };
    std::vector<ShownWindow> windows() const;

    // The environment a client of this session runs in: this process's, with the
    // session's bus, runtime directory and Wayland display.
    std::vector<std::string> clientEnvironment() const;
    // Points this process's PipeWire clients at the session (XDG_RUNTIME_DIR).
    void exportRuntimeDirectory() const;

    void stop();
    std::string logTail(std::size_t bytes = 4000) const;

private:
    enum class Namespace { Shared, WithoutSystemd };
    ChildProcess spawn(const std::vector<std::string>& argv, const std::string& log, int keepFd = -1,
                       Namespace ns = Namespace::Shared);
    std::string startBus(const std::vector<std::string>& argv, const std::string& log, ChildProcess& bus);

    std::string directory_;
    std::string runtimeDir_;
    std::string busAddress_;
    std::string waylandDisplay_ = "vistrel-wayland-0";
    std::vector<std::string> environment_;
    Compositor compositor_;
    ChildProcess bus_;
    ChildProcess systemBus_;
    ChildProcess pipewire_;
    ChildProcess wireplumber_;
    ChildProcess mutter_;
    double startSeconds_ = 0;
};

// Test names and failure lines name the compositor, not its bytes.
inline void PrintTo(GnomeSession::Compositor compositor, std::ostream* out) {
    *out << (compositor == GnomeSession::Compositor::Shell ? "GnomeShell" : "Mutter");
}

}  // namespace vistrel::testing
