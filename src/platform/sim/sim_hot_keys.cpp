/*
 * Simulates system-wide hot keys, where registrations and handlers are independent of each other.
 * Registrations decide whether a press counts, while the installed handlers receive the event that
 * it posts to the main loop. Unregistered entries stay in the list as inactive, whereas removed
 * handlers are erased. One mutex guards the state and is released before a handler runs, so
 * handlers may call back into this object.
 */
#include "platform/sim/sim_hot_keys.h"

namespace vistrel {

std::optional<HotKeyServices::HandlerRef> SimHotKeyServices::installHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    if (refuseHandlers_) return std::nullopt;
    // Handlers and hot keys draw from the same counter, so their references never coincide: a
    // handler installed first gets 1 and a hot key registered next gets 2.
    const HandlerRef ref = nextRef_++;
    handlers_.emplace(ref, std::move(handler));
    return ref;
}

bool SimHotKeyServices::heldLocked(std::uint32_t keyCode, std::uint32_t modifiers) const {
    for (const auto& registration : registrations_)
        if (registration.active && registration.keyCode == keyCode && registration.modifiers == modifiers)
            return true;
    return false;
}

std::optional<HotKeyServices::HotKeyRef> SimHotKeyServices::registerHotKey(std::uint32_t keyCode,
                                                                           std::uint32_t modifiers,
                                                                           HotKeyIdentifier identifier) {
    std::lock_guard guard(mutex_);
    // A combination has one holder, this application included.
    if (taken_.count({keyCode, modifiers}) || heldLocked(keyCode, modifiers)) return std::nullopt;
    const HotKeyRef ref = nextRef_++;
    registrations_.push_back({ref, keyCode, modifiers, identifier, true});
    return ref;
}

void SimHotKeyServices::unregisterHotKey(HotKeyRef ref) {
    std::lock_guard guard(mutex_);
    for (auto& registration : registrations_)
        if (registration.ref == ref) registration.active = false;
}

void SimHotKeyServices::removeHandler(HandlerRef ref) {
    std::lock_guard guard(mutex_);
    handlers_.erase(ref);
}

void SimHotKeyServices::takeByOtherApplication(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::lock_guard guard(mutex_);
    // An active registration of the same combination is left as it is and can still be pressed;
    // only later ones are refused.
    taken_.insert({keyCode, modifiers});
}

void SimHotKeyServices::refuseHandlers(bool refuse) {
    std::lock_guard guard(mutex_);
    refuseHandlers_ = refuse;
}

bool SimHotKeyServices::press(std::uint32_t keyCode, std::uint32_t modifiers) {
    {
        std::lock_guard guard(mutex_);
        if (!heldLocked(keyCode, modifiers)) return false;
        ++presses_;
    }
    // The event carries no key or reference, so unregistering the hot key before delivery does not
    // cancel it.
    loop_.post([this] { deliver(); });
    return true;
}

void SimHotKeyServices::deliver() {
    std::vector<HandlerRef> refs;
    {
        std::lock_guard guard(mutex_);
        // Fixing the list first means a handler installed by another handler waits for the next
        // event. The map's ascending keys give installation order.
        for (const auto& entry : handlers_) refs.push_back(entry.first);
    }
    for (HandlerRef ref : refs) {
        std::function<void()> handler;
        {
            std::lock_guard guard(mutex_);
            const auto found = handlers_.find(ref);
            if (found == handlers_.end()) continue;  // removed by an earlier handler
            // A copy keeps the function alive if the handler removes itself while running.
            handler = found->second;
        }
        handler();
    }
}

std::vector<SimHotKeyRegistration> SimHotKeyServices::registrations() {
    std::lock_guard guard(mutex_);
    return registrations_;
}

std::size_t SimHotKeyServices::handlerCount() {
    std::lock_guard guard(mutex_);
    return handlers_.size();
}

int SimHotKeyServices::presses() {
    std::lock_guard guard(mutex_);
    return presses_;
}

}  // namespace vistrel
