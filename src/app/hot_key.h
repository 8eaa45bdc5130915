#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/hot_keys.h"

namespace vistrel {

// One system-wide keyboard shortcut: registered while the object lives, running
// `action` on the main thread once for every press. A combination that cannot be
// registered (another client holds it) is never delivered; isRegistered says so.
class HotKey {
public:
    // The four-character code 'VSTL' and id 1 name this application's shortcut.
    static constexpr HotKeyIdentifier kIdentifier{0x5653544C, 1};

    HotKey(HotKeyServices& services, std::uint32_t keyCode, std::uint32_t modifiers,
           std::function<void()> action);
    ~HotKey();

    bool isRegistered() const { return ref_.has_value(); }

    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

private:
    HotKeyServices& services_;
    std::optional<HotKeyServices::HotKeyRef> ref_;
    std::optional<HotKeyServices::HandlerRef> handler_;
    const std::function<void()> action_;
};

}  // namespace vistrel
