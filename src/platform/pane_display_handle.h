#pragma once

#include <memory>
#include <utility>

#include "platform/display_services.h"

namespace vistrel {

// The virtual display a backend's display services hand out for one of their panes: the
// pane lives as long as this object. The services hold the other end of `services` and
// clear it when they go, so a handle that outlives them changes nothing and refuses
// settings. `Services` has `applyPaneSettings(id, settings)` and `releasePane(id)`.
template <class Services>
class PaneDisplayHandle final : public VirtualDisplay {
public:
    PaneDisplayHandle(std::weak_ptr<Services*> services, DisplayId id)
        : services_(std::move(services)), id_(id) {}
    ~PaneDisplayHandle() override {
        if (auto s = services_.lock(); s && *s) (*s)->releasePane(id_);
    }
    PaneDisplayHandle(const PaneDisplayHandle&) = delete;
    PaneDisplayHandle& operator=(const PaneDisplayHandle&) = delete;

    DisplayId displayId() const override { return id_; }
    bool applySettings(const VirtualDisplaySettings& settings) override {
        auto s = services_.lock();
        return s && *s && (*s)->applyPaneSettings(id_, settings);
    }

private:
    std::weak_ptr<Services*> services_;
    DisplayId id_;
};

}  // namespace vistrel
