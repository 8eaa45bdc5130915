#pragma once

#include "platform/permission.h"
#include "platform/system_services.h"
#include "platform/window_moves.h"

namespace vistrel::gnome {

// Window moves on GNOME's Wayland session: no Wayland protocol lets a client list or
// move another client's windows, and mutter's D-Bus services do not either.
class GnomeWindowMoves final : public WindowMoves {
public:
    Permission& permission() override { return unavailable_; }
    std::vector<DesktopWindow> windows() override { return {}; }
    bool move(std::uint64_t, Point) override { return false; }

private:
    UnavailableAccess unavailable_;
};

// The texts that name GNOME's own services.
PlatformTexts gnomeTexts();

}  // namespace vistrel::gnome
