/*
 * Keeps a simulated desktop's global shortcuts in memory, under one mutex. A grab is stored twice:
 * as a lasting record in grabs_ and as a callback in callbacks_, which exists only while the grab
 * is held. press() matches the records and posts a delivery through the loop, and deliver() looks
 * the callback up again when it runs. The desktop's own shortcuts are a separate list that press()
 * does not consult.
 */
#include "platform/sim/sim_global_shortcuts.h"

#include <algorithm>

namespace vistrel {

bool SimGlobalShortcuts::canGrab() {
    std::lock_guard guard(mutex_);
    return canGrab_;
}

// The caller must already hold mutex_: std::mutex is not recursive, so locking here would deadlock
// grab().
bool SimGlobalShortcuts::heldLocked(const KeyChord& chord) const {
    return std::any_of(grabs_.begin(), grabs_.end(),
                       [&](const SimShortcutGrab& g) { return g.active && g.chord == chord; });
}

std::optional<GlobalShortcuts::Grab> SimGlobalShortcuts::grab(const KeyChord& chord,
                                                              std::function<void()> pressed) {
    std::lock_guard guard(mutex_);
    // A chord has one holder, this application included.
    if (!canGrab_ || heldLocked(chord) || std::find(taken_.begin(), taken_.end(), chord) != taken_.end())
        return std::nullopt;
    // Refs count up and are not reused, so a delivery still queued for a released grab cannot
    // reach a newer grab of the same chord.
    const Grab ref = next_++;
    grabs_.push_back({ref, chord, true});
    callbacks_.emplace(ref, std::move(pressed));
    return ref;
}

void SimGlobalShortcuts::release(Grab ref) {
    std::lock_guard guard(mutex_);
    // The record stays, marked inactive, so grabs() still lists it. An unknown or already released
    // ref changes nothing.
    for (auto& g : grabs_)
        if (g.ref == ref) g.active = false;
    callbacks_.erase(ref);
}

void SimGlobalShortcuts::setCanGrab(bool can) {
    std::lock_guard guard(mutex_);
    // Checked only in grab(): grabs already held still receive presses after this turns false.
    canGrab_ = can;
}

void SimGlobalShortcuts::takeByOtherClient(const KeyChord& chord) {
    std::lock_guard guard(mutex_);
    taken_.push_back(chord);
}

Status SimGlobalShortcuts::canAddDesktopShortcut(const DesktopShortcut&) {
    std::lock_guard guard(mutex_);
    // A scripted refusal is not looked at here, so this can succeed while addDesktopShortcut()
    // still fails with desktopRefusal_.
    if (!canAddDesktop_) return Error(desktopWhy_);
    return {};
}

bool SimGlobalShortcuts::hasDesktopShortcut(const DesktopShortcut& shortcut) {
    std::lock_guard guard(mutex_);
    return std::any_of(desktop_.begin(), desktop_.end(), [&](const DesktopShortcut& s) {
        return s.chord == shortcut.chord && s.arguments == shortcut.arguments;
    });
}

Status SimGlobalShortcuts::addDesktopShortcut(const DesktopShortcut& shortcut) {
    std::lock_guard guard(mutex_);
    if (!canAddDesktop_) return Error(desktopWhy_);
    if (desktopRefusal_) return Error(*desktopRefusal_);
    // The one running the same command takes the new chord.
    std::erase_if(desktop_, [&](const DesktopShortcut& s) { return s.arguments == shortcut.arguments; });
    // With the old entry erased, the list has one entry per arguments value, and a replaced
    // shortcut moves to the end.
    desktop_.push_back(shortcut);
    return {};
}

void SimGlobalShortcuts::setDesktopShortcuts(bool canAdd, std::string why) {
    std::lock_guard guard(mutex_);
    canAddDesktop_ = canAdd;
    desktopWhy_ = std::move(why);
}

void SimGlobalShortcuts::refuseDesktopShortcuts(std::optional<std::string> why) {
    std::lock_guard guard(mutex_);
    desktopRefusal_ = std::move(why);
}

std::vector<DesktopShortcut> SimGlobalShortcuts::desktopShortcuts() {
    std::lock_guard guard(mutex_);
    return desktop_;
}

bool SimGlobalShortcuts::press(const KeyChord& chord) {
    std::vector<Grab> held;
    {
        std::lock_guard guard(mutex_);
        for (const auto& g : grabs_)
            if (g.active && g.chord == chord) held.push_back(g.ref);
        // grab() refuses a chord that is already active, so held has at most one ref and presses_
        // rises by one per queued delivery.
        if (held.empty()) return false;
        ++presses_;
    }
    for (Grab ref : held) loop_.post([this, ref] { deliver(ref); });
    return true;
}

void SimGlobalShortcuts::deliver(Grab ref) {
    std::function<void()> pressed;
    {
        std::lock_guard guard(mutex_);
        const auto found = callbacks_.find(ref);
        if (found == callbacks_.end()) return;  // released meanwhile
        // Copied so that the callback can release its own grab: the lock is free by then, and
        // erasing the map entry does not destroy the function being run.
        pressed = found->second;
    }
    pressed();
}

std::vector<SimShortcutGrab> SimGlobalShortcuts::grabs() {
    std::lock_guard guard(mutex_);
    return grabs_;
}

std::size_t SimGlobalShortcuts::activeGrabs() {
    std::lock_guard guard(mutex_);
    return callbacks_.size();
}

int SimGlobalShortcuts::presses() {
    std::lock_guard guard(mutex_);
    return presses_;
}

}  // namespace vistrel
