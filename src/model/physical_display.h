#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry.h"

namespace vistrel {

class DisplayServices;

// Vendor number, product number and first serial number of this system's own virtual
// displays.
constexpr std::uint32_t kPaneVendorNumber = 20560;
constexpr std::uint32_t kPaneProductNumber = 3408;
constexpr std::uint32_t kPaneSerialBase = 20480;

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
