#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/pane_spec.h"

namespace vistrel {

class PreferencesStore;
struct PhysicalDisplay;

// The user's chosen split, persisted under the preferences key "layout" as JSON.
struct Layout {
    std::vector<double> fractions{0.25, 0.5, 0.25};
    std::int64_t looksLikeHeight = 0;
    double refreshRate = 60.0;
    bool startOnLaunch = false;

    static constexpr const char* kPreferencesKey = "layout";

    // The stored layout, or the default one when nothing valid is stored.
    static Layout load(PreferencesStore& store);
    // Writes this layout as the stored one; a layout that cannot be encoded is not
    // written.
    void save(PreferencesStore& store) const;

    // The JSON form, and its reading with the fallback rules (nothing when the bytes do
    // not hold a valid layout).
    std::string toJson() const;
    static std::optional<Layout> fromJson(std::span<const std::uint8_t> bytes);

    std::vector<std::int64_t> pixelWidths(std::int64_t totalPixels) const;
    std::vector<PaneSpec> panes(const PhysicalDisplay& physical) const;

    friend bool operator==(const Layout&, const Layout&) = default;
};

// Why a layout cannot be split on a monitor, as a message for the user; nothing when
// every fraction is finite and every pane is at least one pixel wide with sizes the
// platform accepts.
std::optional<std::string> validateLayout(const Layout& layout, const PhysicalDisplay& physical);

}  // namespace vistrel
