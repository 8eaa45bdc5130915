/*
 * Plays the system cursor and the mouse pointer from memory. The cursor half answers queries from
 * a shared state that the setters change, and its images write each render request back into that
 * state. The pointer half keeps one position, which code moves within the desktop's bounds and a
 * scripted user moves freely, with only the latter telling the observer. Each half has its own
 * mutex, and nothing links the cursor's picture to its serial: a test that changes one sets the
 * other itself.
 */
#include "platform/sim/sim_cursor_services.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

// Shared with the functions and images handed out, which may outlive a query.
struct SimCursorServices::State {
    std::mutex mutex;
    std::optional<SimCursor> cursor = SimCursor{};
    // Changes together with `cursor` and is null when there is none. Queries hand out this same
    // object until the next setCursor.
    std::shared_ptr<Image> image;
    bool reportsShown = true, reportsSerial = true;
    bool shown = true;
    std::int32_t serial = 1;
    int queries = 0, shownQueries = 0;
    std::vector<Rect> renders;
};

// Holds its own copy of the cursor, so an image handed out earlier keeps its look after setCursor.
class SimCursorServices::Image : public CursorImage {
public:
    // The state holds its current image, so the image refers back weakly.
    Image(const std::shared_ptr<State>& state, SimCursor cursor) : state_(state), cursor_(cursor) {}

    Size size() const override { return cursor_.size; }

    std::shared_ptr<const Bitmap> bitmapForRect(Rect rect) const override {
        // Once the services are gone the request is no longer recorded, but the image still draws.
        // Requests that yield no bitmap are recorded too.
        if (const auto state = state_.lock()) {
            std::lock_guard guard(state->mutex);
            state->renders.push_back(rect);
        }
        if (cursor_.rendering == SimCursor::Rendering::None) return nullptr;
        auto bitmap = std::make_shared<Bitmap>();
        // Only the size of the rectangle counts, not its origin: 15.6 x -2 gives 16 x 0.
        bitmap->width = static_cast<std::int64_t>(std::max(0.0, std::round(rect.width())));
        bitmap->height = static_cast<std::int64_t>(std::max(0.0, std::round(rect.height())));
        // A rendering other than None or Bitmap yields a bitmap with its size set but no pixel
        // data.
        if (cursor_.rendering == SimCursor::Rendering::Bitmap) {
            bitmap->rgba.resize(static_cast<std::size_t>(bitmap->width * bitmap->height * 4));
            for (std::size_t i = 0; i < bitmap->rgba.size(); i += 4) {
                // Opaque grey: a shade of 40 gives 40, 40, 40, 255.
                bitmap->rgba[i] = bitmap->rgba[i + 1] = bitmap->rgba[i + 2] = cursor_.shade;
                bitmap->rgba[i + 3] = 255;
            }
        }
        return bitmap;
    }

private:
    std::weak_ptr<State> state_;
    SimCursor cursor_;
};

SimCursorServices::SimCursorServices() : state_(std::make_shared<State>()) {
    // Made after the state, because the image needs a weak reference to it.
    state_->image = std::make_shared<Image>(state_, *state_->cursor);
}

std::optional<SystemCursorInfo> SimCursorServices::currentCursor() {
    std::lock_guard guard(state_->mutex);
    // Counted even when there is no cursor to report, whereas cursorShown counts only the queries
    // it answers.
    ++state_->queries;
    if (!state_->cursor) return std::nullopt;
    return SystemCursorInfo{state_->image, state_->cursor->hotSpot};
}

std::optional<bool> SimCursorServices::cursorShown() {
    std::lock_guard guard(state_->mutex);
    if (!state_->reportsShown) return std::nullopt;
    ++state_->shownQueries;
    return state_->shown;
}

std::optional<std::int32_t> SimCursorServices::cursorSerial() {
    std::lock_guard guard(state_->mutex);
    if (!state_->reportsSerial) return std::nullopt;
    return state_->serial;
}

