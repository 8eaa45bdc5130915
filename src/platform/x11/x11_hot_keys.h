#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/x11/connection.h"

namespace vistrel::x11 {

// The X keysym of the key printed with `key` (letters as their lower-case keysym, other
// characters as Latin-1 or Unicode keysyms).
std::uint32_t keysymOfKey(char32_t key);
// X modifier bits of a chord's modifiers: Super is Mod4, Alt Mod1.
std::uint16_t xModifiersOf(std::uint8_t modifiers);

// Global shortcuts as passive grabs of the key on the root window, one for every
// combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock) so that they do
// not stop the shortcut. Presses reach the callbacks through handleEvent() on the main
// thread; the repeats of a held key do not count as presses.
class X11HotKeys final : public GlobalShortcuts {
public:
    explicit X11HotKeys(Connection& main);
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    // Every X client may grab keys.
    bool canGrab() override { return true; }
    std::optional<Grab> grab(const KeyChord& chord, std::function<void()> pressed) override;
    void release(Grab grab) override;
    // Every client takes its own chords: the window managers' key bindings are not asked.
    Status canAddDesktopShortcut(const DesktopShortcut& shortcut) override;
    bool hasDesktopShortcut(const DesktopShortcut&) override { return false; }
    Status addDesktopShortcut(const DesktopShortcut& shortcut) override;

    // True for a key event; a press of a grabbed chord runs its callback once.
    bool handleEvent(const xcb_generic_event_t* event);

private:
    struct KeyGrab {
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers = 0;
        std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabbed;  // key code, full mask
        std::function<void()> pressed;
    };
    std::vector<std::uint16_t> lockCombinations();
    void ungrab(const KeyGrab& grab);
    bool matches(const KeyGrab& grab, xcb_keycode_t code, std::uint16_t state) const;

    Connection& c_;
    std::map<Grab, KeyGrab> grabs_;
    std::uint64_t nextRef_ = 1;
    std::uint16_t lockMask_ = XCB_MOD_MASK_LOCK;
    // The last release, to tell the release-press pairs of auto-repeat from presses.
    xcb_keycode_t releasedCode_ = 0;
    xcb_timestamp_t releasedAt_ = 0;
    std::vector<xcb_keycode_t> down_;
};

}  // namespace vistrel::x11
