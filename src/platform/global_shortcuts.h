#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace vistrel {

// The modifier keys of a chord, as bits.
namespace KeyModifier {
constexpr std::uint8_t shift = 1;
constexpr std::uint8_t control = 2;
constexpr std::uint8_t alt = 4;
constexpr std::uint8_t super = 8;
}  // namespace KeyModifier

// A key pressed with modifiers: the key is the character printed on it, letters in
// upper case ('P').
struct KeyChord {
    char32_t key = 0;
    std::uint8_t modifiers = 0;
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// A keyboard shortcut of the desktop's own that runs this application with `arguments`
// on `chord`, listed under `name` in the desktop's keyboard settings.
struct DesktopShortcut {
    std::string name;
    KeyChord chord;
    std::vector<std::string> arguments;
};

// Key chords taken for this application whichever window has the focus.
class GlobalShortcuts {
public:
    using Grab = std::uint64_t;

    virtual ~GlobalShortcuts() = default;
    // Whether the desktop lets an application take a chord for itself at all.
    virtual bool canGrab() = 0;
    // Takes `chord`: `pressed` runs on the main thread once for every press (a held key
    // is one press) until release(). Nothing when the chord cannot be taken: the desktop
    // cannot grab, another client holds it, or no key of the keyboard makes it.
    virtual std::optional<Grab> grab(const KeyChord& chord, std::function<void()> pressed) = 0;
    // After this returns `pressed` no longer runs, presses already on their way included.
    virtual void release(Grab grab) = 0;

    // Where no application may take a chord, the desktop itself may run a command on one:
    // the user can have it start this application on the chord instead.
    // Whether `shortcut` can be added here; when not, why (for the user).
    virtual Status canAddDesktopShortcut(const DesktopShortcut& shortcut) = 0;
    // Whether the desktop runs `shortcut`'s command on its chord now.
    virtual bool hasDesktopShortcut(const DesktopShortcut& shortcut) = 0;
    // Adds the shortcut, or gives the one running its command its chord; why not when it
    // cannot (another shortcut of the desktop's has the chord, say). The user's other
    // shortcuts stay as they are.
    virtual Status addDesktopShortcut(const DesktopShortcut& shortcut) = 0;
};

}  // namespace vistrel
