#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/error.h"
#include "platform/capture_service.h"
#include "platform/cursor_services.h"
#include "platform/pointer_services.h"
#include "platform/window_services.h"

namespace vistrel {

class DisplayServices;

// The X11 services that paint and capture: windows, layers and the frame clock,
// screen capture, the cursor and the pointer. They use two connections of their own to
// the X server named `displayName`: the event thread's and one for every other request.
struct CompositeServices {
    std::unique_ptr<WindowServices> windows;
    std::unique_ptr<CaptureService> capture;
    std::unique_ptr<CursorServices> cursor;
    std::unique_ptr<PointerServices> pointer;
};

// `display` answers which displays exist (panes included) and where they are. `lost`
// is told, on a thread of the services, when the server closes one of their
// connections: "compositing" (damage, cursor changes, stacking, the pointer) or
// "capture" (pixels, the cursor image). `failed` is told, on the main thread, when a
// compositor surface can show its layers no more (its window closed again and again),
// with the reason for the user.
// Gives the reason when the server cannot be reached or cannot composite (no Render,
// or a root visual that is not 24-bit true colour).
Result<CompositeServices> makeCompositeServices(const std::string& displayName, DisplayServices& display,
                                                std::function<void(const std::string& what)> lost = {},
                                                std::function<void(const std::string& message)> failed = {});

}  // namespace vistrel
