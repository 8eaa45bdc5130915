#pragma once

#include <stdexcept>
#include <string>

#include "platform/capture_service.h"

namespace vistrel {

// A capture-service error thrown on to the pane controller unchanged; what() is the
// service's text.
struct CaptureFailure : std::runtime_error {
    explicit CaptureFailure(const CaptureError& error) : std::runtime_error(error.description) {}
};

}  // namespace vistrel
