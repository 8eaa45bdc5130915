#include "platform/x11/x11_hot_keys.h"

#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>

namespace vistrel::x11 {

namespace {

constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kScrollLock = 0xff14;
constexpr std::uint32_t kCarbonShift = 0x200;

// Carbon's ANSI virtual key codes and the X keysyms of the keys they name.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 50> kCarbonKeys{{
    {0, 'a'},  {1, 's'},     {2, 'd'},  {3, 'f'},     {4, 'h'},  {5, 'g'},  {6, 'z'},   {7, 'x'},
    {8, 'c'},  {9, 'v'},     {11, 'b'}, {12, 'q'},    {13, 'w'}, {14, 'e'}, {15, 'r'},  {16, 'y'},
    {17, 't'}, {18, '1'},    {19, '2'}, {20, '3'},    {21, '4'}, {22, '6'}, {23, '5'},  {24, '='},
    {25, '9'}, {26, '7'},    {27, '-'}, {28, '8'},    {29, '0'}, {30, ']'}, {31, 'o'},  {32, 'u'},
    {33, '['}, {34, 'i'},    {35, 'p'}, {36, 0xff0d}, {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'},
    {41, ';'}, {42, '\\'},   {43, ','}, {44, '/'},    {45, 'n'}, {46, 'm'}, {47, '.'},  {48, 0xff09},
    {49, ' '}, {53, 0xff1b},
}};

}  // namespace

std::optional<std::uint32_t> keysymOfCarbonKeyCode(std::uint32_t keyCode) {
    for (const auto& [code, keysym] : kCarbonKeys) {
        if (code == keyCode) return keysym;
    }
    return std::nullopt;
}

std::uint16_t xModifiersOfCarbon(std::uint32_t modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & HotKeyModifier::command) mask |= XCB_MOD_MASK_4;
    if (modifiers & HotKeyModifier::option) mask |= XCB_MOD_MASK_1;
    if (modifiers & HotKeyModifier::control) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kCarbonShift) mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

X11HotKeys::X11HotKeys(Connection& main) : c_(main) {}

X11HotKeys::~X11HotKeys() {
    if (!c_.ok()) return;
    for (const auto& [ref, grab] : grabs_) ungrab(grab);
    xcb_flush(c_);
}

std::optional<HotKeyServices::HandlerRef> X11HotKeys::installHandler(std::function<void()> handler) {
    const HandlerRef ref = nextRef_++;
    handlers_[ref] = std::move(handler);
    return ref;
}

void X11HotKeys::removeHandler(HandlerRef ref) { handlers_.erase(ref); }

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
    for (std::uint16_t bit : {static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK), numLock, scrollLock}) {
        if (bit == 0) continue;
        const std::size_t n = locks.size();
        for (std::size_t i = 0; i < n; ++i) locks.push_back(locks[i] | bit);
    }
    return locks;
}

std::optional<HotKeyServices::HotKeyRef> X11HotKeys::registerHotKey(std::uint32_t keyCode,
                                                                    std::uint32_t modifiers,
                                                                    HotKeyIdentifier) {
    if (!c_.ok()) return std::nullopt;
    const auto keysym = keysymOfCarbonKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    auto symbols = std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)>(
        xcb_key_symbols_alloc(c_), &xcb_key_symbols_free);
    if (!symbols) return std::nullopt;
    auto codes = std::unique_ptr<xcb_keycode_t, decltype(&std::free)>(
        xcb_key_symbols_get_keycode(symbols.get(), *keysym), &std::free);
    Grab grab;
    grab.modifiers = xModifiersOfCarbon(modifiers);
    for (const xcb_keycode_t* code = codes.get(); code && *code; ++code) grab.keycodes.push_back(*code);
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
        if (checkRequest(c_, cookie)) refused = true;
    }
    if (refused) {
        for (const auto& [code, mask] : tried) xcb_ungrab_key(c_, code, c_.root(), mask);
        xcb_flush(c_);
        return std::nullopt;
    }
    grab.grabbed = std::move(tried);
    const HotKeyRef ref = nextRef_++;
    grabs_[ref] = std::move(grab);
    return ref;
}

void X11HotKeys::ungrab(const Grab& grab) {
    for (const auto& [code, mask] : grab.grabbed) xcb_ungrab_key(c_, code, c_.root(), mask);
}

void X11HotKeys::unregisterHotKey(HotKeyRef ref) {
    auto it = grabs_.find(ref);
    if (it == grabs_.end()) return;
    if (c_.ok()) {
        ungrab(it->second);
        xcb_flush(c_);
    }
    grabs_.erase(it);
}

bool X11HotKeys::matches(xcb_keycode_t code, std::uint16_t state) const {
    const std::uint16_t relevant = state & ~lockMask_ & 0xff;
    for (const auto& [ref, grab] : grabs_) {
        if (grab.modifiers == relevant &&
            std::find(grab.keycodes.begin(), grab.keycodes.end(), code) != grab.keycodes.end())
            return true;
    }
    return false;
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
    const bool repeat = std::find(down_.begin(), down_.end(), key->detail) != down_.end() ||
                        (key->detail == releasedCode_ && key->time == releasedAt_);
    if (std::find(down_.begin(), down_.end(), key->detail) == down_.end()) down_.push_back(key->detail);
    if (repeat || !matches(key->detail, key->state)) return true;
    // A handler may remove handlers: run a copy.
    std::vector<std::function<void()>> run;
    for (const auto& [ref, handler] : handlers_) run.push_back(handler);
    for (const auto& handler : run) handler();
    return true;
}

}  // namespace vistrel::x11
