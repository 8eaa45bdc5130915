/*
 * Claims key chords from the X server and runs a callback when one is pressed. grab() turns a
 * chord into key codes and modifier bits, asks the server for each of them under each lock state,
 * and files the accepted set in grabs_ under a number that release() takes back. Key events come
 * in through handleEvent(), which drops auto-repeat with the help of down_ and the last release,
 * then asks matches(). That comparison relies on lockMask_, which lockCombinations() sets during
 * grab().
 */
#include "platform/x11/x11_hot_keys.h"

#include <xcb/xcb_keysyms.h>

#include <algorithm>

namespace vistrel::x11 {

namespace {

constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kScrollLock = 0xff14;
}  // namespace

std::uint32_t keysymOfKey(char32_t key) {
    // A letter is looked up by its unshifted symbol, so 'P' (0x50) becomes 'p' (0x70); Shift
    // counts only when the chord's modifiers name it.
    if (key >= U'A' && key <= U'Z') return static_cast<std::uint32_t>(key - U'A' + U'a');
    // Latin-1 characters are their own keysyms; the others are Unicode keysyms.
    if ((key >= 0x20 && key <= 0x7e) || (key >= 0xa0 && key <= 0xff)) return static_cast<std::uint32_t>(key);
    return 0x01000000u | static_cast<std::uint32_t>(key);
}

// Ctrl+Alt+Super gives 4 | 8 | 64 = 76; a bit that is none of these four modifiers is dropped.
std::uint16_t xModifiersOf(std::uint8_t modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & KeyModifier::super) mask |= XCB_MOD_MASK_4;
    if (modifiers & KeyModifier::alt) mask |= XCB_MOD_MASK_1;
    if (modifiers & KeyModifier::control) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & KeyModifier::shift) mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

X11HotKeys::X11HotKeys(Connection& main) : c_(main) {}

X11HotKeys::~X11HotKeys() {
    if (!c_.ok()) return;
    for (const auto& [ref, grab] : grabs_) ungrab(grab);
    // XCB only buffers the ungrab requests, so without the flush they could stay unsent while the
    // connection lives on.
    xcb_flush(c_);
}

std::vector<std::uint16_t> X11HotKeys::lockCombinations() {
    // Num Lock and Scroll Lock sit on whichever modifier the keyboard map gives them.
    std::uint16_t numLock = 0, scrollLock = 0;
    auto symbols = std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)>(
        xcb_key_symbols_alloc(c_), &xcb_key_symbols_free);
    auto map = own(xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (map && symbols) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const auto lookFor = [&](std::uint32_t keysym) -> std::uint16_t {
            auto wanted = std::unique_ptr<xcb_keycode_t, decltype(&std::free)>(
                xcb_key_symbols_get_keycode(symbols.get(), keysym), &std::free);
            if (!wanted) return 0;
            // The reply lists keycodes_per_modifier codes for each of the eight modifiers in turn,
            // with 0 in unused slots. With four codes per modifier, a match at index 17 belongs to
            // modifier 4 and gives 1 << 4 = 16.
            for (int mod = 0; mod < 8; ++mod) {
                for (int k = 0; k < map->keycodes_per_modifier; ++k) {
                    const xcb_keycode_t code = codes[mod * map->keycodes_per_modifier + k];
                    for (const xcb_keycode_t* w = wanted.get(); code && *w; ++w) {
                        if (*w == code) return static_cast<std::uint16_t>(1u << mod);
                    }
                }
            }
            return 0;
        };
        numLock = lookFor(kNumLock);
        scrollLock = lookFor(kScrollLock);
    }
    lockMask_ = XCB_MOD_MASK_LOCK | numLock | scrollLock;
    std::vector<std::uint16_t> locks{0};
    // Each lock bit doubles the list by adding itself to what is already there. With Caps Lock at
    // 2, Num Lock at 16 and no Scroll Lock, {0} grows to {0, 2} and then to {0, 2, 16, 18}.
    for (std::uint16_t bit : {static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK), numLock, scrollLock}) {
        if (bit == 0) continue;
        const std::size_t n = locks.size();
        for (std::size_t i = 0; i < n; ++i) locks.push_back(locks[i] | bit);
    }
    return locks;
}

