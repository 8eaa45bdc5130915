/*
 * Compares layouts, checks them against mutter's placement rules, works out sizes and places, and
 * turns layouts into JSON and back. It is plain computation on the values passed in, with no D-Bus
 * calls and no shared state. Sizes from layoutSize are in the layout's own units, which is what
 * the rectangles given to paneRowAbove and layoutFault have to be in too.
 */
#include "platform/gnome/monitors_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

namespace vistrel::gnome {

// The pointer leads into this layout's own list: it is good only while the layout lives and its
// list is unchanged. Null means that no logical monitor shows the connector.
const LogicalMonitorConfig* MonitorsLayout::logicalMonitorOf(const QString& connector) const {
    for (const auto& logical : logicalMonitors) {
        for (const auto& m : logical.monitors) {
            if (m.connector == connector) {
                return &logical;
            }
        }
    }
    return nullptr;
}

bool samePlaces(const MonitorsLayout& a, const MonitorsLayout& b) {
    if (a.logicalMonitors.size() != b.logicalMonitors.size() ||
        (a.layoutMode && b.layoutMode && *a.layoutMode != *b.layoutMode)) {
        return false;
    }
    // Looking from `a` to `b` is enough because the counts are equal, provided neither layout
    // lists a logical monitor twice. Entries are compared whole, so scale, transform, primary and
    // the order of monitors inside one logical monitor count too.
    return std::all_of(a.logicalMonitors.begin(), a.logicalMonitors.end(),
                       [&](const LogicalMonitorConfig& l) { return b.logicalMonitors.contains(l); });
}

namespace {

// Mutter's adjacency: one rectangle's side lies on the other's and the two overlap
// along it by at least a pixel.
bool adjacent(const QRect& a, const QRect& b) {
    // The far edges are x + width and y + height, since QRect::right() and bottom() are one less.
    // A 1920 wide monitor at x 0 ends at 1920 and so touches one that starts at x 1920. The strict
    // overlap test along the side turns down corners that merely meet.
    const int ax2 = a.x() + a.width(), ay2 = a.y() + a.height();
    const int bx2 = b.x() + b.width(), by2 = b.y() + b.height();
    if ((a.x() == bx2 || ax2 == b.x()) && !(ay2 <= b.y() || a.y() >= by2)) {
        return true;
    }
    return (a.y() == by2 || ay2 == b.y()) && !(ax2 <= b.x() || a.x() >= bx2);
}

}  // namespace

// Answers with the first rule found broken, going monitor by monitor; the offset and the missing
// primary can be judged only after all have been seen.
QString layoutFault(const QList<PlacedMonitor>& monitors) {
    if (monitors.isEmpty()) {
        return QStringLiteral("Monitors config incomplete");
    }
    int minX = INT_MAX, minY = INT_MAX, primaries = 0;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const QRect& r = monitors[i].rect;
        // Overlap works both ways, so comparing with the earlier monitors covers each pair once.
        // Rectangles that share just an edge do not intersect for QRect.
        for (qsizetype j = 0; j < i; ++j) {
            if (r.intersects(monitors[j].rect)) {
                return QStringLiteral("Logical monitors overlap");
            }
        }
        primaries += monitors[i].primary ? 1 : 0;
        if (primaries > 1) {
            return QStringLiteral("Config contains multiple primary logical monitors");
        }
        // A lone monitor has nothing to touch and passes. The address comparison keeps a monitor
        // from counting as its own neighbour.
        const bool hasNeighbour = monitors.size() == 1 ||
                                  std::any_of(monitors.begin(), monitors.end(), [&](const PlacedMonitor& o) {
                                      return &o != &monitors[i] && adjacent(r, o.rect);
                                  });
        if (!hasNeighbour) {
            return QStringLiteral("Logical monitors not adjacent");
        }
        minX = std::min(minX, r.x());
        minY = std::min(minY, r.y());
    }
    if (minX != 0 || minY != 0) {
        return QStringLiteral("Logical monitors positions are offset");
    }
    if (primaries == 0) {
        return QStringLiteral("Config is missing primary logical");
    }
    return {};
}

