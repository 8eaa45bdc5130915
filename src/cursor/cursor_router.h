#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compositor/compositor.h"
#include "display/virtual_pane.h"
#include "platform/platform.h"

namespace vistrel {

// Keeps the pointer on the panes and draws the cursor image into the compositor, once
// per refresh of the physical monitor.
class CursorRouter : public std::enable_shared_from_this<CursorRouter> {
public:
    explicit CursorRouter(Platform& platform);
    ~CursorRouter();

    // Main thread.
    void start(DisplayId physical, const std::vector<std::shared_ptr<VirtualPane>>& panes,
               std::int64_t physicalPixelWidth, const std::shared_ptr<Compositor>& compositor);
    void stop();
};

}  // namespace vistrel
