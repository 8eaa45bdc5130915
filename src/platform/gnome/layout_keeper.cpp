#include "platform/gnome/layout_keeper.h"

namespace vistrel::gnome {

LayoutKeeper::LayoutKeeper(DisplayConfig& displays, QObject* parent) : QObject(parent), displays_(displays) {
    connect(&displays_, &DisplayConfig::monitorsChanged, this, &LayoutKeeper::check);
}

void LayoutKeeper::keep(MonitorsLayout layout) {
    layout_ = std::move(layout);
    check();
}

void LayoutKeeper::release() { layout_.reset(); }

void LayoutKeeper::check() {
    if (!layout_) {
        return;
    }
    auto state = displays_.currentState();
    auto* current = (state ? &*state : nullptr);
    // Not yet applicable (a monitor still to come, a mode still to change) or in place:
    // the next change of monitors looks again.
    if (!current || !current->faultOf(*layout_).isEmpty()) {
        return;
    }
    if (samePlaces(current->layout(), *layout_)) {
        return;
    }
    if (keepsOn_) {
        for (const LogicalMonitor& l : current->logicalMonitors) {
            for (const MonitorSpec& m : l.monitors) {
                if (!layout_->logicalMonitorOf(m.connector) && keepsOn_(m.connector)) {
                    return;
                }
            }
        }
    }
    if (const Status done = displays_.apply(*layout_); !done) {
        // A monitor that changed its mode meanwhile (a pane's stream renegotiating) makes
        // the layout unfit for now, not refused: the change it made comes next.
        auto after = displays_.currentState();
        auto* now = (after ? &*after : nullptr);
        if (now && (now->serial != current->serial || !now->faultOf(*layout_).isEmpty())) {
            return;
        }
        emit refused(done.error());
        return;
    }
    emit applied();
}

}  // namespace vistrel::gnome
