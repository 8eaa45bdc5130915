/*
 * Assembles the services of one X server and hands them out through the platform interface. open()
 * connects the desktop first, wraps it in the platform, and then makes the compositing services,
 * whose callbacks report a lost connection or a message back to the desktop. The accessors
 * dereference what open() has filled in, so they hold only for a platform that open() returned.
 */
#include "platform/x11/x11_platform.h"

#include <exception>

#include "platform/qt/qt_app_services.h"
#include "platform/x11/x11_desktop.h"

namespace vistrel {

X11Platform::X11Platform(std::unique_ptr<x11::X11Desktop> desktop, std::unique_ptr<AppServices> app)
    : app_(app ? std::move(app) : std::make_unique<QtAppServices>()),
      desktop_(std::move(desktop)),
      texts_(x11::x11Texts()) {}

X11Platform::~X11Platform() {
    composite_.capture.reset();
    composite_ = {};
    desktop_.reset();
}

Result<std::unique_ptr<X11Platform>> X11Platform::open(const std::string& displayName,
                                                       std::unique_ptr<AppServices> app) {
    auto desktop = x11::X11Desktop::open(displayName);
    if (!desktop) return std::move(desktop).error();
    // The platform must own the desktop before the callbacks below take its address: the desktop
    // stays at that address when the platform's pointer is returned. An early return destroys the
    // platform, and the desktop with it, while composite_ is still empty.
    std::unique_ptr<X11Platform> platform(new X11Platform(std::move(*desktop), std::move(app)));
    try {
        auto composite = makeCompositeServices(
            platform->desktop().displayName(), platform->desktop().display(),
            [desktop = &platform->desktop()](const std::string& what) {
                desktop->connectionLostElsewhere(what);
            },
            [desktop = &platform->desktop()](const std::string& message) {
                desktop->display().report({message, true});
            });
        if (!composite) return std::move(composite).error();
        platform->composite_ = std::move(*composite);
    } catch (const std::exception& e) {
        return Error(e.what());  // no descriptor for the event thread's wake-ups
    }
    return platform;
}

DisplayServices& X11Platform::display() { return desktop_->display(); }
WindowMoves& X11Platform::windowMoves() { return desktop_->windowMoves(); }
GlobalShortcuts& X11Platform::globalShortcuts() { return desktop_->hotKeys(); }
ScreenChangeNotifications& X11Platform::screenChanges() { return desktop_->screenChanges(); }
std::optional<std::string> X11Platform::windowOwnerId() { return std::string(x11::kApplicationClass); }

}  // namespace vistrel
