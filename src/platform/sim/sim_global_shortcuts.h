#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/sim/sim_main_loop.h"

namespace vistrel {

struct SimShortcutGrab {
    GlobalShortcuts::Grab ref = 0;
    KeyChord chord;
    bool active = true;  // not yet released
};

// Global shortcuts. press() is a key press anywhere on the desktop: when this
// application holds a grab of that chord, one press is queued to the main thread, where
// the grab's callback runs once if the grab is still held then.
class SimGlobalShortcuts : public GlobalShortcuts {
public:
    explicit SimGlobalShortcuts(SimMainLoop& loop) : loop_(loop) {}

    // --- the port ---
    bool canGrab() override;
    std::optional<Grab> grab(const KeyChord& chord, std::function<void()> pressed) override;
    void release(Grab grab) override;
    Status canAddDesktopShortcut(const DesktopShortcut& shortcut) override;
    bool hasDesktopShortcut(const DesktopShortcut& shortcut) override;
    Status addDesktopShortcut(const DesktopShortcut& shortcut) override;

    // --- scripting ---
    // false: a desktop that takes no global shortcut; every grab fails.
    void setCanGrab(bool can);
    // Another client holds the chord: grabbing it fails.
    void takeByOtherClient(const KeyChord& chord);
    // Returns whether a press was queued.
    bool press(const KeyChord& chord);
    // The desktop's own shortcuts: none can be added (why) unless this says they can.
    void setDesktopShortcuts(bool canAdd, std::string why = {});
    // The next additions fail with `why`; nothing: they succeed again.
    void refuseDesktopShortcuts(std::optional<std::string> why);

    // --- inspection ---
    std::vector<DesktopShortcut> desktopShortcuts();  // those in place, in order of addition

    std::vector<SimShortcutGrab> grabs();  // every grab made, in order
    std::size_t activeGrabs();
    int presses();  // presses queued

private:
    bool heldLocked(const KeyChord& chord) const;
    void deliver(Grab ref);

    SimMainLoop& loop_;
    std::mutex mutex_;
    bool canGrab_ = true;
    Grab next_ = 1;
    std::vector<SimShortcutGrab> grabs_;
    std::map<Grab, std::function<void()>> callbacks_;
    std::vector<KeyChord> taken_;
    int presses_ = 0;
    bool canAddDesktop_ = false;
    std::string desktopWhy_;
    std::optional<std::string> desktopRefusal_;
    std::vector<DesktopShortcut> desktop_;
};

}  // namespace vistrel
