#pragma once

#include <stdexcept>
#include <string>

namespace vistrel {

// An error a user sees as it stands: its description is exactly `message`. Thrown by
// the compositor and the capture feeds, caught only by the pane controller.
struct PaneError : std::runtime_error {
    explicit PaneError(const std::string& text) : std::runtime_error(text), message(text) {}
    std::string message;
};

}  // namespace vistrel
