#include "model/presets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/arithmetic.h"

namespace vistrel {

namespace {

// The share of the monitor's width that a 16:9 area of its full height takes, at most
// 0.9; not-a-number (an empty monitor) gives 0.9 too.
double sixteenByNineShare(const PhysicalDisplay& physical) {
    const double s =
        static_cast<double>(physical.pixelHeight) * 16.0 / 9.0 / static_cast<double>(physical.pixelWidth);
    return s < 0.9 ? s : 0.9;
}

}  // namespace

namespace {

// The list without presets whose fractions an earlier one already has (on 32:9, "16:9
// center" is "¼ ½ ¼"): two buttons doing the same would only puzzle.
std::vector<Preset> withoutRepeats(std::vector<Preset> list) {
    std::vector<Preset> kept;
    for (Preset& preset : list) {
        const auto same = [&preset](const Preset& other) {
            if (other.fractions.size() != preset.fractions.size()) return false;
            for (std::size_t k = 0; k < other.fractions.size(); ++k) {
                if (std::abs(other.fractions[k] - preset.fractions[k]) > 1e-9) return false;
            }
            return true;
        };
        if (std::none_of(kept.begin(), kept.end(), same)) kept.push_back(std::move(preset));
    }
    return kept;
}

std::vector<Preset> allPresets(std::size_t paneCount, const PhysicalDisplay& physical) {
    constexpr double kTwoThirds = 2.0 / 3.0;
    constexpr double kOneThird = 1.0 / 3.0;
    const double w = sixteenByNineShare(physical);
    const double rest = 1.0 - w;
    if (paneCount == 2) {
        return {
            {"Equal", {0.5, 0.5}},
            {"\u2154 + \u2153", {kTwoThirds, kOneThird}},
            {"\u2153 + \u2154", {kOneThird, kTwoThirds}},
            {"16:9 + rest", {w, rest}},
        };
    }
    return {
        {"Equal", {kOneThird, kOneThird, kOneThird}},
        {"\u00bc \u00bd \u00bc", {0.25, 0.5, 0.25}},
        {"16:9 center", {rest * 0.5, w, rest * 0.5}},
        {"\u00bd \u00bc \u00bc", {0.5, 0.25, 0.25}},
    };
}

}  // namespace

std::vector<Preset> presets(std::size_t paneCount, const PhysicalDisplay& physical) {
    return withoutRepeats(allPresets(paneCount, physical));
}

std::string label(std::int64_t height, const PhysicalDisplay& physical, const std::string& doubled) {
    const std::int64_t p = physical.pixelHeight;
    const std::string digits = std::to_string(height);
    if (height >= p) return digits + " pt \u2013 native, most space";
    // height × 2 == P, without the overflow that doubling a very negative height risks.
    if (p % 2 == 0 && height == p / 2) return digits + " pt \u2013 " + doubled + " 2\u00d7, largest text";
    return digits + " pt \u2013 scaled";
}

std::vector<TextSizeEntry> textSizeEntries(const PhysicalDisplay& physical, const std::string& doubled) {
    std::vector<TextSizeEntry> entries;
    const std::int64_t pointHeight = arithmetic::saturatingInt64(physical.pointBounds.height());
    std::string same = "Same as monitor now (" + std::to_string(pointHeight) + " pt)";
    const std::vector<std::int64_t> options = physical.looksLikeOptions();
    // The option of the monitor's own point height gives the same panes as "same as
    // monitor now": one entry, short enough to show whole in the settings window.
    const bool merged = std::find(options.begin(), options.end(), pointHeight) != options.end();
    if (merged) {
        const std::string description =
            label(pointHeight, physical, doubled).substr(std::to_string(pointHeight).size() + 3);
        same += description.substr(0, description.find(','));
    }
    entries.push_back({same, 0});
    for (const std::int64_t height : options) {
        if (!(merged && height == pointHeight)) entries.push_back({label(height, physical, doubled), height});
    }
    return entries;
}

std::optional<std::size_t> textSizeIndex(const std::vector<TextSizeEntry>& entries, std::int64_t height,
                                         const PhysicalDisplay& physical) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (entries[k].value == height) return k;
    }
    // A height merged into the first entry.
    const std::int64_t pointHeight = arithmetic::saturatingInt64(physical.pointBounds.height());
    if (height == pointHeight && !entries.empty() && entries.front().value == 0) return 0;
    return std::nullopt;
}

}  // namespace vistrel
