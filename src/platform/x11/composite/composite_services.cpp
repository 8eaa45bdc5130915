#include "platform/x11/composite/composite_services.h"

#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/x11_capture_service.h"
#include "platform/x11/composite/x11_cursor_services.h"
#include "platform/x11/composite/x11_window_services.h"

namespace vistrel {

std::variant<CompositeServices, std::string> makeCompositeServices(
    const std::string& displayName, DisplayServices& display,
    std::function<void(const std::string& what)> lost) {
    std::string why;
    std::unique_ptr<x11::Connection> eventConnection =
        x11::Connection::take(x11::Connection::open(displayName), &why);
    if (!eventConnection) return why;
    std::shared_ptr<x11::Connection> query = x11::Connection::take(x11::Connection::open(displayName), &why);
    if (!query) return why;
    std::shared_ptr<x11::Connection> painting =
        x11::Connection::take(x11::Connection::open(displayName), &why);
    if (!painting) return why;
    if (!painting->renderFormats()) {
        return "The X server " + displayName +
               " cannot composite the panes: it lacks Render, or its root visual is not 24-bit true colour.";
    }
    auto events = std::make_shared<EventThread>(std::move(eventConnection));
    CompositeServices services;
    services.windows = std::make_unique<X11WindowServices>(displayName, display, painting, events);
    services.capture = std::make_unique<X11CaptureService>(display, events, query, lost);
    if (lost) events->addLostHandler([lost] { lost("compositing"); });
    auto cursor = std::make_unique<X11CursorServices>(events, query);
    cursor->install();
    services.cursor = std::move(cursor);
    std::shared_ptr<x11::Connection> pointer =
        x11::Connection::take(x11::Connection::open(displayName), &why);
    if (!pointer) return why;
    services.pointer = std::make_unique<X11PointerServices>(pointer);
    events->start();
    return services;
}

}  // namespace vistrel
