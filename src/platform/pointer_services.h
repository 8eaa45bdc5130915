#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/geometry.h"

namespace vistrel {

// The pointer, in global points with the origin at the main display's top-left corner,
// y downwards. Any thread: the frame clock's thread reads and moves it every refresh.
class PointerServices {
public:
    virtual ~PointerServices() = default;
    // The pointer's position; absent when it cannot be read this time.
    virtual std::optional<Point> position() = 0;
    // Whether this desktop lets an application put the pointer somewhere. Where it does
    // not, the pointer goes only where the mouse takes it.
    virtual bool canMovePointer() = 0;
    // Puts the pointer at `to`; the mouse moves it on from there at once. Does nothing
    // where the pointer cannot be moved.
    virtual void movePointer(Point to) = 0;
    // Keeps the mouse from taking the pointer out of the union of `areas` into the rest
    // of the desktop's bounding box of them; an empty list lets it go anywhere again.
    // False where the desktop cannot hold the pointer back (the default), and then
    // whoever reads the pointer must bring it back. Main thread.
    virtual bool keepWithin(const std::vector<Rect>& areas) {
        (void)areas;
        return false;
    }
    // Where the desktop tells of the pointer's motion as it happens, `moved` is called at
    // each new position, on a thread of the backend's choosing and without any of its
    // locks held, so that the pointer can be routed at once rather than at the next
    // refresh. Empty stops it. Elsewhere nothing is called.
    virtual void setMotionObserver(std::function<void()> moved) { (void)moved; }

    // A pane of a split as the desktop can route the pointer onto it: the part of the
    // hidden monitor that shows the pane, and the pane display's own bounds.
    struct ShownPane {
        Rect shown;
        Rect pane;
    };
    // Where the desktop itself can send the pointer that reaches `monitor` onto the pane
    // shown under it (held at a pane's edge when pushed out across it, else at the same
    // relative place), at the first motion there and without this application, it is
    // handed the panes and true is returned; an empty list takes them back. False where
    // it cannot (the default): whoever reads the pointer must bring it back. Main thread.
    virtual bool routeFromMonitor(const Rect& monitor, const std::vector<ShownPane>& panes) {
        (void)monitor;
        (void)panes;
        return false;
    }
    // Any thread: whether the desktop routes the pointer now; it may stop on its own.
    virtual bool routesFromMonitor() { return false; }
};

}  // namespace vistrel
