#include "platform/sim/sim_cursor_services.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

// Shared with the functions and images handed out, which may outlive a query.
struct SimCursorServices::State {
    std::mutex mutex;
    std::optional<SimCursor> cursor = SimCursor{};
    std::shared_ptr<Image> image;
    bool hasConnection = true, hasVisibility = true, hasSeed = true;
    std::int32_t connection = 1;
    bool visible = true;
    std::int32_t seed = 1;
    int queries = 0;
    std::vector<Rect> renders;
    std::vector<std::int32_t> visibilityQueries;
};

class SimCursorServices::Image : public CursorImage {
public:
    // The state holds its current image, so the image refers back weakly.
    Image(const std::shared_ptr<State>& state, SimCursor cursor) : state_(state), cursor_(cursor) {}

    Size size() const override { return cursor_.size; }

    std::shared_ptr<const Bitmap> bitmapForRect(Rect rect) const override {
        if (const auto state = state_.lock()) {
            std::lock_guard guard(state->mutex);
            state->renders.push_back(rect);
        }
        if (cursor_.rendering == SimCursor::Rendering::None) return nullptr;
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = static_cast<std::int64_t>(std::max(0.0, std::round(rect.width())));
        bitmap->height = static_cast<std::int64_t>(std::max(0.0, std::round(rect.height())));
        if (cursor_.rendering == SimCursor::Rendering::Bitmap) {
            bitmap->rgba.resize(static_cast<std::size_t>(bitmap->width * bitmap->height * 4));
            for (std::size_t i = 0; i < bitmap->rgba.size(); i += 4) {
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
    state_->image = std::make_shared<Image>(state_, *state_->cursor);
}

std::function<std::int32_t()> SimCursorServices::mainConnectionFunction() {
    std::lock_guard guard(state_->mutex);
    if (!state_->hasConnection) return {};
    return [state = state_] {
        std::lock_guard guard(state->mutex);
        return state->connection;
    };
}

std::function<bool(std::int32_t)> SimCursorServices::cursorIsVisibleFunction() {
    std::lock_guard guard(state_->mutex);
    if (!state_->hasVisibility) return {};
    return [state = state_](std::int32_t connection) {
        std::lock_guard guard(state->mutex);
        state->visibilityQueries.push_back(connection);
        return state->visible;
    };
}

std::function<std::int32_t()> SimCursorServices::currentCursorSeedFunction() {
    std::lock_guard guard(state_->mutex);
    if (!state_->hasSeed) return {};
    return [state = state_] {
        std::lock_guard guard(state->mutex);
        return state->seed;
    };
}

std::optional<SystemCursorInfo> SimCursorServices::currentSystemCursor() {
    std::lock_guard guard(state_->mutex);
    ++state_->queries;
    if (!state_->cursor) return std::nullopt;
    return SystemCursorInfo{state_->image, state_->cursor->hotSpot};
}

void SimCursorServices::setCursor(std::optional<SimCursor> cursor) {
    std::lock_guard guard(state_->mutex);
    state_->cursor = cursor;
    state_->image = cursor ? std::make_shared<Image>(state_, *cursor) : nullptr;
}

void SimCursorServices::setFunctionsPresent(bool mainConnection, bool isVisible, bool seed) {
    std::lock_guard guard(state_->mutex);
    state_->hasConnection = mainConnection;
    state_->hasVisibility = isVisible;
    state_->hasSeed = seed;
}

void SimCursorServices::setConnection(std::int32_t connection) {
    std::lock_guard guard(state_->mutex);
    state_->connection = connection;
}

void SimCursorServices::setVisible(bool visible) {
    std::lock_guard guard(state_->mutex);
    state_->visible = visible;
}

void SimCursorServices::setSeed(std::int32_t seed) {
    std::lock_guard guard(state_->mutex);
    state_->seed = seed;
}

int SimCursorServices::cursorQueries() {
    std::lock_guard guard(state_->mutex);
    return state_->queries;
}

std::vector<Rect> SimCursorServices::renderRequests() {
    std::lock_guard guard(state_->mutex);
    return state_->renders;
}

std::vector<std::int32_t> SimCursorServices::visibilityQueries() {
    std::lock_guard guard(state_->mutex);
    return state_->visibilityQueries;
}

}  // namespace vistrel
