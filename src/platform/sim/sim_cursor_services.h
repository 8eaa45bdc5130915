#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/cursor_services.h"
#include "platform/display_services.h"
#include "platform/pointer_services.h"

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
// same object until the next setCursor. Whether the cursor is shown and its serial are
// reported by default (shown, serial 1), read from setShown / setSerial at each call.
class SimCursorServices : public CursorServices {
public:
    SimCursorServices();

    // --- the port ---
    std::optional<SystemCursorInfo> currentCursor() override;
    std::optional<bool> cursorShown() override;
    std::optional<std::int32_t> cursorSerial() override;

    // --- scripting ---
    void setCursor(std::optional<SimCursor> cursor);  // nothing: no current cursor
    // Whether the desktop says if the cursor is shown, and whether it gives serials.
    void setReports(bool shown, bool serial);
    void setShown(bool shown);
    void setSerial(std::int32_t serial);

    // --- inspection ---
    int cursorQueries();
    std::vector<Rect> renderRequests();  // rectangles asked of bitmapForRect
    int shownQueries();                  // answered ones

private:
    struct State;
    class Image;
    std::shared_ptr<State> state_;
};

// The pointer: where setPosition puts it (nothing: it cannot be read this time) and
// every move asked of it, which puts it there, though no further out than the bounding
// box of the displays, as an X server keeps it on its screen. setCanMove(false) makes a
// desktop that keeps the pointer where the mouse takes it: moves are then refused and
// not recorded.
class SimPointerServices : public PointerServices {
public:
    explicit SimPointerServices(DisplayServices& displays) : displays_(displays) {}

    // --- the port ---
    std::optional<Point> position() override;
    bool canMovePointer() override;
    void movePointer(Point to) override;
    void setMotionObserver(std::function<void()> moved) override;

    // --- scripting and inspection ---
    void setPosition(std::optional<Point> position);
    // The user moves the pointer to `position`, which a desktop that reports motion as
    // it happens tells the observer of at once.
    void userMoves(Point position);
    void setCanMove(bool can);
    std::vector<Point> moves();
    void clearMoves();

private:
    // The point of the online displays' bounding box nearest `to`; `to` itself when
    // none is online.
    Point withinTheDesktop(Point to);

    DisplayServices& displays_;
    std::mutex mutex_;
    std::optional<Point> position_{Point{0, 0}};
    bool canMove_ = true;
    std::vector<Point> moves_;
    std::function<void()> observer_;
};

}  // namespace vistrel
