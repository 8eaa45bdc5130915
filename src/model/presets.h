#pragma once

#include <cstdint>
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

// The four presets for a layout of `paneCount` panes on `physical`.
std::vector<Preset> presets(std::size_t paneCount, const PhysicalDisplay& physical);

std::string label(std::int64_t height, const PhysicalDisplay& physical);

// The text-size picker's entries: "Same as monitor now (…)" first, then one per
// looks-like option.
std::vector<TextSizeEntry> textSizeEntries(const PhysicalDisplay& physical);

}  // namespace vistrel
