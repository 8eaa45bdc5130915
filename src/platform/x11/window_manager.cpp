/*
 * Decides whether a split would break the desktop under the running window manager, and words the
 * refusal. The published name is cut into words and matched against a fixed table; the matching
 * entry gives no refusal, a fixed one, or one that depends on a setting. That setting is read by
 * running the window manager's client through the caller's callback, for which askProgram is a
 * ready implementation with a time limit. Two separate checks recognise servers whose layout
 * cannot be changed: one asks the server for an extension, the other looks at RandR state already
 * read.
 */
#include "platform/x11/window_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace vistrel::x11 {

namespace {

// Lower-case runs of letters, digits and underscores: "Metacity (Marco)" is
// {"metacity", "marco"}, "IceWM 3.3.1 (Linux/x86_64)" starts with "icewm".
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // Unsigned, because std::isalnum and std::tolower are undefined for negative values, which a
    // plain char gives for bytes above 127.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_') {
            word += static_cast<char>(std::tolower(c));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // starts.
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// A key matches as a run of whole words: "gnome shell" needs both words side by side, and "i3"
// does not match "i3bar". A key without letters or digits would match every name that has a word.
bool names(const WindowManagerTraits& traits, const std::vector<std::string>& published) {
    return std::any_of(traits.keys.begin(), traits.keys.end(), [&](const std::string& key) {
        const std::vector<std::string> phrase = words(key);
        return std::search(published.begin(), published.end(), phrase.begin(), phrase.end()) !=
               published.end();
    });
}

// "openbox, i3, ... and herbstluftwm (with auto_detect_monitors on)".
std::string followers() {
    std::vector<std::string> listed;
    for (const WindowManagerTraits& traits : knownWindowManagers()) {
        // An entry with a fault is listed only if a setting cures it, as for herbstluftwm.
        if (!traits.fault.empty() && !traits.setting) continue;
        listed.push_back(traits.name);
        // Takes the last argument of the query as the setting's name, so a query must end with it.
        if (traits.setting) listed.back() += " (with " + traits.setting->query.back() + " on)";
    }
    std::string text;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i > 0) text += i + 1 == listed.size() ? " and " : ", ";
        text += listed[i];
    }
    return text;
}

// Faults are verb phrases without a full stop, since the refusal puts them after "The window
// manager <name> " and goes on with a comma.
constexpr const char* kByOutputs = "places windows by outputs only and ignores the panes";

}  // namespace

const std::vector<WindowManagerTraits>& knownWindowManagers() {
    // Built once, at the first call, and left unchanged, so pointers to its entries stay valid
    // until the program exits.
    static const std::vector<WindowManagerTraits> known = {
        {{"openbox"}, "openbox", "", "", std::nullopt},
        {{"i3"}, "i3", "", "", std::nullopt},
        {{"fluxbox"}, "fluxbox", "", "", std::nullopt},
        {{"icewm"}, "icewm", "", "", std::nullopt},
        {{"marco"}, "marco", "", "", std::nullopt},
        // It reads the monitors again at every change of the screen only with this
        // setting; without it, it keeps the one it found at its start.
        {{"herbstluftwm"},
         "herbstluftwm",
         "follows the panes only with its setting auto_detect_monitors on",
         "herbstluftwm then tiles windows across the whole monitor, over the panes' edges.",
         WindowManagerSetting{{"herbstclient", "get", "auto_detect_monitors"},
                              "true",
                              "herbstclient set auto_detect_monitors 1"}},
        {{"bspwm"},
         "bspwm",
         "reads RandR outputs only, not the panes",
         "bspwm then tiles windows across the whole monitor, over the panes' edges, and in a scaled "
         "split below the panes as well, out of sight.",
         std::nullopt},
        {{"awesome"},
         "awesome",
         "skips monitors that carry no output and sees only the pane that carries the output",
         "awesome then keeps every window in that one pane, even those opened or maximised in the "
         "others.",
         std::nullopt},
        {{"muffin"},
         "muffin",
         kByOutputs,
         "muffin then treats the monitor as one screen: windows maximise and go full screen across the "
         "panes.",
         std::nullopt},
        {{"gnome shell", "mutter"},
         "mutter",
         kByOutputs,
         "mutter then treats the monitor as one screen: windows maximise and go full screen across the "
         "panes.",
         std::nullopt},
        {{"kwin"},
         "kwin_x11",
         kByOutputs,
         "kwin_x11 then treats the monitor as one screen, and in a scaled split opens new windows under "
         "the panes' picture, out of sight.",
         std::nullopt},
        {{"xfwm4"},
         "xfwm4",
         "places maximised and full-screen windows by the output only, which carries one pane",
         "xfwm4 then maximises windows and makes them full screen in the pane that carries the output, "
         "whichever pane they are in.",
         std::nullopt},
    };
    return known;
}

