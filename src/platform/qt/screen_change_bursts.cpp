/*
 * Each changed() restarts a single-shot timer, whose timeout calls the observers once, in token
 * order.
 */
#include "platform/qt/screen_change_bursts.h"

#include <vector>

namespace vistrel {

ScreenChangeBursts::ScreenChangeBursts() {
    burst_.setSingleShot(true);
    burst_.setInterval(kBurstMilliseconds);
    QObject::connect(&burst_, &QTimer::timeout, [this] { notify(); });
}

ScreenChangeNotifications::Token ScreenChangeBursts::addObserver(std::function<void()> observer) {
    const Token token = next_++;
    observers_[token] = std::move(observer);
    return token;
}

void ScreenChangeBursts::removeObserver(Token token) { observers_.erase(token); }

// Restarting pushes the end back: events at 0, 30 and 60 ms give one notification at about 100 ms.
void ScreenChangeBursts::changed() { burst_.start(); }

void ScreenChangeBursts::notify() {
    // An observer may remove observers: call the ones present now, if still present.
    std::vector<Token> tokens;
    for (const auto& [token, observer] : observers_) tokens.push_back(token);
    for (Token token : tokens) {
        auto it = observers_.find(token);
        if (it != observers_.end()) {
            // Called through a copy, since an observer that removes itself would otherwise destroy
            // the function while it runs.
            auto observer = it->second;
            observer();
        }
    }
}

}  // namespace vistrel
