#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/hot_keys.h"
#include "platform/sim/sim_main_loop.h"

namespace vistrel {

struct SimHotKeyRegistration {
    HotKeyServices::HotKeyRef ref = 0;
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    HotKeyIdentifier identifier;
    bool active = true;  // not yet unregistered
};

// System-wide shortcuts. press() is a key press anywhere on the desktop: when this
// application holds a registration of that key code and those modifiers, one event is
// queued to the main thread, where every handler installed at delivery runs once.
class SimHotKeyServices : public HotKeyServices {
public:
    explicit SimHotKeyServices(SimMainLoop& loop) : loop_(loop) {}

    // --- the port ---
    std::optional<HandlerRef> installHandler(std::function<void()> handler) override;
    std::optional<HotKeyRef> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                            HotKeyIdentifier identifier) override;
    void unregisterHotKey(HotKeyRef ref) override;
    void removeHandler(HandlerRef ref) override;

    // --- scripting ---
    // Another application holds the combination: registering it fails.
    void takeByOtherApplication(std::uint32_t keyCode, std::uint32_t modifiers);
    void refuseHandlers(bool refuse = true);
    // Returns whether an event was queued.
    bool press(std::uint32_t keyCode, std::uint32_t modifiers);

    // --- inspection ---
    std::vector<SimHotKeyRegistration> registrations();  // every one made, in order
    std::size_t handlerCount();
    int presses();  // events queued

private:
    void deliver();
    bool heldLocked(std::uint32_t keyCode, std::uint32_t modifiers) const;

    SimMainLoop& loop_;
    std::mutex mutex_;
    std::uint64_t nextRef_ = 1;
    std::map<HandlerRef, std::function<void()>> handlers_;
    std::vector<SimHotKeyRegistration> registrations_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> taken_;
    bool refuseHandlers_ = false;
    int presses_ = 0;
};

}  // namespace vistrel
