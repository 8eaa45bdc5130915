#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry.h"

namespace vistrel {

class DisplayServices;

// The monitor being split, as detected at one moment.
struct PhysicalDisplay {
    DisplayId id = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    Rect pointBounds;
    Size sizeMM;
    double maxRefresh = 60.0;

    static std::optional<PhysicalDisplay> detect(DisplayServices& display);

    // Offered looks-like heights in points, largest first.
    std::vector<std::int64_t> looksLikeOptions() const;

    friend bool operator==(const PhysicalDisplay&, const PhysicalDisplay&) = default;
};

}  // namespace vistrel
