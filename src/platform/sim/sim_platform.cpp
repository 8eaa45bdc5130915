#include "platform/sim/sim_platform.h"

namespace vistrel {

SimPlatform::SimPlatform() = default;
SimPlatform::~SimPlatform() = default;

bool SimPlatform::spacesSpanDisplays() {
    std::lock_guard guard(mutex_);
    return spacesSpanDisplays_;
}

std::optional<std::string> SimPlatform::applicationIdentifier() {
    std::lock_guard guard(mutex_);
    return applicationIdentifier_;
}

void SimPlatform::setSpacesSpanDisplays(bool spans) {
    std::lock_guard guard(mutex_);
    spacesSpanDisplays_ = spans;
}

void SimPlatform::setApplicationIdentifier(std::optional<std::string> identifier) {
    std::lock_guard guard(mutex_);
    applicationIdentifier_ = std::move(identifier);
}

SimMonitor commonMonitor() {
    SimMonitor monitor;
    monitor.sizeMM = Size{1190, 340};
    monitor.modes = {SimMonitor::mode(5120, 1440, 60), SimMonitor::mode(5120, 1440, 144),
                     SimMonitor::mode(3840, 1080, 60)};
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
