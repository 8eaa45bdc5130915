#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/system_services.h"

namespace vistrel {

// Screen-change notifications on the main thread. The desktop's events of one change
// come in a burst (X's screen, CRTC, output and monitor notifications; mutter's
// MonitorsChanged once per step of its relayout): a burst makes one notification.
class ScreenChangeBursts final : public ScreenChangeNotifications {
public:
    // A burst ends when no event came for this long.
    static constexpr int kBurstMilliseconds = 40;

    ScreenChangeBursts();
    Token addObserver(std::function<void()> observer) override;
    void removeObserver(Token token) override;
    // Called for each change the desktop reports.
    void changed();

private:
    void notify();

    std::map<Token, std::function<void()>> observers_;
    Token next_ = 1;
    QTimer burst_;
};

}  // namespace vistrel
