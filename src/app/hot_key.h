#pragma once

#include <functional>
#include <optional>

#include "platform/global_shortcuts.h"

namespace vistrel {

// One global shortcut: taken while the object lives, running `action` on the main
// thread once for every press. A chord that cannot be taken (the desktop grabs no keys,
// or another client holds it) is never delivered; isRegistered says so.
class HotKey {
public:
    HotKey(GlobalShortcuts& shortcuts, KeyChord chord, std::function<void()> action);
    ~HotKey();

    bool isRegistered() const { return grab_.has_value(); }

    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

private:
    GlobalShortcuts& shortcuts_;
    const std::function<void()> action_;
    std::optional<GlobalShortcuts::Grab> grab_;
};

}  // namespace vistrel