void SimCursorServices::setCursor(std::optional<SimCursor> cursor) {
    std::lock_guard guard(state_->mutex);
    state_->cursor = cursor;
    // Built with the lock held, which works because the image's constructor does not lock the
    // state.
    state_->image = cursor ? std::make_shared<Image>(state_, *cursor) : nullptr;
}

void SimCursorServices::setReports(bool shown, bool serial) {
    std::lock_guard guard(state_->mutex);
    state_->reportsShown = shown;
    state_->reportsSerial = serial;
}

void SimCursorServices::setShown(bool shown) {
    std::lock_guard guard(state_->mutex);
    state_->shown = shown;
}

void SimCursorServices::setSerial(std::int32_t serial) {
    std::lock_guard guard(state_->mutex);
    state_->serial = serial;
}

int SimCursorServices::cursorQueries() {
    std::lock_guard guard(state_->mutex);
    return state_->queries;
}

std::vector<Rect> SimCursorServices::renderRequests() {
    std::lock_guard guard(state_->mutex);
    return state_->renders;
}

int SimCursorServices::shownQueries() {
    std::lock_guard guard(state_->mutex);
    return state_->shownQueries;
}

std::optional<Point> SimPointerServices::position() {
    std::lock_guard guard(mutex_);
    return position_;
}

bool SimPointerServices::canMovePointer() {
    std::lock_guard guard(mutex_);
    return canMove_;
}

void SimPointerServices::movePointer(Point to) {
    // Computed before locking, so the display services are not called with mutex_ held.
    const Point landed = withinTheDesktop(to);
    std::lock_guard guard(mutex_);
    if (!canMove_) return;
    // Keeps the point asked for, while position_ gets the one within the desktop. Refused moves
    // leave no trace.
    moves_.push_back(to);
    position_ = landed;
}

// Limits a point to the box around all online displays, gaps between them included. With displays
// spanning 0 to 1920 and 1920 to 3840, an x of 5000 lands on 3839.
Point SimPointerServices::withinTheDesktop(Point to) {
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (const DisplayId id : displays_.onlineDisplays()) {
        const Rect b = displays_.bounds(id);
        if (b.width() <= 0 || b.height() <= 0) continue;
        // The first display sets the box outright; starting from the zeros would pull in the
        // origin, giving a lone display at 100 to 200 a left edge of 0.
        left = any ? std::min(left, b.minX()) : b.minX();
        top = any ? std::min(top, b.minY()) : b.minY();
        right = any ? std::max(right, b.maxX()) : b.maxX();
        bottom = any ? std::max(bottom, b.maxY()) : b.maxY();
        any = true;
    }
    // With no usable display there is nothing to limit to.
    if (!any) return to;
    // Its last point is a whole point inside its right and bottom edges.
    return Point{std::clamp(to.x, left, right - 1), std::clamp(to.y, top, bottom - 1)};
}

void SimPointerServices::setPosition(std::optional<Point> position) {
    std::lock_guard guard(mutex_);
    position_ = position;
}

void SimPointerServices::setMotionObserver(std::function<void()> moved) {
    std::lock_guard guard(mutex_);
    observer_ = std::move(moved);
}

void SimPointerServices::userMoves(Point position) {
    std::function<void()> observer;
    {
        std::lock_guard guard(mutex_);
        position_ = position;
        observer = observer_;
    }
    // Called on a copy after the lock is released, so the observer may read the position or
    // replace itself.
    if (observer) observer();
}

void SimPointerServices::setCanMove(bool can) {
    std::lock_guard guard(mutex_);
    canMove_ = can;
}

void SimPointerServices::clearMoves() {
    std::lock_guard guard(mutex_);
    // The position stays where the last move left it.
    moves_.clear();
}

std::vector<Point> SimPointerServices::moves() {
    std::lock_guard guard(mutex_);
    return moves_;
}

}  // namespace vistrel
