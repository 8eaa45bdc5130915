#include "platform/x11/composite/composite_services.h"

#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/x11_capture_service.h"
#include "platform/x11/composite/x11_cursor_services.h"
#include "platform/x11/composite/x11_window_services.h"

namespace vistrel {

Result<CompositeServices> makeCompositeServices(const std::string& displayName, DisplayServices& display,
                                                std::function<void(const std::string& what)> lost,
                                                std::function<void(const std::string& message)> failed) {
    // Two connections: one whose events only the event thread reads (it keeps the
    // pointer's position there too), and one for the requests of every other thread
    // (pixels, the cursor image), which selects no events, so a thread waiting there
    // for a reply takes no event another thread is waiting for. Each compositor surface
    // paints over a connection of its own.
    auto eventConnection = x11::Connection::open(displayName);
    if (!eventConnection) return std::move(eventConnection).error();
    auto opened = x11::Connection::open(displayName);
    if (!opened) return std::move(opened).error();
    const std::shared_ptr<x11::Connection> requests = std::move(*opened);
    if (!requests->renderFormats()) {
        return Error(
            "The X server " + displayName +
            " cannot composite the panes: it lacks Render, or its root visual is not 24-bit true colour.");
    }
    auto events = std::make_shared<EventThread>(std::move(*eventConnection));
    CompositeServices services;
    services.windows =
        std::make_unique<X11WindowServices>(displayName, display, requests, events, std::move(failed));
    auto capture = std::make_unique<X11CaptureService>(display, events, requests, lost);
    // Nothing else may make a request on the shared connection for a long time (a still
    // desktop): its close is noticed when the server closes it.
    // (Weakly: the engine holds the event thread, which holds this handler.)
    events->watch(requests, [engine = std::weak_ptr(capture->engine())] {
        if (const auto e = engine.lock()) e->queryConnectionLost();
    });
    services.capture = std::move(capture);
    if (lost) events->addLostHandler([lost] { lost("compositing"); });
    auto cursor = std::make_unique<X11CursorServices>(events, requests);
    cursor->install();
    services.cursor = std::move(cursor);
    auto pointer = std::make_unique<X11PointerServices>(events, requests);
    pointer->install();
    services.pointer = std::move(pointer);
    events->start();
    return services;
}

}  // namespace vistrel