std::optional<GlobalShortcuts::Grab> X11HotKeys::grab(const KeyChord& chord, std::function<void()> pressed) {
    if (!c_.ok()) return std::nullopt;
    auto symbols = std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)>(
        xcb_key_symbols_alloc(c_), &xcb_key_symbols_free);
    if (!symbols) return std::nullopt;
    auto codes = std::unique_ptr<xcb_keycode_t, decltype(&std::free)>(
        xcb_key_symbols_get_keycode(symbols.get(), keysymOfKey(chord.key)), &std::free);
    KeyGrab grab;
    grab.modifiers = xModifiersOf(chord.modifiers);
    for (const xcb_keycode_t* code = codes.get(); code && *code; ++code) grab.keycodes.push_back(*code);
    // The current keyboard map has no key for this character, so there is nothing to ask the
    // server for.
    if (grab.keycodes.empty()) return std::nullopt;

    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> tried;
    std::vector<xcb_void_cookie_t> cookies;
    const std::vector<std::uint16_t> locksList = lockCombinations();
    for (xcb_keycode_t code : grab.keycodes) {
        for (std::uint16_t locks : locksList) {
            const std::uint16_t mask = grab.modifiers | locks;
            cookies.push_back(
                xcb_grab_key_checked(c_, 0, c_.root(), mask, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            tried.emplace_back(code, mask);
        }
    }
    bool refused = false;
    for (auto cookie : cookies) {
        // Another client holding any of the combinations (BadAccess) refuses it all.
        if (c_.check(cookie)) refused = true;
    }
    // Some combinations may have been granted before another was refused, so all that were tried
    // are given back; a chord is never left half grabbed.
    if (refused) {
        for (const auto& [code, mask] : tried) xcb_ungrab_key(c_, code, c_.root(), mask);
        xcb_flush(c_);
        return std::nullopt;
    }
    grab.grabbed = std::move(tried);
    grab.pressed = std::move(pressed);
    const Grab ref = nextRef_++;
    grabs_[ref] = std::move(grab);
    return ref;
}

void X11HotKeys::ungrab(const KeyGrab& grab) {
    for (const auto& [code, mask] : grab.grabbed) xcb_ungrab_key(c_, code, c_.root(), mask);
}

void X11HotKeys::release(Grab ref) {
    auto it = grabs_.find(ref);
    if (it == grabs_.end()) return;
    if (c_.ok()) {
        ungrab(it->second);
        xcb_flush(c_);
    }
    grabs_.erase(it);
}

Status X11HotKeys::canAddDesktopShortcut(const DesktopShortcut&) {
    return Error(
        "On X11 Vistrel takes its hot key itself; window managers keep their key bindings in files of their "
        "own.");
}

Status X11HotKeys::addDesktopShortcut(const DesktopShortcut& shortcut) {
    return canAddDesktopShortcut(shortcut);
}

bool X11HotKeys::matches(const KeyGrab& grab, xcb_keycode_t code, std::uint16_t state) const {
    // Only the low eight bits of the state are modifiers; the pointer buttons lie above them.
    // Ctrl+Alt with Caps Lock on arrives as 4 | 8 | 2 = 14 and is compared as 12.
    const std::uint16_t relevant = state & ~lockMask_ & 0xff;
    return grab.modifiers == relevant &&
           std::find(grab.keycodes.begin(), grab.keycodes.end(), code) != grab.keycodes.end();
}

bool X11HotKeys::handleEvent(const xcb_generic_event_t* event) {
    const int type = event->response_type & 0x7f;
    if (type == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event);
        std::erase(down_, key->detail);
        releasedCode_ = key->detail;
        releasedAt_ = key->time;
        return true;
    }
    if (type != XCB_KEY_PRESS) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // Auto-repeat shows in two ways: as further presses of a key still in down_, or as a release
    // and a press of the same key with the same time stamp. The release has already taken the key
    // out of down_, so the second form needs releasedCode_ and releasedAt_.
    const bool repeat = std::find(down_.begin(), down_.end(), key->detail) != down_.end() ||
                        (key->detail == releasedCode_ && key->time == releasedAt_);
    if (std::find(down_.begin(), down_.end(), key->detail) == down_.end()) down_.push_back(key->detail);
    if (repeat) return true;
    // A callback may release grabs: run copies of the ones this press matches.
    std::vector<std::function<void()>> run;
    for (const auto& [ref, grab] : grabs_)
        if (matches(grab, key->detail, key->state)) run.push_back(grab.pressed);
    for (const auto& pressed : run) pressed();
    return true;
}

}  // namespace vistrel::x11
