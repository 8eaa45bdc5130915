#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// The command line, parsed by GNU conventions ("--layout 0.5,0.5" or "--layout=0.5,0.5").
// Nothing here needs a display: "--help" and "--version" are answered from it alone.
struct CommandLine {
    bool help = false;
    bool version = false;
    bool start = false;
    bool settings = false;
    bool toggle = false;
    bool stop = false;
    bool status = false;
    bool quit = false;
    // Split even under a window manager known to ignore RandR monitors.
    bool anyWindowManager = false;
    // The first value of each; later ones are listed in `ignored`.
    std::optional<std::string> layout;
    std::optional<std::string> looksLike;
    std::optional<std::string> snapshot;
    // One line per unknown option, stray argument, missing or repeated value: what was
    // ignored and why. The launch goes on without them.
    std::vector<std::string> ignored;

    // Options that act on a running Vistrel rather than only launching one.
    bool controlsInstance() const { return toggle || stop || status || quit; }
};

// `arguments` is the process's list, program path first, with the GUI toolkit's own
// options already taken out.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string helpText();
std::string versionText();

// Exit statuses of the control options.
inline constexpr int kExitRunning = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitStopped = 3;

}  // namespace vistrel
