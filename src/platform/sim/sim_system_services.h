#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_main_loop.h"
#include "platform/system_services.h"

namespace vistrel {

// Opening at login: a flag, with scriptable failures.
class SimAutostart : public Autostart {
public:
    bool isEnabled() override;
    Status enable() override;
    Status disable() override;

    void setEnabled(bool enabled);
    // The error text the next calls return (nothing: they succeed).
    void failEnable(std::optional<std::string> error);
    void failDisable(std::optional<std::string> error);
    int enableCalls();
    int disableCalls();

private:
    std::mutex mutex_;
    bool enabled_ = false;
    std::optional<std::string> enableError_, disableError_;
    int enables_ = 0, disables_ = 0;
};

// Observers of screen changes. fire() queues one notification to the main thread;
// there every observer registered at delivery time runs once, in registration order.
class SimScreenChangeNotifications : public ScreenChangeNotifications {
public:
    explicit SimScreenChangeNotifications(SimMainLoop& loop) : loop_(loop) {}

    Token addObserver(std::function<void()> observer) override;
    void removeObserver(Token token) override;

    void fire();
    std::size_t observerCount();
    int removals();

private:
    void deliver();

    SimMainLoop& loop_;
    std::mutex mutex_;
    Token next_ = 1;
    std::map<Token, std::function<void()>> observers_;
    int removals_ = 0;
};

// The preferences store, in memory. Every setData counts as one save.
class SimPreferencesStore : public PreferencesStore {
public:
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) override;
    Status setData(const std::string& key, const std::vector<std::uint8_t>& bytes) override;
    // Copies are kept in memory, named "copy N".
    Copy keepCopy() override;

    // Every later save fails with `reason`; nothing ends that.
    void failSaves(std::string reason);
    // The copies kept, oldest first.
    std::vector<std::map<std::string, std::vector<std::uint8_t>>> copies();

    // Puts a value in place without counting a save (a store as left by an earlier run).
    void seed(const std::string& key, std::vector<std::uint8_t> bytes);
    void seed(const std::string& key, std::string_view text);
    void erase(const std::string& key);
    std::optional<std::string> text(const std::string& key);  // the bytes as text
    int saves();

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>> values_;
    int saves_ = 0;
    std::optional<std::string> saveFailure_;
    std::vector<std::map<std::string, std::vector<std::uint8_t>>> copies_;
};

// The console: captured lines, verbatim, and their levels, each line also handed on to
// the echo when one is set (`vistrel` on the simulated desktop shows them on its
// standard error, as on any other).
class SimConsole : public Console {
public:
    void writeLine(LogLevel level, std::string_view line) override;
    void echoTo(Console* echo);

    std::vector<std::string> lines();
    std::vector<LogLevel> levels();
    void clear();
    // Whether some line equals `line` exactly.
    bool contains(std::string_view line);

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<LogLevel> levels_;
    Console* echo_ = nullptr;
};

// The platform texts in a generic desktop's words.
PlatformTexts simPlatformTexts();

}  // namespace vistrel
