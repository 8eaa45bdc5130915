#pragma once

#include <sys/types.h>

#include <string>

#include "child_process.h"

namespace vistrel::testing {

// The CVT modeline (normal blanking: the dummy driver refuses reduced blanking) of a
// mode, named "<width>x<height>_<refresh>", as xorg.conf's Modeline takes it.
std::string cvtModeline(int width, int height, int refresh);

// Modes the private server offers on its outputs, by name.
inline constexpr const char* kMode5120x1440 = "5120x1440_60";
inline constexpr const char* kMode3440x1440 = "3440x1440_60";
inline constexpr const char* kMode2560x1440 = "2560x1440_60";
inline constexpr const char* kMode2560x1440Fast = "2560x1440_120";

// A private Xorg with the dummy video driver on a display number it picks itself. One output
// (DUMMY0 of the driver's 16) is the "physical monitor". The server is stopped by its
// process id when the object goes, at exit, on a fatal signal, and (through the
// parent-death signal) when the test process itself is killed.
class XorgServer {
public:
    // Starts the server and lights the physical output at `physicalMode`. Throws
    // std::runtime_error, with the end of the server's log, when it cannot start.
    explicit XorgServer(std::string physicalMode = kMode5120x1440);
    ~XorgServer();
    XorgServer(const XorgServer&) = delete;
    XorgServer& operator=(const XorgServer&) = delete;

    // The server of this test process, started on first use and kept until exit.
    // Sets DISPLAY to it.
    static XorgServer& shared();

    const std::string& displayName() const { return displayName_; }
    pid_t pid() const { return server_.pid(); }
    const std::string& physicalOutput() const { return physicalOutput_; }
    const std::string& physicalMode() const { return physicalMode_; }
    // The directory of the server's configuration and log; tests may keep files there.
    const std::string& directory() const { return directory_; }

    // Puts the server back to its state after start: only the physical output lit, at
    // its mode at (0, 0), the screen that size, no panning, no monitors but the
    // automatic ones, the physical output primary, no pane identity property. With
    // `mode`, the physical output shows that mode instead, until the next reset.
    void reset(const std::string& mode = {});

    // Lights another of the driver's outputs (say "DUMMY1") at `mode` with its top-left
    // corner at (x, y), growing the screen as needed; reset() turns it off again.
    void lightOutput(const std::string& output, const std::string& mode, int x, int y);

    // Stops the server now: SIGTERM, then SIGKILL if it lingers.
    void stop();

    std::string logTail(std::size_t bytes = 4000) const;

private:
    bool start(std::string* why);

    std::string physicalMode_;
    std::string physicalOutput_ = "DUMMY0";
    std::string directory_;
    std::string displayName_;
    ChildProcess server_;
};

}  // namespace vistrel::testing
