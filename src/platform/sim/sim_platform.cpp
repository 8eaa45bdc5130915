/*
 * Holds the simulated desktop's window owner id behind a mutex, and builds the usual monitor and a
 * desktop that has it plugged in.
 */
#include "platform/sim/sim_platform.h"

namespace vistrel {

SimPlatform::SimPlatform() = default;
SimPlatform::~SimPlatform() = default;

std::optional<std::string> SimPlatform::windowOwnerId() {
    std::lock_guard guard(mutex_);
    return windowOwnerId_;
}

void SimPlatform::setWindowOwnerId(std::optional<std::string> id) {
    std::lock_guard guard(mutex_);
    windowOwnerId_ = std::move(id);
}

SimMonitor commonMonitor() {
    SimMonitor monitor;
    monitor.sizeMM = Size{1190, 340};
    monitor.modes = {SimMonitor::mode(5120, 1440, 60), SimMonitor::mode(5120, 1440, 144),
                     SimMonitor::mode(3840, 1080, 60)};
    // An index into modes: 0 picks 5120 x 1440 at 60 Hz, so the 144 Hz mode at index 1 is offered
    // but not current.
    monitor.currentMode = 0;
    return monitor;
}

DisplayId addCommonMonitor(SimPlatform& sim) { return sim.display().addMonitor(commonMonitor()); }

std::unique_ptr<SimPlatform> makeSimPlatform() {
    auto sim = std::make_unique<SimPlatform>();
    addCommonMonitor(*sim);
    return sim;
}

}  // namespace vistrel
