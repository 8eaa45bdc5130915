#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system_services.h"

namespace vistrel {

// Conditions the user should know of that are not a split's error: damaged or unsaved
// preferences, a hot key another program holds, a folder that cannot be written. Each
// is posted under a topic of the poster's choosing; a new text goes to the console once
// and stays on show (the settings window's status line, the tray icon's tooltip) until
// it is withdrawn. Any thread.
class Notices {
public:
    explicit Notices(Console& console) : console_(console) {}

    // Shows `text` under `topic`, replacing what that topic showed.
    void post(const std::string& topic, const std::string& text);
    // Likewise, but the console gets the short `consoleLine` instead: for details that
    // are read in the settings window rather than on every launch's console.
    void post(const std::string& topic, const std::string& text, const std::string& consoleLine);
    void withdraw(const std::string& topic);
    // The texts on show, by topic.
    std::vector<std::string> current() const;
    // Called after every change, on the posting thread.
    void setObserver(std::function<void()> observer);

private:
    Console& console_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> texts_;
    std::function<void()> observer_;
};

}  // namespace vistrel
