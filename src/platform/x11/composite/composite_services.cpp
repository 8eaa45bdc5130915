#include "platform/x11/composite/composite_services.h"

#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/x11_capture_service.h"
#include "platform/x11/composite/x11_cursor_services.h"
#include "platform/x11/composite/x11_window_services.h"

namespace vistrel {

CompositeServices makeCompositeServices(const std::string& displayName, DisplayServices& display,
                                        std::function<void(const std::string& what)> lost) {
    auto events = std::make_shared<EventThread>(displayName);
    auto query = std::make_shared<XConnection>(displayName);
    CompositeServices services;
    services.windows = std::make_unique<X11WindowServices>(displayName, display, events);
    services.capture = std::make_unique<X11CaptureService>(display, events, query, lost);
    if (lost) events->addLostHandler([lost] { lost("compositing"); });
    auto cursor = std::make_unique<X11CursorServices>(events, query);
    cursor->install();
    services.cursor = std::move(cursor);
    services.pointer = std::make_unique<X11PointerServices>(displayName);
    events->start();
    return services;
}

}  // namespace vistrel
