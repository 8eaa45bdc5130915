#pragma once

#include <cstdint>

namespace vistrel {

// One pane's geometry.
struct PaneSpec {
    std::int64_t index = 0;
    std::int64_t physicalPixelWidth = 0;
    std::int64_t pointWidth = 0;   // always even
    std::int64_t pointHeight = 0;  // always even; the same for every pane of a layout
    bool hiDPI = false;
    friend bool operator==(const PaneSpec&, const PaneSpec&) = default;
};

}  // namespace vistrel
