#include "platform/gnome/gnome_pointer_services.h"

namespace vistrel::gnome {

GnomePointerServices::GnomePointerServices(SurfacePointer& surfaces, std::function<bool()> sessionRuns,
                                           std::function<bool(Point)> sendTo)
    : surfaces_(surfaces), sessionRuns_(std::move(sessionRuns)), sendTo_(std::move(sendTo)) {}

std::optional<Point> GnomePointerServices::position() { return surfaces_.position(); }

bool GnomePointerServices::canMovePointer() { return sessionRuns_(); }

void GnomePointerServices::movePointer(Point to) {
    // Sent onto a pane, the pointer has left the surface, though the surface hears of it
    // only later.
    if (sendTo_(to)) surfaces_.sentOff();
}

void GnomePointerServices::setMotionObserver(std::function<void()> moved) {
    surfaces_.setObserver(std::move(moved));
}

}  // namespace vistrel::gnome
