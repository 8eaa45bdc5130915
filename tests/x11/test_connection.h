#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/x11/connection.h"

namespace vistrel::testing {

// A connection of the test's own to `displayName`; throws when none can be made.
inline std::unique_ptr<x11::Connection> connectTo(const std::string& displayName) {
    auto c = x11::Connection::open(displayName);
    if (!c) throw std::runtime_error(c.error().text);
    return std::move(*c);
}

}  // namespace vistrel::testing
