#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/physical_display.h"

namespace vistrel {

struct Preset {
    std::string name;
    std::vector<double> fractions;
    friend bool operator==(const Preset&, const Preset&) = default;
};

struct TextSizeEntry {
    std::string label;
    std::int64_t value = 0;
    friend bool operator==(const TextSizeEntry&, const TextSizeEntry&) = default;
};

// The presets for a layout of `paneCount` panes on `physical`, four unless two of them
// come out the same on this monitor, when the later one is left out.
std::vector<Preset> presets(std::size_t paneCount, const PhysicalDisplay& physical);

// The text size `height` in words; `doubled` names a pane at double resolution
// ("HiDPI", or "scaled" where the platform magnifies it).
std::string label(std::int64_t height, const PhysicalDisplay& physical, const std::string& doubled);

// The text-size picker's entries: "Same as monitor now (…)" first, then one per
// looks-like option. The option equal to the monitor's point height joins the first
// entry ("Same as monitor now (1440 pt) – native") instead of repeating it.
std::vector<TextSizeEntry> textSizeEntries(const PhysicalDisplay& physical, const std::string& doubled);

// The entry that stands for `height`, or nothing when none does.
std::optional<std::size_t> textSizeIndex(const std::vector<TextSizeEntry>& entries, std::int64_t height,
                                         const PhysicalDisplay& physical);

}  // namespace vistrel
