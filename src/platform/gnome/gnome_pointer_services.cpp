#include "platform/gnome/gnome_pointer_services.h"

#include <cmath>

#include "platform/gnome/shell_extension.h"

namespace vistrel::gnome {

namespace {

// The whole layout pixels inside `r`.
QRect inside(const Rect& r) {
    const int left = int(std::ceil(r.minX() - 1e-6)), top = int(std::ceil(r.minY() - 1e-6));
    return QRect(QPoint(left, top),
                 QPoint(int(std::floor(r.maxX() + 1e-6)) - 1, int(std::floor(r.maxY() + 1e-6)) - 1));
}

}  // namespace

GnomePointerServices::GnomePointerServices(SurfacePointer& surfaces, ShellExtension& extension,
                                           std::function<bool()> sessionRuns,
                                           std::function<bool(Point)> sendTo)
    : surfaces_(surfaces),
      extension_(extension),
      sessionRuns_(std::move(sessionRuns)),
      sendTo_(std::move(sendTo)) {}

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

bool GnomePointerServices::routeFromMonitor(const Rect& monitor, const std::vector<ShownPane>& panes) {
    if (panes.empty()) {
        extension_.releasePointer();
        return true;
    }
    std::vector<ShellExtension::RoutedPane> routed;
    for (const ShownPane& p : panes) routed.push_back({inside(p.shown), inside(p.pane)});
    // Without the extension (or refused by it) the pointer is routed here, as before.
    return extension_.routePointer(inside(monitor), routed).has_value();
}

bool GnomePointerServices::routesFromMonitor() { return extension_.routing(); }

}  // namespace vistrel::gnome
