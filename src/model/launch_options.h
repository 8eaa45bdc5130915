#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/layout.h"
#include "model/physical_display.h"

namespace vistrel {

// The layout after "--layout VALUE": two or three comma-separated pane widths (empty
// pieces from doubled commas are skipped), each a whole number by strtod's rules, finite
// and above 0. With a monitor, the layout must also be one it can be split into
// (validateLayout). The layout the value gives, or why it is refused: a refused value
// changes nothing, so it is never stored.
Result<Layout> applyLayoutValue(std::string_view value, const Layout& layout,
                                const std::optional<PhysicalDisplay>& physical);

// The layout after "--looks-like VALUE": a signed decimal integer; 0 or below stands
// for the monitor's own height and is stored as 0. A height above 0 must lie between half the monitor's
// pixel height and twice it (the offered text sizes lie well inside), and is refused
// when no monitor is found to check it against.
Result<Layout> applyLooksLikeValue(std::string_view value, const Layout& layout,
                                   const std::optional<PhysicalDisplay>& physical);

// At most the first kQuotedCharacters characters of `text` (UTF-8, never cut inside a
// character), followed by "…" when something was left out: a value quoted back to the
// user, who may have sent megabytes.
inline constexpr std::size_t kQuotedCharacters = 80;
std::string excerpt(std::string_view text);

// The bounds of a looks-like height above 0 on a monitor.
std::int64_t smallestLooksLike(const PhysicalDisplay& physical);
std::int64_t largestLooksLike(const PhysicalDisplay& physical);

}  // namespace vistrel