QSize layoutSize(int width, int height, double scale, quint32 transform, bool logicalLayoutMode) {
    // Odd transforms are the quarter turns, flipped or not, so the sides swap before scaling. With
    // transform 1 and scale 1.5 in the logical mode, 3840 x 2160 becomes 2160 x 3840 and then 1440
    // x 2560.
    if (transform % 2 == 1) {
        std::swap(width, height);
    }
    if (logicalLayoutMode && scale > 0) {
        // Mutter divides in single precision and rounds half away from zero.
        width = static_cast<int>(std::lround(static_cast<float>(width) / static_cast<float>(scale)));
        height = static_cast<int>(std::lround(static_cast<float>(height) / static_cast<float>(scale)));
    }
    return {width, height};
}

// Panes of 1000 x 800 and 1200 x 900 go to (0, 0) and (1000, 0); the second is the tallest, so the
// physical monitor goes to (1000, 900). Among equally tall panes the leftmost wins, and with no
// panes the physical monitor lands at (0, 0).
QList<QRect> paneRowAbove(const QList<QSize>& panes, QSize physical) {
    QList<QRect> places;
    int x = 0, tallest = 0;
    qsizetype tallestIndex = 0;
    for (qsizetype i = 0; i < panes.size(); ++i) {
        places.append(QRect(QPoint(x, 0), panes[i]));
        x += panes[i].width();
        if (panes[i].height() > tallest) {
            tallest = panes[i].height();
            tallestIndex = i;
        }
    }
    const int left = panes.isEmpty() ? 0 : places[tallestIndex].x();
    places.append(QRect(QPoint(left, tallest), physical));
    return places;
}

std::string layoutToJson(const MonitorsLayout& layout) {
    nlohmann::json logical = nlohmann::json::array();
    for (const auto& l : layout.logicalMonitors) {
        nlohmann::json monitors = nlohmann::json::array();
        for (const auto& m : l.monitors) {
            monitors.push_back({{"connector", m.connector.toStdString()}, {"mode", m.modeId.toStdString()}});
        }
        logical.push_back({{"x", l.x},
                           {"y", l.y},
                           {"scale", l.scale},
                           {"transform", l.transform},
                           {"primary", l.primary},
                           {"monitors", monitors}});
    }
    nlohmann::json doc = {{"logicalMonitors", logical}};
    // An unset mode is left out rather than written as a default, so that reading the text back
    // leaves it unset too.
    if (layout.layoutMode) {
        doc["layoutMode"] = *layout.layoutMode;
    }
    return doc.dump();
}

Result<MonitorsLayout> layoutFromJson(const std::string& text) {
    // at() throws for a missing key and get() for a wrong type, so those, broken JSON and the
    // throws below all end in the one catch as an Error.
    try {
        const auto doc = nlohmann::json::parse(text);
        MonitorsLayout layout;
        for (const auto& l : doc.at("logicalMonitors")) {
            LogicalMonitorConfig config;
            config.x = l.at("x").get<int>();
            config.y = l.at("y").get<int>();
            config.scale = l.at("scale").get<double>();
            config.transform = l.at("transform").get<quint32>();
            config.primary = l.at("primary").get<bool>();
            for (const auto& m : l.at("monitors")) {
                config.monitors.append({QString::fromStdString(m.at("connector").get<std::string>()),
                                        QString::fromStdString(m.at("mode").get<std::string>())});
            }
            // Transforms run from 0 to 7. Only single values are checked here; whether the logical
            // monitors fit together is not.
            if (config.monitors.isEmpty() || !(config.scale > 0) || config.transform > 7) {
                throw std::invalid_argument("a logical monitor without monitors, scale or transform");
            }
            layout.logicalMonitors.append(config);
        }
        if (doc.contains("layoutMode")) {
            layout.layoutMode = doc.at("layoutMode").get<quint32>();
        }
        if (layout.logicalMonitors.isEmpty()) {
            throw std::invalid_argument("no logical monitors");
        }
        return layout;
    } catch (const std::exception& e) {
        return Error(e.what());
    }
}

}  // namespace vistrel::gnome
