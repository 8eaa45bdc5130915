#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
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
    // Stored values larger than this are not read as a layout: the encoder writes well
    // under a kilobyte, so anything bigger is damage, and parsing it would only cost
    // memory.
    static constexpr std::size_t kMaxStoredBytes = 64 * 1024;

    // The stored layout, or the default one when nothing valid is stored. Never throws.
    static Layout load(PreferencesStore& store);
    // The same, with what was wrong with a stored value that could not be used: not the
    // JSON form, a member missing or of the wrong type, other than two or three
    // fractions, or a fraction not above 0. Nothing stored is not damage.
    struct Stored;
    static Stored read(PreferencesStore& store);
    // Writes this layout as the stored one, or says why it could not. A layout that
    // cannot be encoded (a non-finite number, which JSON cannot hold) is not written,
    // so the stored value survives.
    Status save(PreferencesStore& store) const;

    // The JSON form: one object with "fractions", "looksLikeHeight", "refreshRate" and
    // "startOnLaunch" in that order, compact. Nothing when a number is not finite.
    std::optional<std::string> toJson() const;
    // Reads the JSON form. Nothing unless the bytes are one JSON object with all four
    // members of the right types and two or three fractions; other members are
    // ignored. "looksLikeHeight" must be written as an integer within the signed
    // 64-bit range: 1080.0 or 1e3 is not accepted. Never throws.
    static std::optional<Layout> fromJson(std::span<const std::uint8_t> bytes);
    // The same, saying why when the bytes are not a layout.
    static Result<Layout> decode(std::span<const std::uint8_t> bytes);

    // Pixel columns per pane: every pane but the last is the multiple of 16 nearest to
    // its share, the last takes the rest. Arithmetic that leaves the 64-bit range
    // saturates instead of overflowing; validateLayout refuses such layouts.
    std::vector<std::int64_t> pixelWidths(std::int64_t totalPixels) const;
    // One PaneSpec per fraction, left to right. Same saturation as pixelWidths.
    std::vector<PaneSpec> panes(const PhysicalDisplay& physical) const;

    friend bool operator==(const Layout&, const Layout&) = default;
};

struct Layout::Stored {
    Layout layout;
    std::optional<std::string> damage;
};

// The pane of a split of `paneCount` panes that is the desktop's primary display: new
// windows open there, and the windows hidden on the physical monitor are gathered there.
// The middle pane, the right one of two.
constexpr std::size_t targetPane(std::size_t paneCount) { return paneCount / 2; }

// Whether a layout can be split on a monitor, and why not as a message for the user: it
// can when it has two or three fractions, all finite, a finite refresh rate above 0, every pane
// is at least one pixel and one point wide and every size handed to the platform
// (including the doubled sizes of double-resolution modes) fits an unsigned 32-bit
// value.
Status validateLayout(const Layout& layout, const PhysicalDisplay& physical);

}  // namespace vistrel
