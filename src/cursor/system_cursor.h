#pragma once

#include <cstdint>
#include <functional>

#include "platform/cursor_services.h"

namespace vistrel {

// The window server's cursor functions, resolved once from the platform's cursor
// services and only read afterwards. A function the window server does not offer is
// absent: the cursor then counts as always visible and has no seed.
struct SystemCursor {
    explicit SystemCursor(CursorServices& services);

    std::int32_t connection = 0;
    std::function<bool(std::int32_t connection)> isVisibleFn;
    std::function<std::int32_t()> seedFn;
};

}  // namespace vistrel
