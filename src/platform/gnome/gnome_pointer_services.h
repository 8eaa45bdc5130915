#pragma once

#include <functional>

#include "platform/gnome/gnome_window_services.h"
#include "platform/pointer_services.h"

namespace vistrel::gnome {

class ShellExtension;

// The pointer on GNOME's Wayland desktop. Mutter tells a client where the pointer is
// only while it is over one of the client's windows, so its position is known while it
// is over a compositor surface and absent elsewhere. It is moved with the remote
// desktop session's absolute motion on the stream of the pane that holds the point, so
// it can be moved while that session runs, and only onto a pane. With Vistrel's GNOME
// Shell extension, GNOME Shell sends it off the hidden monitor itself.
class GnomePointerServices : public PointerServices {
public:
    // `sessionRuns` answers whether the split's remote desktop session runs; `sendTo`
    // moves the pointer to a global point on a pane, false when no pane holds it or the
    // session is gone. Both are called from any thread.
    GnomePointerServices(SurfacePointer& surfaces, ShellExtension& extension,
                         std::function<bool()> sessionRuns, std::function<bool(Point)> sendTo);

    std::optional<Point> position() override;
    bool canMovePointer() override;
    void movePointer(Point to) override;
    // The surfaces hear of each motion over them as it happens.
    void setMotionObserver(std::function<void()> moved) override;
    bool routeFromMonitor(const Rect& monitor, const std::vector<ShownPane>& panes) override;
    bool routesFromMonitor() override;

private:
    SurfacePointer& surfaces_;
    ShellExtension& extension_;
    std::function<bool()> sessionRuns_;
    std::function<bool(Point)> sendTo_;
};

}  // namespace vistrel::gnome
