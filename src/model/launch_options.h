#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/layout.h"

namespace vistrel {

// The layout after "--layout", or nothing when the option is absent or does not
// qualify. `arguments` is the process's own list, program path first.
std::optional<Layout> applyLayoutOption(const std::vector<std::string>& arguments, const Layout& layout);

// The layout after "--looks-like", or nothing when the option is absent or does not
// qualify.
std::optional<Layout> applyLooksLikeOption(const std::vector<std::string>& arguments, const Layout& layout);

}  // namespace vistrel
