#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/geometry.h"
#include "platform/capture_service.h"

namespace vistrel {

// The image of a system cursor, renderable at any size.
class CursorImage {
public:
    virtual ~CursorImage() = default;
    virtual Size size() const = 0;  // points
    // The image rendered for `rect` (pixels); nothing when it cannot be rendered. A
    // bitmap with no bytes stands for one whose data cannot be read.
    virtual std::shared_ptr<const Bitmap> bitmapForRect(Rect rect) const = 0;
};

struct SystemCursorInfo {
    std::shared_ptr<CursorImage> image;
    Point hotSpot;  // points from the image's top-left corner
};

// The system cursor: the image shown now and the window server's functions that tell
// whether the cursor is visible and when it changed. A function is absent when the
// window server does not offer it.
class CursorServices {
public:
    virtual ~CursorServices() = default;
    virtual std::function<std::int32_t()> mainConnectionFunction() = 0;
    virtual std::function<bool(std::int32_t connection)> cursorIsVisibleFunction() = 0;
    virtual std::function<std::int32_t()> currentCursorSeedFunction() = 0;
    // The cursor the system shows now; callable from any thread.
    virtual std::optional<SystemCursorInfo> currentSystemCursor() = 0;
};

}  // namespace vistrel
