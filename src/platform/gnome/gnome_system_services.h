#pragma once

#include "platform/permission.h"
#include "platform/system_services.h"
#include "platform/window_moves.h"

namespace vistrel::gnome {

class ShellExtension;

// Window moves on GNOME's Wayland session. No Wayland protocol lets a client list or move
// another client's windows, and mutter's D-Bus services do not either: they are made
// through Vistrel's GNOME Shell extension, and are unavailable while it is not enabled.
class GnomeWindowMoves final : public WindowMoves {
public:
    explicit GnomeWindowMoves(ShellExtension& extension);

    Permission& permission() override { return access_; }
    std::vector<DesktopWindow> windows() override;
    bool move(std::uint64_t handle, Point topLeft) override;
    bool present(std::uint64_t handle, const Rect& within) override;

private:
    // Open while the extension answers, unavailable otherwise.
    class ExtensionAccess final : public Permission {
    public:
        explicit ExtensionAccess(ShellExtension& extension) : extension_(extension) {}
        Access access() override;

    private:
        ShellExtension& extension_;
    };

    ShellExtension& extension_;
    ExtensionAccess access_{extension_};
};

// The notice of a GNOME Shell without Vistrel's extension enabled: what it adds, and how.
inline constexpr const char* kShellExtensionNotice = "shell extension";
std::string shellExtensionMissing();

// The texts that name GNOME's own services.
PlatformTexts gnomeTexts();

}  // namespace vistrel::gnome
