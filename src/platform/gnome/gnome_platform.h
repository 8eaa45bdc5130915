#pragma once

#include <QDBusConnection>
#include <memory>
#include <optional>
#include <string>

#include "platform/gnome/gnome_shortcuts.h"
#include "platform/gnome/gnome_system_services.h"
#include "platform/platform.h"
#include "platform/qt/screen_change_bursts.h"

namespace vistrel::gnome {

class GnomeDesktop;
class GnomeWindowServices;
class GnomePointerServices;
class GnomeCursorServices;

// The platform of GNOME's Wayland session: mutter's displays and screen casts
// (GnomeDesktop), the compositor surface as a Qt window on the physical monitor, the
// pointer sent onto the panes through the split's remote desktop session or by Vistrel's
// GNOME Shell extension, other programs' windows moved through that extension, the hot key as
// a custom keyboard shortcut of GNOME's, and the services every backend shares. Needs a
// QGuiApplication on mutter's Wayland display.
class GnomePlatform final : public Platform {
public:
    // The platform on `bus` (the session bus of mutter's session). A layout a split that
    // did not live to stop left behind is put back first; what could not be is told on
    // the console. It holds `app`, Qt's services on standard error when none is given.
    static std::unique_ptr<GnomePlatform> open(QDBusConnection bus,
                                               std::unique_ptr<AppServices> app = nullptr);
    // The services that refer to the desktop go first; the desktop, which ends the split's
    // session and puts the layout back, goes while the application's console still exists.
    ~GnomePlatform() override;

    DisplayServices& display() override;
    CaptureService& capture() override;
    WindowServices& windows() override;
    CursorServices& cursor() override;
    PointerServices& pointer() override;
    WindowMoves& windowMoves() override { return windowMoves_; }
    GlobalShortcuts& globalShortcuts() override { return shortcuts_; }
    // Mutter's own screen cast serves every client of the session; the portal, which
    // asks the user, is not used.
    Permission& screenCapturePermission() override { return openAccess_; }
    ScreenChangeNotifications& screenChanges() override { return screenChanges_; }
    const PlatformTexts& texts() override { return texts_; }
    AppServices& app() override { return *app_; }
    // The Wayland app id of this application's windows, which Qt takes from the name of
    // the desktop entry it was given; nothing when it was given none.
    std::optional<std::string> windowOwnerId() override;

    GnomeDesktop& desktop() { return *desktop_; }

private:
    GnomePlatform(QDBusConnection bus, std::unique_ptr<AppServices> app);

    std::unique_ptr<AppServices> app_;
    std::unique_ptr<GnomeDesktop> desktop_;
    std::unique_ptr<GnomeWindowServices> windows_;
    std::unique_ptr<GnomePointerServices> pointer_;
    std::unique_ptr<GnomeCursorServices> cursor_;
    GnomeGlobalShortcuts shortcuts_;
    GnomeWindowMoves windowMoves_;
    OpenAccess openAccess_;
    ScreenChangeBursts screenChanges_;
    PlatformTexts texts_;
};

}  // namespace vistrel::gnome
