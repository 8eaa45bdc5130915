#include "app/hot_key.h"

namespace vistrel {

HotKey::HotKey(GlobalShortcuts& shortcuts, KeyChord chord, std::function<void()> action)
    : shortcuts_(shortcuts), action_(std::move(action)) {
    // The callback refers to this object without owning it; the destructor releases the
    // grab, after which it never runs, so it never sees a destroyed HotKey.
    grab_ = shortcuts_.grab(chord, [this] {
        if (action_) action_();
    });
}

HotKey::~HotKey() {
    if (grab_) shortcuts_.release(*grab_);
}

}  // namespace vistrel
