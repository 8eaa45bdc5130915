#pragma once

#include "platform/cursor_services.h"

namespace vistrel::gnome {

// The cursor on GNOME's Wayland desktop: mutter tells a client nothing of it. The pane
// streams draw it into their pictures instead, so nothing needs its image.
class GnomeCursorServices : public CursorServices {
public:
    std::optional<SystemCursorInfo> currentCursor() override { return std::nullopt; }
    std::optional<bool> cursorShown() override { return std::nullopt; }
    std::optional<std::int32_t> cursorSerial() override { return std::nullopt; }
};

}  // namespace vistrel::gnome
