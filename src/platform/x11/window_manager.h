#pragma once

#include <optional>
#include <string>

#include "platform/x11/connection.h"
#include "platform/x11/randr_state.h"

namespace vistrel::x11 {

// Why a split would break the desktop of a window manager of that name: mutter (GNOME
// Shell), kwin_x11, xfwm4, marco and muffin treat the whole root or the outputs as the
// monitors and ignore RandR monitors. Nothing for the others.
std::optional<std::string> windowManagerRefusal(const std::string& name);

// Whether the server is a virtual framebuffer such as Xvfb: its one RandR output,
// "screen", has modes without timings and no layout to change.
bool isVirtualFramebuffer(const RandrState& state);

// Whether the server is Xwayland, whose RandR layout belongs to the Wayland compositor.
bool isXwayland(Connection& c);

}  // namespace vistrel::x11
