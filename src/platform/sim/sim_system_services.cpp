/*
 * Implements login start, screen-change notices, preferences and the console in memory, and fills
 * in the desktop's texts. Each class guards its state with its own mutex and hands out copies, so
 * callers hold no reference into guarded data. Scripted failures are optional strings: while one
 * is set, the matching call returns it as an Error and leaves the stored state as it was.
 * Screen-change observers run from the main loop with the mutex released, whereas the console
 * calls its echo with the mutex held.
 */
#include "platform/sim/sim_system_services.h"

#include <algorithm>

namespace vistrel {

bool SimAutostart::isEnabled() {
    std::lock_guard guard(mutex_);
    return enabled_;
}

Status SimAutostart::enable() {
    std::lock_guard guard(mutex_);
    // Counted before the failure check, so enableCalls() includes failed attempts.
    ++enables_;
    if (enableError_) return Error(*enableError_);
    enabled_ = true;
    return {};
}

Status SimAutostart::disable() {
    std::lock_guard guard(mutex_);
    ++disables_;
    // With an error set on an enabled autostart, disable() returns that error, disableCalls() goes
    // from 0 to 1 and isEnabled() stays true.
    if (disableError_) return Error(*disableError_);
    enabled_ = false;
    return {};
}

void SimAutostart::setEnabled(bool enabled) {
    std::lock_guard guard(mutex_);
    // Sets the flag directly, past the scripted errors and without touching the call counts.
    enabled_ = enabled;
}

void SimAutostart::failEnable(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    enableError_ = std::move(error);
}

void SimAutostart::failDisable(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    disableError_ = std::move(error);
}

int SimAutostart::enableCalls() {
    std::lock_guard guard(mutex_);
    return enables_;
}

int SimAutostart::disableCalls() {
    std::lock_guard guard(mutex_);
    return disables_;
}

ScreenChangeNotifications::Token SimScreenChangeNotifications::addObserver(std::function<void()> observer) {
    std::lock_guard guard(mutex_);
    // Tokens only increase and std::map iterates in key order, which is what makes delivery follow
    // registration order.
    const Token token = next_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void SimScreenChangeNotifications::removeObserver(Token token) {
    std::lock_guard guard(mutex_);
    // Counts calls, not observers removed: an unknown or repeated token raises it too.
    ++removals_;
    observers_.erase(token);
}

void SimScreenChangeNotifications::fire() {
    // Calls are not merged: two fire() calls queue two deliveries, and each observer still
    // registered runs in both.
    loop_.post([this] { deliver(); });
}

void SimScreenChangeNotifications::deliver() {
    // Only tokens are gathered first, because observers may change the map while the loop below
    // runs. An observer added during this round is not in the list and waits for the next fire().
    std::vector<Token> tokens;
    {
        std::lock_guard guard(mutex_);
        for (const auto& entry : observers_) tokens.push_back(entry.first);
    }
    // An observer may remove itself or others; a removed one is not called.
    for (Token token : tokens) {
        std::function<void()> observer;
        {
            std::lock_guard guard(mutex_);
            const auto found = observers_.find(token);
            if (found == observers_.end()) continue;
            // The copy keeps the function alive if the observer removes itself, and the lock ends
            // before the call because addObserver() and removeObserver() take the same mutex.
            observer = found->second;
        }
        observer();
    }
}

std::size_t SimScreenChangeNotifications::observerCount() {
    std::lock_guard guard(mutex_);
    return observers_.size();
}

int SimScreenChangeNotifications::removals() {
    std::lock_guard guard(mutex_);
    return removals_;
}

std::optional<std::vector<std::uint8_t>> SimPreferencesStore::data(const std::string& key) {
    std::lock_guard guard(mutex_);
    const auto found = values_.find(key);
    // A missing key gives nullopt, while a key stored with no bytes gives an empty vector.
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

Status SimPreferencesStore::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard guard(mutex_);
    // A failed save keeps the key's old value and is not counted in saves_.
    if (saveFailure_) return Error(*saveFailure_);
    values_[key] = bytes;
    ++saves_;
    return {};
}

PreferencesStore::Copy SimPreferencesStore::keepCopy() {
    std::lock_guard guard(mutex_);
    // Copies the whole map, even an empty one. It is pushed before the name is built, so numbering
    // starts at 1: "copy 1" is copies()[0].
    copies_.push_back(values_);
    return {"copy " + std::to_string(copies_.size()), std::nullopt};
}

void SimPreferencesStore::failSaves(std::string reason) {
    std::lock_guard guard(mutex_);
    saveFailure_ = std::move(reason);
}

std::vector<std::map<std::string, std::vector<std::uint8_t>>> SimPreferencesStore::copies() {
    std::lock_guard guard(mutex_);
    return copies_;
}

void SimPreferencesStore::seed(const std::string& key, std::vector<std::uint8_t> bytes) {
    std::lock_guard guard(mutex_);
    // Does not check saveFailure_, so values can still be put in place after failSaves().
    values_[key] = std::move(bytes);
}

void SimPreferencesStore::seed(const std::string& key, std::string_view text) {
    // Takes no lock itself: the overload it calls locks mutex_, and locking twice on one thread
    // would deadlock.
    seed(key, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void SimPreferencesStore::erase(const std::string& key) {
    std::lock_guard guard(mutex_);
    values_.erase(key);
}

std::optional<std::string> SimPreferencesStore::text(const std::string& key) {
    std::lock_guard guard(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    // Bytes become characters one for one, with no check of their encoding.
    return std::string(found->second.begin(), found->second.end());
}

int SimPreferencesStore::saves() {
    std::lock_guard guard(mutex_);
    return saves_;
}

void SimConsole::writeLine(LogLevel level, std::string_view line) {
    std::lock_guard guard(mutex_);
    // lines_ and levels_ grow together under one lock, so the same index in both describes the
    // same line; clear() must empty both to keep that.
    lines_.emplace_back(line);
    levels_.push_back(level);
    // Called under mutex_, so the echo gets lines in the order they are stored. The echo must not
    // call back into this console, which would deadlock.
    if (echo_) echo_->writeLine(level, line);
}

void SimConsole::echoTo(Console* echo) {
    std::lock_guard guard(mutex_);
    // The pointer is not owned: the echo must stay alive until it is replaced here or set to null.
    echo_ = echo;
}

std::vector<std::string> SimConsole::lines() {
    std::lock_guard guard(mutex_);
    return lines_;
}

std::vector<LogLevel> SimConsole::levels() {
    std::lock_guard guard(mutex_);
    return levels_;
}

void SimConsole::clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
    levels_.clear();
}

bool SimConsole::contains(std::string_view line) {
    std::lock_guard guard(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

// Fields not assigned here keep the defaults of PlatformTexts. The key combination is spelled out
// in five of these texts, so a change to it must reach all five.
PlatformTexts simPlatformTexts() {
    PlatformTexts texts;
    texts.virtualDisplaysRefused = "The desktop refused to create the virtual displays.";
    texts.screenCaptureUnavailable =
        "This desktop lets no application read the screen, so Vistrel cannot show the panes.";
    texts.screenNotFound = "Physical monitor not found among the desktop's screens";
    texts.notCapturableSuffix = " is not visible to the desktop's screen capture";
    texts.fullScreenNote =
        "Each pane is a display of its own to the desktop: maximise or go full screen inside one pane.";
    texts.hotKeyNote = "Toggle the split anytime with Ctrl+Alt+Super+P.";
    texts.hotKeyLabel = "Ctrl+Alt+Super+P";
    texts.globalShortcutsUnavailable =
        "This desktop gives no program a global shortcut, so Ctrl+Alt+Super+P "
        "does nothing here.";
    texts.desktopShortcutOffer =
        "The desktop can run vistrel --toggle on Ctrl+Alt+Super+P as a shortcut of its own.";
    texts.desktopShortcutAdded =
        "Added: Ctrl+Alt+Super+P toggles the split; the desktop's keyboard settings list it.";
    texts.windowMovesUnavailable =
        "This desktop does not let Vistrel move other programs' windows: drag a hidden window onto a pane "
        "yourself.";
    texts.trayHostMissing =
        "The desktop shows tray icons while a tray host runs; vistrel --settings opens the settings window "
        "at "
        "any time.";
    texts.systemSettingsOwner = "org.gnome.Settings";
    texts.doubledPane = "HiDPI";
    return texts;
}

}  // namespace vistrel
