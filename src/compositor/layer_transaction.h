#pragma once

#include "platform/window_services.h"

namespace vistrel {

// One batch of layer changes, for changes made off the main thread: begun at
// construction, committed (and, when asked, painted so the change reaches the screen in
// this refresh) at destruction.
class LayerTransaction {
public:
    enum class Flush { No, Yes };

    LayerTransaction(WindowServices& windows, Flush flush) : windows_(windows), flush_(flush) {
        windows_.beginLayerChanges();
    }
    ~LayerTransaction() {
        windows_.commitLayerChanges();
        if (flush_ == Flush::Yes) windows_.paintNow();
    }

    LayerTransaction(const LayerTransaction&) = delete;
    LayerTransaction& operator=(const LayerTransaction&) = delete;

private:
    WindowServices& windows_;
    Flush flush_;
};

}  // namespace vistrel