const WindowManagerTraits* findWindowManager(const std::string& publishedName) {
    const std::vector<std::string> published = words(publishedName);
    // The first match wins, so table order matters: a name holding both "mutter" and "muffin"
    // gives the muffin entry, which stands earlier.
    for (const WindowManagerTraits& traits : knownWindowManagers()) {
        if (names(traits, published)) return &traits;
    }
    return nullptr;
}

std::optional<WindowManagerRefusal> windowManagerRefusal(const std::string& name, const AskProgram& ask) {
    const WindowManagerTraits* traits = findWindowManager(name);
    if (!traits || traits->fault.empty()) return std::nullopt;
    // Without a setting nothing can change the verdict, so no program is run.
    if (!traits->setting) {
        return WindowManagerRefusal{"The window manager " + name + " " + traits->fault +
                                        ", so Vistrel does not split here. Window managers that treat the "
                                        "panes as monitors: " +
                                        followers() + ".",
                                    traits->anyway};
    }
    const WindowManagerSetting& setting = *traits->setting;
    const std::optional<std::string> value = ask(setting.query);
    // An exact comparison; an empty optional equals no string, so a client that did not answer
    // leads to a refusal too.
    if (value == setting.wanted) return std::nullopt;
    const std::string found = value ? setting.query.front() + " says it is " + *value
                                    : setting.query.front() + " did not answer whether it is";
    return WindowManagerRefusal{"The window manager " + name + " " + traits->fault + ", and " + found +
                                    ", so Vistrel does not split yet. Run " + setting.command +
                                    " and start the split again (in " + traits->name +
                                    "'s autostart file, it holds at every login).",
                                traits->anyway};
}

std::optional<std::string> askProgram(const std::vector<std::string>& argv, const std::string& displayName) {
    if (argv.empty()) return std::nullopt;
    // posix_spawn rather than QProcess's fork of this threaded process: the child runs
    // nothing of ours before its exec (under the thread sanitizer, that fork killed
    // Vistrel).
    int out[2];
    // Close-on-exec keeps both ends out of other programs this process starts; a stray write end
    // there would hold back the end of file. The copy made on the child's standard output lacks
    // the flag and survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        // The inherited DISPLAY is dropped when another is given, so the child finds a single
        // entry.
        if (displayName.empty() || std::strncmp(*e, "DISPLAY=", 8) != 0) environment.emplace_back(*e);
    }
    if (!displayName.empty()) environment.push_back("DISPLAY=" + displayName);
    std::vector<char*> args, envp;
    std::vector<std::string> argvCopy = argv;
    // The pointers refer into argvCopy and environment, so neither may change between here and the
    // spawn.
    for (std::string& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    // The parent's write end is closed before reading, or the pipe would not report its end when
    // the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    // What it prints within the time limit; a program that has not finished by then is
    // stopped and gives no answer.
    constexpr auto kLimit = std::chrono::milliseconds(2000);
    // One deadline covers both the reading and the wait for the exit.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    std::string text;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        // The remaining time is checked first, because poll takes a negative timeout as no limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;  // the program closed its output
        } else if (text.size() < 65536) {
            // Past the cap, output is still read but dropped, so the child does not block on a
            // full pipe.
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    pid_t reaped = 0;
    // Closing the output is not exiting, so the status is polled until the deadline. If reading
    // stopped early, this loop is skipped and reaped stays 0.
    while (ended && (reaped = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The blocking waitpid after the kill collects the child, so no zombie stays.
    if (reaped != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const auto first = text.find_first_not_of(" \t\r\n");
    // Success with blank output gives an empty string, distinct from no answer.
    if (first == std::string::npos) return std::string();
    // For " true\n", first is 1 and the last is 4, so 4 characters are kept: "true".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool isXwayland(Connection& c) {
    // Xwayland announces itself with an extension of its own name.
    static const char kName[] = "XWAYLAND";
    // The length leaves out the terminating zero: 9 - 1 = 8.
    auto reply = c.reply(xcb_query_extension_reply, xcb_query_extension(c, sizeof kName - 1, kName));
    return reply && (*reply)->present;
}

bool isVirtualFramebuffer(const RandrState& state) {
    if (state.outputs.size() != 1 || state.outputs.front().name != "screen") return false;
    for (xcb_randr_mode_t id : state.outputs.front().modes) {
        const RandrMode* mode = state.mode(id);
        // One mode with a refresh rate is enough to mean a real output; ids without a known mode
        // are passed over, and an empty mode list still counts as virtual.
        if (mode && mode->refresh > 0) return false;
    }
    return true;
}

}  // namespace vistrel::x11
