#pragma once

#include "platform/window_services.h"

namespace vistrel {

// One layer transaction with implicit animations disabled, for layer changes made off
// the main thread: begun at construction, committed (and, when asked, flushed so the
// change reaches the screen in this refresh) at destruction.
class LayerTransaction {
public:
    enum class Flush { No, Yes };

    LayerTransaction(WindowServices& windows, Flush flush) : windows_(windows), flush_(flush) {
        windows_.beginTransaction();
        windows_.setDisableActions(true);
    }
    ~LayerTransaction() {
        windows_.commitTransaction();
        if (flush_ == Flush::Yes) windows_.flushTransaction();
    }

    LayerTransaction(const LayerTransaction&) = delete;
    LayerTransaction& operator=(const LayerTransaction&) = delete;

private:
    WindowServices& windows_;
    Flush flush_;
};

}  // namespace vistrel
