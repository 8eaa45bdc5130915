#include "platform/x11/composite/composite_services.h"

#include <stdexcept>

namespace vistrel {

CompositeServices makeCompositeServices(const std::string&, DisplayServices&) {
    throw std::runtime_error("The X11 window, capture and cursor services are not built yet.");
}

}  // namespace vistrel
