/*
 * Builds the services of a GNOME session around one GnomeDesktop and forwards the platform's
 * accessors to them. Window, pointer and window-move services are made from parts of the desktop,
 * so it is built before them and outlives the window and pointer services. Changes of the monitors
 * flow from the desktop's display configuration to the windows and then to the screen-change
 * listeners, while a lost surface travels back as a display notice. Callers go through open, which
 * also restores the layout of a crashed run before it returns the platform.
 */
#include "platform/gnome/gnome_platform.h"

#include <QGuiApplication>

#include "core/log.h"
#include "platform/gnome/gnome_cursor_services.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/gnome/gnome_display_services.h"
#include "platform/gnome/gnome_pointer_services.h"
#include "platform/gnome/gnome_window_services.h"
#include "platform/gnome/shell_extension.h"
#include "platform/qt/qt_app_services.h"

namespace vistrel::gnome {

// Members are initialised in the order the class declares them, so desktop_ exists when the later
// ones use it, and windows_ when pointer_ does. The callbacks hold a plain pointer to the desktop,
// which the destructor's order keeps valid.
GnomePlatform::GnomePlatform(QDBusConnection bus, std::unique_ptr<AppServices> app)
    : app_(app ? std::move(app) : std::make_unique<QtAppServices>()),
      desktop_(std::make_unique<GnomeDesktop>(bus)),
      windows_(std::make_unique<GnomeWindowServices>(
          desktop_->display(),
          [desktop = desktop_.get()](DisplayId id) { return desktop->connectorOf(id); })),
      pointer_(std::make_unique<GnomePointerServices>(
          windows_->pointer(), desktop_->shell(),
          [desktop = desktop_.get()] { return desktop->hasSession(); },
          [desktop = desktop_.get()](Point to) { return desktop->movePointerTo(to); })),
      cursor_(std::make_unique<GnomeCursorServices>()),
      windowMoves_(desktop_->shell()),
      texts_(gnomeTexts()) {
    // After the display services read the new layout, which they hear of first. The
    // surfaces go before the desktop, whose last layouts may still come as it ends.
    QObject::connect(&desktop_->displayConfig(), &DisplayConfig::monitorsChanged, &desktop_->displayConfig(),
                     [this] {
                         // Null once the destructor has reset the windows, when the desktop can
                         // still report a layout.
                         if (windows_) windows_->layoutChanged();
                         screenChanges_.changed();
                     });
    windows_->setSurfaceLost([desktop = desktop_.get()](const std::string& why) {
        desktop->displayServices().notify(DisplayNotice{why, true});
    });
}

GnomePlatform::~GnomePlatform() {
    // The resets run while the other members are still alive. Left to the members' own
    // destruction, screenChanges_ would go before the desktop, whose last layout signals still use
    // it. The pointer services go before the windows they were built from.
    pointer_.reset();
    windows_.reset();
    cursor_.reset();
    desktop_.reset();
}

std::unique_ptr<GnomePlatform> GnomePlatform::open(QDBusConnection bus, std::unique_ptr<AppServices> app) {
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<GnomePlatform> platform(new GnomePlatform(std::move(bus), std::move(app)));
    // Runs before anyone else gets the platform; an empty text means there is nothing to tell.
    const QString recovered = platform->desktop().recoverCrashedRun();
    if (!recovered.isEmpty()) log(platform->app_->console(), LogLevel::Warning, recovered.toStdString());
    // Mutter alone has no extensions to offer.
    ShellExtension& shell = platform->desktop().shell();
    if (shell.shellRuns() && !shell.available())
        platform->app_->notices().post(kShellExtensionNotice, shellExtensionMissing(),
                                       "GNOME Shell extension " + std::string(ShellExtension::kUuid) +
                                           " not enabled: windows stay under the panes' picture and the "
                                           "pointer comes back slowly; gnome-extensions enable " +
                                           ShellExtension::kUuid);
    return platform;
}

DisplayServices& GnomePlatform::display() { return desktop_->display(); }
CaptureService& GnomePlatform::capture() { return desktop_->capture(); }
WindowServices& GnomePlatform::windows() { return *windows_; }
CursorServices& GnomePlatform::cursor() { return *cursor_; }
PointerServices& GnomePlatform::pointer() { return *pointer_; }

std::optional<std::string> GnomePlatform::windowOwnerId() {
    const QString id = QGuiApplication::desktopFileName();
    // Qt gives an empty name when none was set, which is passed on as no id rather than as an
    // empty one.
    if (id.isEmpty()) return std::nullopt;
    return id.toStdString();
}

}  // namespace vistrel::gnome
