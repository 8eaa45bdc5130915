#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vistrel {

// The rule every backend's layers follow for WindowServices' batches: batches nest per
// thread, and the changes a thread makes inside its batches show together at its
// outermost commit; a change outside any batch shows at once. All layers of the process
// share one lock, so a tree is read whole and consistent by whichever thread paints.
class LayerBatch {
public:
    // The calling thread's batch.
    static LayerBatch& current() {
        thread_local LayerBatch batch;
        return batch;
    }

    // The lock of every layer tree. Never destroyed: painter, frame-clock and capture
    // threads may still take it while exit() runs the destructors of statics.
    static std::mutex& treeMutex() {
        static std::mutex* const mutex = new std::mutex;
        return *mutex;
    }

    void begin() { ++depth_; }
    bool isOpen() const { return depth_ > 0; }
    // Ends one batch; true when that was the thread's outermost one, whose changes are to
    // show now. A commit without a begin ends nothing.
    bool commit() { return depth_ > 0 && --depth_ == 0; }

    // For layers that keep what is shown apart from what was set: `show` runs now outside
    // a batch, else it is held back for the outermost commit's takeHeld().
    void showOrHold(std::function<void()> show) {
        if (isOpen()) {
            held_.push_back(std::move(show));
        } else {
            show();
        }
    }
    // What was held back, in the order it was held; the batch keeps none of it.
    std::vector<std::function<void()>> takeHeld() { return std::exchange(held_, {}); }

private:
    int depth_ = 0;
    std::vector<std::function<void()>> held_;
};

}  // namespace vistrel
