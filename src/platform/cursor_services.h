#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/geometry.h"
#include "platform/capture_service.h"

namespace vistrel {

// The image of the desktop's cursor, renderable at any size.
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

// The cursor the desktop shows: its image, whether it is shown and a serial that tells
// its images apart. Any thread; the frame clock's thread asks every refresh, so the
// answers to `shown` and `serial` cost no round trip to the desktop.
class CursorServices {
public:
    virtual ~CursorServices() = default;
    // The cursor shown now; nothing when there is none to read.
    virtual std::optional<SystemCursorInfo> currentCursor() = 0;
    // Whether the cursor is shown now; nothing when the desktop does not say, and the
    // cursor then counts as shown.
    virtual std::optional<bool> cursorShown() = 0;
    // A number that changes whenever the cursor's image does; nothing when the desktop
    // gives none, and every look then counts as a new image.
    virtual std::optional<std::int32_t> cursorSerial() = 0;
};

}  // namespace vistrel
