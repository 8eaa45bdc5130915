#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/qt/screen_change_bursts.h"
#include "platform/x11/connection.h"
#include "platform/x11/x11_display_services.h"
#include "platform/x11/x11_hot_keys.h"
#include "platform/x11/x11_system_services.h"
#include "platform/x11/x11_window_moves.h"

class QSocketNotifier;

namespace vistrel::x11 {

// The services this backend provides on one main-thread connection to the X server:
// displays, hot keys, window moves and screen changes. A socket notifier on the connection (and a drain
// before the event loop sleeps) delivers the server's events on the main thread. Needs a QCoreApplication.
//
// The configuration is put back when the object goes, and when the connection breaks
// (over a new connection; then the application exits with status 1; SIGPIPE is
// ignored so that the break cannot kill the process first). Termination signals take
// the application's normal quit (TerminationSignals), which ends here too. Creating it
// first undoes what a crashed run left on the display.
class X11Desktop final : public QObject {
public:
    // The desktop of `displayName` (DISPLAY when empty), or why there is none.
    static Result<std::unique_ptr<X11Desktop>> open(const std::string& displayName);
    ~X11Desktop() override;

    const std::string& displayName() const { return displayName_; }
    Connection& connection() { return *main_; }
    X11DisplayServices& display() { return *display_; }
    X11HotKeys& hotKeys() { return *hotKeys_; }
    X11WindowMoves& windowMoves() { return *windowMoves_; }
    ScreenChangeBursts& screenChanges() { return screenChanges_; }

    // Handles every event the connection has received.
    void dispatchEvents();

    // Any thread: the server closed another connection of this process, named `what`
    // ("compositing", "capture"); the split ends through the controller's stop.
    void connectionLostElsewhere(const std::string& what);

private:
    X11Desktop(std::string displayName, std::unique_ptr<Connection> main, std::vector<std::string> recovered,
               bool recoveredWhole);
    void connectionLost();

    std::string displayName_;
    std::unique_ptr<Connection> main_;
    std::unique_ptr<X11DisplayServices> display_;
    std::unique_ptr<X11HotKeys> hotKeys_;
    std::unique_ptr<X11WindowMoves> windowMoves_;
    ScreenChangeBursts screenChanges_;
    QSocketNotifier* events_ = nullptr;
    bool lost_ = false;
};

}  // namespace vistrel::x11
