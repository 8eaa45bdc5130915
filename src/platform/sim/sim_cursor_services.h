#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/cursor_services.h"

namespace vistrel {

// The system cursor as a test scripts it.
struct SimCursor {
    enum class Rendering {
        Bitmap,             // a bitmap with pixel data
        BitmapWithoutData,  // a bitmap whose bytes cannot be read (empty rgba)
        None,               // no bitmap at all
    };
    Size size{16, 16};    // points
    Point hotSpot{1, 1};  // points from the top-left corner
    Rendering rendering = Rendering::Bitmap;
    std::uint8_t shade = 0;  // the gray of every pixel; tells cursors' bitmaps apart
};

// The cursor services. Each setCursor makes a new image object; every query returns that
// same object until the next setCursor. The three window-server functions are present
// by default (connection 1, visible, seed 1); they read the values set here at each call.
class SimCursorServices : public CursorServices {
public:
    SimCursorServices();

    // --- the port ---
    std::function<std::int32_t()> mainConnectionFunction() override;
    std::function<bool(std::int32_t connection)> cursorIsVisibleFunction() override;
    std::function<std::int32_t()> currentCursorSeedFunction() override;
    std::optional<SystemCursorInfo> currentSystemCursor() override;

    // --- scripting ---
    void setCursor(std::optional<SimCursor> cursor);  // nothing: no current cursor
    void setFunctionsPresent(bool mainConnection, bool isVisible, bool seed);
    void setConnection(std::int32_t connection);
    void setVisible(bool visible);
    void setSeed(std::int32_t seed);

    // --- inspection ---
    int cursorQueries();
    std::vector<Rect> renderRequests();             // rectangles asked of bitmapForRect
    std::vector<std::int32_t> visibilityQueries();  // connections passed to the visibility test

private:
    struct State;
    class Image;
    std::shared_ptr<State> state_;
};

}  // namespace vistrel
