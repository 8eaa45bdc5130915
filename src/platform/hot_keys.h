#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vistrel {

// Carbon's modifier bits, in which hot-key modifiers are given on every platform.
namespace HotKeyModifier {
constexpr std::uint32_t command = 0x100;
constexpr std::uint32_t option = 0x800;
constexpr std::uint32_t control = 0x1000;
}  // namespace HotKeyModifier

// Carbon's virtual key code of the P key; backends map key codes to their own keys.
constexpr std::uint32_t kKeyCodeP = 35;

struct HotKeyIdentifier {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
};

// System-wide keyboard shortcuts.
class HotKeyServices {
public:
    using HandlerRef = std::uint64_t;
    using HotKeyRef = std::uint64_t;

    virtual ~HotKeyServices() = default;
    // The handler runs on the main thread once for every hot-key press the application
    // receives.
    virtual std::optional<HandlerRef> installHandler(std::function<void()> handler) = 0;
    // Nothing when the combination cannot be registered (another client holds it).
    virtual std::optional<HotKeyRef> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                    HotKeyIdentifier identifier) = 0;
    virtual void unregisterHotKey(HotKeyRef ref) = 0;
    virtual void removeHandler(HandlerRef ref) = 0;
};

}  // namespace vistrel
