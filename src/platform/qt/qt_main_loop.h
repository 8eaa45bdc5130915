#pragma once

#include "platform/system_services.h"

namespace vistrel {

// The main thread's Qt event loop and the steady clock. Create it on the main thread,
// after the QCoreApplication.
class QtMainLoop final : public MainLoop {
public:
    double now() override;
    // Runs a nested event loop for `seconds` (none for a negative or NaN value).
    void runFor(double seconds) override;
    // Runs `work` on the main thread after `seconds`; callable from any thread.
    void after(double seconds, std::function<void()> work) override;
};

}  // namespace vistrel
