#include "platform/x11/x11_platform.h"

#include <exception>

#include "platform/qt/stderr_console.h"
#include "platform/x11/x11_desktop.h"

namespace vistrel {

X11Platform::X11Platform(std::unique_ptr<x11::X11Desktop> desktop, std::unique_ptr<Console> console)
    : console_(console ? std::move(console) : std::make_unique<StderrConsole>()),
      desktop_(std::move(desktop)),
      texts_(x11::x11Texts()) {}

X11Platform::~X11Platform() {
    composite_.capture.reset();
    composite_ = {};
    desktop_.reset();
}

std::unique_ptr<X11Platform> X11Platform::open(const std::string& displayName, std::string* error,
                                               std::unique_ptr<Console> console) {
    auto desktop = x11::X11Desktop::open(displayName);
    if (!desktop) {
        if (error) *error = desktop.error().text;
        return nullptr;
    }
    std::unique_ptr<X11Platform> platform(new X11Platform(std::move(*desktop), std::move(console)));
    try {
        auto composite = makeCompositeServices(
            platform->desktop().displayName(), platform->desktop().display(),
            [desktop = &platform->desktop()](const std::string& what) {
                desktop->connectionLostElsewhere(what);
            },
            [desktop = &platform->desktop()](const std::string& message) {
                desktop->display().report({message, true});
            });
        if (!composite) {
            if (error) *error = composite.error().text;
            return nullptr;
        }
        platform->composite_ = std::move(*composite);
    } catch (const std::exception& e) {
        if (error) *error = e.what();  // no descriptor for the event thread's wake-ups
        return nullptr;
    }
    return platform;
}

DisplayServices& X11Platform::display() { return desktop_->display(); }
WindowMoves& X11Platform::windowMoves() { return desktop_->windowMoves(); }
GlobalShortcuts& X11Platform::globalShortcuts() { return desktop_->hotKeys(); }
Autostart& X11Platform::autostart() { return desktop_->autostart(); }
ScreenChangeNotifications& X11Platform::screenChanges() { return desktop_->screenChanges(); }
std::optional<std::string> X11Platform::windowOwnerId() { return std::string(x11::kApplicationClass); }

}  // namespace vistrel
