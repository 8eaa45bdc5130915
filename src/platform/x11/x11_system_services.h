#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_services.h"

namespace vistrel::x11 {

// Opening at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/vistrel.desktop
// (~/.config when XDG_CONFIG_HOME is unset), starting this executable.
class X11Autostart final : public Autostart {
public:
    static std::string entryPath();
    // The entry for starting `executable` (an absolute path). Exec names it by its file
    // name when a lookup on `searchPath` (PATH's form) finds this very file first, as for
    // an installed Vistrel, so that the entry follows the installed binary; otherwise by
    // its absolute path; a path holding % is started through sh (see the definition).
    static std::string entryText(const std::string& executable, std::string_view searchPath);
    bool isEnabled() override;
    std::optional<std::string> enable() override;
    std::optional<std::string> disable() override;
};

// One argument of a desktop entry's Exec value as written in the file: quoted where it
// holds a reserved character, with the escapes inside the quotes, % doubled, and the
// escapes of a string value on top.
std::string desktopExecArgument(std::string_view argument);

// The executable's path from the target of /proc/self/exe, without the mark the kernel
// adds once the file was replaced while running.
std::string runningExecutable(std::string procSelfExe);

// Screen-change notifications on the main thread. The events of one change (screen,
// CRTC, output and monitor notifications come in a burst) make one notification.
class X11ScreenChanges final : public ScreenChangeNotifications {
public:
    // A burst ends when no event came for this long.
    static constexpr int kBurstMilliseconds = 40;

    X11ScreenChanges();
    Token addObserver(std::function<void()> observer) override;
    void removeObserver(Token token) override;
    // Called for each change the server reports.
    void changed();

private:
    void notify();

    std::map<Token, std::function<void()>> observers_;
    Token next_ = 1;
    QTimer burst_;
};

// The texts that name X's own services.
PlatformTexts x11Texts();

}  // namespace vistrel::x11
