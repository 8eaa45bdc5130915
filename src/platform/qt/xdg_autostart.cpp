#include "platform/qt/xdg_autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// Whether a launcher looking `executable`'s file name up on `searchPath` (PATH's form)
// finds this very file first, as execvp would. Relative entries depend on the folder the
// session starts in and are passed over.
bool foundFirstOnPath(const fs::path& executable, std::string_view searchPath) {
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t colon = searchPath.find(':', start);
        if (colon == std::string_view::npos) colon = searchPath.size();
        const fs::path folder(searchPath.substr(start, colon - start));
        start = colon + 1;
        if (!folder.is_absolute()) continue;
        const fs::path candidate = folder / executable.filename();
        std::error_code ec;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) {
            return fs::equivalent(candidate, executable, ec);
        }
    }
    return false;
}

}  // namespace

std::string desktopExecArgument(std::string_view argument) {
    // The Exec key's quoting: an argument holding a reserved character is quoted, and
    // inside the quotes ", `, $ and \ are escaped with a backslash.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string value;
    if (quoted) value += '"';
    for (char ch : argument) {
        if (quoted && (ch == '"' || ch == '`' || ch == '$' || ch == '\\')) value += '\\';
        value += ch;
    }
    if (quoted) value += '"';
    // Then a literal % is doubled (it would start a field code), and the value gets the
    // escapes of every string value in a desktop entry, which readers undo first.
    std::string escaped;
    for (char ch : value) {
        switch (ch) {
            case '%':
                escaped += "%%";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += ch;
        }
    }
    return escaped;
}

std::string runningExecutable(std::string procSelfExe) {
    // The kernel marks an executable replaced since it started (a rebuild, a package
    // upgrade); the new file at the same path is the one to start next time.
    constexpr std::string_view kDeleted = " (deleted)";
    std::error_code ec;
    if (procSelfExe.ends_with(kDeleted) && !fs::exists(procSelfExe, ec)) {
        procSelfExe.resize(procSelfExe.size() - kDeleted.size());
    }
    return procSelfExe;
}

std::string launcherProgram(const std::string& executable, std::string_view searchPath) {
    const fs::path path(executable);
    return foundFirstOnPath(path, searchPath) ? path.filename().string() : executable;
}

Result<std::string> thisExecutable() {
    std::error_code ec;
    const fs::path link = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("Could not find the Vistrel executable: " + ec.message());
    return runningExecutable(link.string());
}

Result<std::string> thisProgram() {
    const auto executable = thisExecutable();
    if (!executable) return executable.error();
    const char* searchPath = std::getenv("PATH");
    return launcherProgram(*executable, searchPath ? searchPath : "");
}

std::string XdgAutostart::entryPath() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    } else {
        config = fs::path(".config");
    }
    return (config / "autostart" / "vistrel.desktop").string();
}

bool XdgAutostart::isEnabled() {
    std::ifstream in(entryPath());
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true") return false;
    }
    return true;
}

std::string XdgAutostart::entryText(const std::string& executable, std::string_view searchPath) {
    const std::string command = launcherProgram(executable, searchPath);
    // GLib's launchers look the program up before they turn %% back into %, so they
    // never find a program whose path holds a %; a shell they do find starts it.
    const std::string exec =
        command.find('%') == std::string::npos
            ? desktopExecArgument(command)
            : "sh -c " + desktopExecArgument("exec \"$0\"") + " " + desktopExecArgument(command);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vistrel\n"
           "Comment=Split a wide monitor into panes\n"
           "Icon=org.vistrel.Vistrel\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Status XdgAutostart::enable() {
    const auto executable = thisExecutable();
    if (!executable) return executable.error();
    const char* searchPath = std::getenv("PATH");
    const std::string text = entryText(*executable, searchPath ? searchPath : "");
    const fs::path path = entryPath();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error("Could not create " + path.parent_path().string() + ": " + ec.message());
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    if (!out) return Error("Could not write " + path.string());
    return {};
}

Status XdgAutostart::disable() {
    std::error_code ec;
    fs::remove(entryPath(), ec);
    if (ec) return Error("Could not remove " + entryPath() + ": " + ec.message());
    return {};
}

}  // namespace vistrel
