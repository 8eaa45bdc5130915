#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "platform/gnome/display_config.h"
#include "platform/gnome/monitors_layout.h"

namespace vistrel::gnome {

// Keeps a layout in place. Mutter lays the monitors out anew by itself whenever one
// comes, goes or changes its mode (a virtual monitor's consumer renegotiating, say), so
// at every change of monitors the kept layout is applied again once every monitor and
// mode it names is there and the layout differs from it. A monitor that is on and that
// the guard says must stay on, while the kept layout leaves it out, holds the keeper back
// until a layout that places it comes.
class LayoutKeeper : public QObject {
    Q_OBJECT
public:
    explicit LayoutKeeper(DisplayConfig& displays, QObject* parent = nullptr);

    // Applies `layout` now if it fits the monitors, and again after every change.
    void keep(MonitorsLayout layout);
    // Stops applying; the monitors stay as they are.
    void release();
    // Whether a monitor may not be turned off now.
    void setGuard(std::function<bool(const QString& connector)> keepsOn) { keepsOn_ = std::move(keepsOn); }
    const std::optional<MonitorsLayout>& kept() const { return layout_; }

signals:
    // The kept layout is in place (again).
    void applied();
    // Mutter refused the kept layout although every monitor and mode was there.
    void refused(Error error);

private slots:
    void check();

private:
    DisplayConfig& displays_;
    std::optional<MonitorsLayout> layout_;
    std::function<bool(const QString&)> keepsOn_;
};

}  // namespace vistrel::gnome
