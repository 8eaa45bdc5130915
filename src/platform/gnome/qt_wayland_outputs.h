#pragma once

namespace vistrel::gnome {

// Qt 6.4's Wayland plugin forgets a monitor's wl_output when the compositor removes it
// but keeps the object, whose events then reach the deleted screen. Mutter 43 sends such
// an event (a done, in reply to Qt's xdg-output request) for every monitor that leaves
// the layout before Qt has heard all about it, and the application dies with SIGSEGV.
// Guarding releases the object as soon as Qt has forgotten it, as Qt 6.5 does itself.
//
// Call before the QGuiApplication is made; does nothing with a Qt that releases its
// outputs itself. Works only in an executable that links this library and exports
// wl_proxy_add_listener (see CMakeLists.txt), so that Qt's plugin calls it.
void guardQtWaylandOutputs();

// Whether the guard is on in this process.
bool qtWaylandOutputsGuarded();

}  // namespace vistrel::gnome
