#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/hot_keys.h"
#include "platform/x11/xcb_util.h"

namespace vistrel::x11 {

// The X keysym of a Carbon virtual key code (letters, digits, space, return, tab,
// escape and the punctuation of the ANSI layout); nothing for other codes.
std::optional<std::uint32_t> keysymOfCarbonKeyCode(std::uint32_t keyCode);
// X modifier bits of Carbon modifier bits: command is Super (Mod4), option Alt (Mod1),
// control Control, shift Shift.
std::uint16_t xModifiersOfCarbon(std::uint32_t modifiers);

// Hot keys as passive grabs of the key on the root window, one for every combination
// of the lock modifiers (Caps Lock, Num Lock, Scroll Lock) so that they do not stop the
// shortcut. Presses reach the handlers through handleEvent() on the main thread; the
// repeats of a held key do not count as presses.
class X11HotKeys final : public HotKeyServices {
public:
    explicit X11HotKeys(Connection& main);
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    std::optional<HandlerRef> installHandler(std::function<void()> handler) override;
    std::optional<HotKeyRef> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                            HotKeyIdentifier identifier) override;
    void unregisterHotKey(HotKeyRef ref) override;
    void removeHandler(HandlerRef ref) override;

    // True for a key event of a registered hot key; a press runs every handler once.
    bool handleEvent(const xcb_generic_event_t* event);

private:
    struct Grab {
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers = 0;
        std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabbed;  // key code, full mask
    };
    std::vector<std::uint16_t> lockCombinations();
    void ungrab(const Grab& grab);
    bool matches(xcb_keycode_t code, std::uint16_t state) const;

    Connection& c_;
    std::map<HandlerRef, std::function<void()>> handlers_;
    std::map<HotKeyRef, Grab> grabs_;
    std::uint64_t nextRef_ = 1;
    std::uint16_t lockMask_ = XCB_MOD_MASK_LOCK;
    // The last release, to tell the release-press pairs of auto-repeat from presses.
    xcb_keycode_t releasedCode_ = 0;
    xcb_timestamp_t releasedAt_ = 0;
    std::vector<xcb_keycode_t> down_;
};

}  // namespace vistrel::x11
