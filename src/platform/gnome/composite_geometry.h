#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <optional>

namespace vistrel::gnome {

// Where the composite window shows the panes on the physical monitor: side by side in
// their order, all scaled by one factor so that the row fits the monitor, and centred.
// Rectangles are in the window's pixels (its top-left is 0, 0).
QList<QRect> compositeRects(const QList<QSize>& panes, QSize physical);

// A point of one pane, in that pane's pixels.
struct PanePoint {
    int pane = 0;
    QPointF point;
    friend bool operator==(const PanePoint&, const PanePoint&) = default;
};

// Where the pointer goes when it is on the physical monitor at `windowPoint`.
//   `panes`      the panes' places in the desktop's layout, the physical monitor's too
//   `physical`   (all in layout units, which are the pixels of scale-1 monitors);
//   `shown`      what compositeRects gave for the panes.
// A pointer that comes in across the edge the physical monitor shares with the pane row
// (it lands within `crossingBand` of it) was pushed past the bottom of the pane above
// it: it stays on that pane's last row where it crossed, as at the edge of a screen.
// Anywhere else it goes to the pane point the window shows under it, the nearest one
// when it is beside every pane. Nothing when there are no panes.
std::optional<PanePoint> sendBackPoint(const QList<QRect>& panes, QRect physical, const QList<QRect>& shown,
                                       QPointF windowPoint, int crossingBand);

// How far into the physical monitor a pointer coming across the shared edge lands: a
// fast flick moves it by several dozen pixels in one step.
inline constexpr int kCrossingBand = 64;

}  // namespace vistrel::gnome
