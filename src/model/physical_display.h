#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry.h"

namespace vistrel {

class DisplayServices;

// Rates closer than this are one rate to the user and to the desktop.
constexpr double kRefreshTolerance = 0.5;

// The monitor being split, as detected at one moment.
struct PhysicalDisplay {
    DisplayId id = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    // Where it is, and the size its text makes it look like (its bounds' size, but for a
    // desktop that lays its monitors out in pixels).
    Rect pointBounds;
    Size sizeMM;
    double maxRefresh = 60.0;
    // The rates the monitor has at its current pixel size, slowest first, none within
    // kRefreshTolerance of another; the current mode's among them.
    std::vector<double> refreshRates;

    static std::optional<PhysicalDisplay> detect(DisplayServices& display);

    // Offered looks-like heights in points, largest first.
    std::vector<std::int64_t> looksLikeOptions() const;

    // The place in refreshRates of the rate nearest `rate`, when one is within
    // kRefreshTolerance of it.
    std::optional<std::size_t> refreshRateIndex(double rate) const;

    friend bool operator==(const PhysicalDisplay&, const PhysicalDisplay&) = default;
};

}  // namespace vistrel
