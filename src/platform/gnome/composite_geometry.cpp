/*
 * Scales a row of panes to fit the physical monitor, and turns a pointer position on that monitor
 * back into a point of one pane. The second step reads the rectangles the first one produced,
 * matched to the panes by index, so both lists must keep the same order. Nothing is stored between
 * calls.
 */
#include "platform/gnome/composite_geometry.h"

#include <algorithm>
#include <cmath>

namespace vistrel::gnome {
namespace {

double clampInside(double value, int low, int length) {
    // The length counts as at least 1 because std::clamp needs its upper bound not below the lower
    // one.
    return std::clamp(value, static_cast<double>(low), static_cast<double>(low + std::max(length, 1) - 1));
}

// The index of the rectangle nearest to `x` along the row, counting one that holds it.
int nearestColumn(const QList<QRect>& rects, double x) {
    int best = 0;
    double bestDistance = HUGE_VAL;
    for (int i = 0; i < rects.size(); ++i) {
        const QRect& r = rects[i];
        const double distance =
            x < r.x() ? r.x() - x : (x >= r.x() + r.width() ? x - (r.x() + r.width() - 1) : 0);
        // The strict comparison lets the earlier rectangle win a tie. An empty list would give 0,
        // so callers check for that first.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

QList<QRect> compositeRects(const QList<QSize>& panes, QSize physical) {
    int rowWidth = 0, rowHeight = 0;
    for (const QSize& p : panes) {
        rowWidth += p.width();
        rowHeight = std::max(rowHeight, p.height());
    }
    QList<QRect> rects;
    if (rowWidth <= 0 || rowHeight <= 0 || physical.isEmpty()) {
        return rects;
    }
    // Two 1280 x 1440 panes on 1920 x 1080 give min(0.75, 0.75), so each is shown 960 x 1080.
    const double factor = std::min(static_cast<double>(physical.width()) / rowWidth,
                                   static_cast<double>(physical.height()) / rowHeight);
    // Each pane's edges are rounded from the row's, so neighbours meet without a seam.
    const double left = (physical.width() - rowWidth * factor) / 2;
    double x = 0;
    for (const QSize& p : panes) {
        const int x0 = static_cast<int>(std::lround(left + x * factor));
        const int x1 = static_cast<int>(std::lround(left + (x + p.width()) * factor));
        const int h = static_cast<int>(std::lround(p.height() * factor));
        const int top = (physical.height() - h) / 2;
        rects.append(QRect(x0, top, x1 - x0, h));
        x += p.width();
    }
    return rects;
}

std::optional<PanePoint> sendBackPoint(const QList<QRect>& panes, QRect physical, const QList<QRect>& shown,
                                       QPointF windowPoint, int crossingBand) {
    // The sizes differ when compositeRects found nothing to lay out and returned no rectangles.
    if (panes.isEmpty() || shown.size() != panes.size()) {
        return std::nullopt;
    }
    const QPointF global = windowPoint + QPointF(physical.topLeft());
    // Which pane shares which edge: the row sits above the physical monitor.
    if (windowPoint.y() < crossingBand) {
        const int i = nearestColumn(panes, global.x());
        const QRect& pane = panes[i];
        // A pane whose bottom does not touch the monitor's top falls through to the mapping below.
        if (pane.y() + pane.height() == physical.y()) {
            return PanePoint{
                i, QPointF(clampInside(global.x(), pane.x(), pane.width()) - pane.x(), pane.height() - 1)};
        }
    }
    const int i = nearestColumn(shown, windowPoint.x());
    const QRect& on = shown[i];
    const QRect& pane = panes[i];
    const double x = (clampInside(windowPoint.x(), on.x(), on.width()) - on.x()) * pane.width() / on.width();
    const double y =
        (clampInside(windowPoint.y(), on.y(), on.height()) - on.y()) * pane.height() / on.height();
    // Enlarged panes need this limit: column 1919 of 1920 maps to 959.5 in a 960-wide pane, past
    // its last column, 959.
    return PanePoint{i, QPointF(std::min(x, pane.width() - 1.0), std::min(y, pane.height() - 1.0))};
}

}  // namespace vistrel::gnome
