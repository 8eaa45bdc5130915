#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string>

#include "core/error.h"

namespace vistrel::gnome {

// One monitor shown by a logical monitor, at one of its modes.
struct MonitorAssignment {
    QString connector;
    QString modeId;
    friend bool operator==(const MonitorAssignment&, const MonitorAssignment&) = default;
};

// A logical monitor as ApplyMonitorsConfig takes it: where it goes, at which scale and
// transform, and which monitors show it.
struct LogicalMonitorConfig {
    int x = 0;
    int y = 0;
    double scale = 1;
    quint32 transform = 0;
    bool primary = false;
    QList<MonitorAssignment> monitors;
    friend bool operator==(const LogicalMonitorConfig&, const LogicalMonitorConfig&) = default;
};

// A whole layout. `layoutMode` is passed on only where mutter lets it change.
struct MonitorsLayout {
    QList<LogicalMonitorConfig> logicalMonitors;
    std::optional<quint32> layoutMode;
    friend bool operator==(const MonitorsLayout&, const MonitorsLayout&) = default;

    const LogicalMonitorConfig* logicalMonitorOf(const QString& connector) const;
};

// Whether two layouts put the same monitors in the same places, in whatever order they
// list them (mutter lists them in its own). The layout mode counts only where both say.
bool samePlaces(const MonitorsLayout& a, const MonitorsLayout& b);

// A logical monitor's place in the layout, for the rules mutter checks.
struct PlacedMonitor {
    QRect rect;
    bool primary = false;
};

// Mutter's own rules for a layout: exactly one primary, no overlaps, the top-left-most
// edges at 0, and every monitor sharing an edge of at least one pixel with another one
// (gaps and corners touching are refused). Empty when `monitors` keeps them all, else
// the rule it breaks, in mutter's words.
QString layoutFault(const QList<PlacedMonitor>& monitors);

// The size a mode of `width` x `height` takes in the layout at `scale` and `transform`:
// the mode's pixels in the physical layout mode, those divided by the scale in the
// logical one (as mutter rounds them); rotated by 90° or 270° it is turned.
QSize layoutSize(int width, int height, double scale, quint32 transform, bool logicalLayoutMode);

// Panes side by side from the left at the top, and the physical monitor below the row,
// its top edge on the bottom of the tallest pane and its left edge at that pane's left,
// so that the two share an edge as the rules want. Returns the panes' places, then the
// physical monitor's.
QList<QRect> paneRowAbove(const QList<QSize>& panes, QSize physical);

// The layout as text, for a recovery file, and back. Reading text that is not such a
// layout answers nothing and says why in `why`.
std::string layoutToJson(const MonitorsLayout& layout);
Result<MonitorsLayout> layoutFromJson(const std::string& text);

}  // namespace vistrel::gnome
