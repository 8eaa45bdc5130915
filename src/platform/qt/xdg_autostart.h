#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/system_services.h"

namespace vistrel {

// Opening at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/vistrel.desktop
// (~/.config when XDG_CONFIG_HOME is unset), starting this executable. Every desktop
// session that follows the XDG autostart rules reads it (gnome-session, xdg-autostart
// of the window managers, dex).
class XdgAutostart final : public Autostart {
public:
    static std::string entryPath();
    // The entry for starting `executable` (an absolute path), as launcherProgram names
    // it; a path holding % is started through sh (see the definition).
    static std::string entryText(const std::string& executable, std::string_view searchPath);
    bool isEnabled() override;
    Status enable() override;
    Status disable() override;
};

// How a launcher is to name `executable` (an absolute path): by its file name when a
// lookup on `searchPath` (PATH's form) finds this very file first, as for an installed
// Vistrel, so that what starts it follows the installed binary; otherwise by its path.
std::string launcherProgram(const std::string& executable, std::string_view searchPath);

// This running executable as launcherProgram names it on PATH.
Result<std::string> thisProgram();

// The running executable's path, from the target of /proc/self/exe.
Result<std::string> thisExecutable();

// One argument of a desktop entry's Exec value as written in the file: quoted where it
// holds a reserved character, with the escapes inside the quotes, % doubled, and the
// escapes of a string value on top.
std::string desktopExecArgument(std::string_view argument);

// The executable's path from the target of /proc/self/exe, without the mark the kernel
// adds once the file was replaced while running.
std::string runningExecutable(std::string procSelfExe);

}  // namespace vistrel
