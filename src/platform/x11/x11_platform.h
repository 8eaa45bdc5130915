#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/qt/qt_preferences_store.h"
#include "platform/x11/composite/composite_services.h"

namespace vistrel {

namespace x11 {
class X11Desktop;
}

// The platform of one X server: this backend's desktop services, the compositing
// services of composite/, and the Qt services every backend shares.
class X11Platform final : public Platform {
public:
    // The platform of the X server `displayName` (DISPLAY when empty), or nothing with
    // `error` set when it cannot be reached or its services cannot be made. Console
    // lines go to `console`, to stderr when none is given.
    static std::unique_ptr<X11Platform> open(const std::string& displayName, std::string* error,
                                             std::unique_ptr<Console> console = nullptr);
    // The compositing services refer to the display services: they go first, capture
    // before the others, since its queues' work can still reach the window services
    // (a frame arriving while a start is cut short). The desktop, which restores the
    // configuration, goes while the console still exists.
    ~X11Platform() override;

    DisplayServices& display() override;
    CaptureService& capture() override { return *composite_.capture; }
    WindowServices& windows() override { return *composite_.windows; }
    CursorServices& cursor() override { return *composite_.cursor; }
    PointerServices& pointer() override { return *composite_.pointer; }
    WindowMoves& windowMoves() override;
    GlobalShortcuts& globalShortcuts() override;
    Autostart& autostart() override;
    // X lets every client read the screen: there is no permission to ask for.
    Permission& screenCapturePermission() override { return openAccess_; }
    ScreenChangeNotifications& screenChanges() override;
    PreferencesStore& preferences() override { return preferences_; }
    Console& console() override { return *console_; }
    Notices& notices() override { return notices_; }
    MainLoop& mainLoop() override { return mainLoop_; }
    const PlatformTexts& texts() override { return texts_; }
    // Full-screen windows stay on their own monitor.
    // The WM_CLASS class of this application's windows.
    std::optional<std::string> windowOwnerId() override;

    x11::X11Desktop& desktop() { return *desktop_; }

private:
    X11Platform(std::unique_ptr<x11::X11Desktop> desktop, std::unique_ptr<Console> console);

    std::unique_ptr<Console> console_;
    Notices notices_{*console_};
    std::unique_ptr<x11::X11Desktop> desktop_;
    QtPreferencesStore preferences_;
    QtMainLoop mainLoop_;
    PlatformTexts texts_;
    OpenAccess openAccess_;
    CompositeServices composite_;
};

}  // namespace vistrel
