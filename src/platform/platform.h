#pragma once

#include <optional>
#include <string>

#include "platform/app_services.h"
#include "platform/capture_service.h"
#include "platform/cursor_services.h"
#include "platform/display_services.h"
#include "platform/global_shortcuts.h"
#include "platform/permission.h"
#include "platform/pointer_services.h"
#include "platform/system_services.h"
#include "platform/window_moves.h"
#include "platform/window_services.h"

namespace vistrel {

// Every service the portable code needs of the platform it runs on. A backend (X11,
// GNOME on Wayland, the simulated desktop) implements each port; the portable code calls
// nothing else of the platform.
class Platform {
public:
    virtual ~Platform() = default;

    virtual DisplayServices& display() = 0;
    virtual CaptureService& capture() = 0;
    virtual WindowServices& windows() = 0;
    virtual CursorServices& cursor() = 0;
    virtual PointerServices& pointer() = 0;
    virtual WindowMoves& windowMoves() = 0;
    virtual GlobalShortcuts& globalShortcuts() = 0;
    // Whether Vistrel may read the screen's pixels.
    virtual Permission& screenCapturePermission() = 0;
    virtual ScreenChangeNotifications& screenChanges() = 0;
    virtual const PlatformTexts& texts() = 0;
    // The application's services, which the backend was given and holds.
    virtual AppServices& app() = 0;

    // How the desktop names the owner of this application's windows, as the capture
    // service lists window owners.
    virtual std::optional<std::string> windowOwnerId() = 0;
};

}  // namespace vistrel
