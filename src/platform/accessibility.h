#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/geometry.h"

namespace vistrel {

enum class ActivationPolicy : int { Regular = 0, Accessory = 1, Prohibited = 2 };

struct RunningApplication {
    std::int64_t processIdentifier = 0;
    ActivationPolicy activationPolicy = ActivationPolicy::Regular;
};

// One window of another application, reached through the accessibility interface.
class AccessibilityWindow {
public:
    virtual ~AccessibilityWindow() = default;
    // The window's top-left corner in global points; absent when it cannot be read.
    virtual std::optional<Point> position() = 0;
    // Asks the window to move its top-left corner there. False only when the request
    // could not be made; whether the window obeyed is not known.
    virtual bool setPosition(Point topLeft) = 0;
};

// Control of other applications' windows. Main thread only.
class AccessibilityServices {
public:
    virtual ~AccessibilityServices() = default;
    virtual bool isProcessTrusted() = 0;
    // Asks the system to prompt the user for the permission.
    virtual void promptForTrust() = 0;
    virtual std::int64_t processIdentifier() = 0;
    // Running applications, in the order the platform lists them.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // An application's windows; absent when they cannot be read.
    virtual std::optional<std::vector<std::shared_ptr<AccessibilityWindow>>> windows(
        const RunningApplication& application) = 0;
};

}  // namespace vistrel
