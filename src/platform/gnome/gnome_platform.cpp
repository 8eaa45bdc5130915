#include "platform/gnome/gnome_platform.h"

#include <QGuiApplication>

#include "core/console.h"
#include "platform/gnome/gnome_cursor_services.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/gnome/gnome_display_services.h"
#include "platform/gnome/gnome_pointer_services.h"
#include "platform/gnome/gnome_window_services.h"
#include "platform/qt/qt_app_services.h"

namespace vistrel::gnome {

GnomePlatform::GnomePlatform(QDBusConnection bus, std::unique_ptr<AppServices> app)
    : app_(app ? std::move(app) : std::make_unique<QtAppServices>()),
      desktop_(std::make_unique<GnomeDesktop>(bus)),
      windows_(std::make_unique<GnomeWindowServices>(
          desktop_->display(),
          [desktop = desktop_.get()](DisplayId id) { return desktop->connectorOf(id); })),
      pointer_(std::make_unique<GnomePointerServices>(
          windows_->pointer(), [desktop = desktop_.get()] { return desktop->hasSession(); },
          [desktop = desktop_.get()](Point to) { return desktop->movePointerTo(to); })),
      cursor_(std::make_unique<GnomeCursorServices>()),
      texts_(gnomeTexts()) {
    QObject::connect(&desktop_->displayConfig(), &DisplayConfig::monitorsChanged, &desktop_->displayConfig(),
                     [this] { screenChanges_.changed(); });
    windows_->setSurfaceLost([desktop = desktop_.get()](const std::string& why) {
        desktop->displayServices().notify(DisplayNotice{why, true});
    });
}

GnomePlatform::~GnomePlatform() {
    pointer_.reset();
    windows_.reset();
    cursor_.reset();
    desktop_.reset();
}

std::unique_ptr<GnomePlatform> GnomePlatform::open(QDBusConnection bus, std::unique_ptr<AppServices> app) {
    std::unique_ptr<GnomePlatform> platform(new GnomePlatform(std::move(bus), std::move(app)));
    const QString recovered = platform->desktop().recoverCrashedRun();
    if (!recovered.isEmpty()) reportToConsole(platform->app_->console(), recovered.toStdString());
    return platform;
}

DisplayServices& GnomePlatform::display() { return desktop_->display(); }
CaptureService& GnomePlatform::capture() { return desktop_->capture(); }
WindowServices& GnomePlatform::windows() { return *windows_; }
CursorServices& GnomePlatform::cursor() { return *cursor_; }
PointerServices& GnomePlatform::pointer() { return *pointer_; }

std::optional<std::string> GnomePlatform::windowOwnerId() {
    const QString id = QGuiApplication::desktopFileName();
    if (id.isEmpty()) return std::nullopt;
    return id.toStdString();
}

}  // namespace vistrel::gnome
