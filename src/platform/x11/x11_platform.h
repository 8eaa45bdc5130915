#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/x11/composite/composite_services.h"

namespace vistrel {

namespace x11 {
class X11Desktop;
}

// The platform of one X server: this backend's desktop services, the compositing
// services of composite/, and the Qt services every backend shares.
class X11Platform final : public Platform {
public:
    // The platform of the X server `displayName` (DISPLAY when empty), or why it cannot
    // be reached or its services cannot be made. It holds `app`, Qt's services on
    // standard error when none is given.
    static Result<std::unique_ptr<X11Platform>> open(const std::string& displayName,
                                                     std::unique_ptr<AppServices> app = nullptr);
    // The compositing services refer to the display services: they go first, capture
    // before the others, since its queues' work can still reach the window services
    // (a frame arriving while a start is cut short). The desktop, which restores the
    // configuration, goes while the application's console still exists.
    ~X11Platform() override;

    DisplayServices& display() override;
    CaptureService& capture() override { return *composite_.capture; }
    WindowServices& windows() override { return *composite_.windows; }
    CursorServices& cursor() override { return *composite_.cursor; }
    PointerServices& pointer() override { return *composite_.pointer; }
    WindowMoves& windowMoves() override;
    GlobalShortcuts& globalShortcuts() override;
    // X lets every client read the screen: there is no permission to ask for.
    Permission& screenCapturePermission() override { return openAccess_; }
    ScreenChangeNotifications& screenChanges() override;
    const PlatformTexts& texts() override { return texts_; }
    AppServices& app() override { return *app_; }
    // The WM_CLASS class of this application's windows.
    std::optional<std::string> windowOwnerId() override;

    x11::X11Desktop& desktop() { return *desktop_; }

private:
    X11Platform(std::unique_ptr<x11::X11Desktop> desktop, std::unique_ptr<AppServices> app);

    std::unique_ptr<AppServices> app_;
    std::unique_ptr<x11::X11Desktop> desktop_;
    PlatformTexts texts_;
    OpenAccess openAccess_;
    CompositeServices composite_;
};

}  // namespace vistrel
