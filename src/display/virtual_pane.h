#pragma once

#include <memory>

#include "model/pane_spec.h"
#include "model/physical_display.h"
#include "platform/platform.h"

namespace vistrel {

// One virtual display standing for one pane. Destroying the object removes the display.
class VirtualPane {
public:
    // A ready pane whose display carries its modes, or nothing when the platform refuses.
    static std::shared_ptr<VirtualPane> create(Platform& platform, const PaneSpec& spec,
                                               const PhysicalDisplay& physical, double refreshRate);

    // Re-modes the display in place; false when the platform refuses (`spec` is stored
    // all the same).
    bool apply(const PaneSpec& spec, double refreshRate);

    DisplayId displayId() const { return display_->displayId(); }
    const PaneSpec& spec() const { return spec_; }

    // `physical`: the monitor the pane is a part of, whose pixel density it keeps.
    VirtualPane(std::unique_ptr<VirtualDisplay> display, const PaneSpec& spec,
                const PhysicalDisplay& physical = {});

private:
    std::unique_ptr<VirtualDisplay> display_;
    PaneSpec spec_;
    PhysicalDisplay physical_;
};

}  // namespace vistrel
