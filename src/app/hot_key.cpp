#include "app/hot_key.h"

namespace vistrel {

HotKey::HotKey(HotKeyServices& services, std::uint32_t keyCode, std::uint32_t modifiers,
               std::function<void()> action)
    : services_(services), action_(std::move(action)) {
    // The handler refers to this object without owning it; the destructor removes the
    // handler before the object goes, so it never runs on a destroyed HotKey.
    handler_ = services_.installHandler([this] {
        if (action_) action_();
    });
    ref_ = services_.registerHotKey(keyCode, modifiers, kIdentifier);
}

HotKey::~HotKey() {
    if (ref_) services_.unregisterHotKey(*ref_);
    if (handler_) services_.removeHandler(*handler_);
}

}  // namespace vistrel
