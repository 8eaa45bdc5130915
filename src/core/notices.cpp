/*
 * Keeps one text per topic under a mutex; a change copies the observer out and calls it after
 * unlocking, so it may call current() without deadlock.
 */
#include "core/notices.h"

#include "core/log.h"

namespace vistrel {

void Notices::post(const std::string& topic, const std::string& text) { post(topic, text, text); }

void Notices::post(const std::string& topic, const std::string& text, const std::string& consoleLine) {
    std::function<void()> observer;
    {
        std::lock_guard guard(mutex_);
        auto [it, added] = texts_.try_emplace(topic, text);
        // Posting the text already on show stops here, even with a different consoleLine: neither
        // the console nor the observer hears of it.
        if (!added && it->second == text) return;
        it->second = text;
        observer = observer_;
    }
    log(console_, LogLevel::Warning, consoleLine);
    if (observer) observer();
}

void Notices::withdraw(const std::string& topic) {
    std::function<void()> observer;
    {
        std::lock_guard guard(mutex_);
        // Withdrawing a topic that is not on show notifies nobody.
        if (texts_.erase(topic) == 0) return;
        observer = observer_;
    }
    if (observer) observer();
}

std::vector<std::string> Notices::current() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> list;
    for (const auto& [topic, text] : texts_) list.push_back(text);
    return list;
}

void Notices::setObserver(std::function<void()> observer) {
    std::lock_guard guard(mutex_);
    observer_ = std::move(observer);
}

}  // namespace vistrel
