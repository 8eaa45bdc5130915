#include "platform/x11/x11_desktop.h"

#include <signal.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vistrel::x11 {

Result<std::unique_ptr<X11Desktop>> X11Desktop::open(const std::string& displayName) {
    std::string name = displayName;
    if (name.empty()) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return Error("No X display to use: DISPLAY is not set.");
        name = env;
    }
    auto opened = Connection::open(name);
    if (!opened) return std::move(opened).error();
    std::unique_ptr<Connection> main = std::move(*opened);
    if (!randrUsable(*main))
        return Error("The X server " + name + " lacks RandR 1.5, which Vistrel needs for its panes.");
    // A write to a connection the server has closed must end in the restore below,
    // not in SIGPIPE's default exit.
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    if (pipe.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    auto recovery = X11DisplayServices::recoverCrashedRun(*main, name);
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(name), std::move(main),
                                                      std::move(recovery.report),
                                                      recovery.undone && recovery.report.size() == 1));
}

X11Desktop::X11Desktop(std::string displayName, std::unique_ptr<Connection> main,
                       std::vector<std::string> recovered, bool recoveredWhole)
    : displayName_(std::move(displayName)), main_(std::move(main)) {
    display_ = std::make_unique<X11DisplayServices>(*main_, displayName_);
    if (!recovered.empty()) {
        std::string text = "At start: ";
        for (std::size_t i = 0; i < recovered.size(); ++i) text += (i ? "; " : "") + recovered[i];
        // Put back whole, it is news, not an error.
        display_->report({text + ".", false, recoveredWhole});
    }
    hotKeys_ = std::make_unique<X11HotKeys>(*main_);
    windowMoves_ = std::make_unique<X11WindowMoves>(*main_);

    events_ = new QSocketNotifier(xcb_get_file_descriptor(*main_), QSocketNotifier::Read, this);
    QObject::connect(events_, &QSocketNotifier::activated, this, [this] { dispatchEvents(); });
    // Replies read on this thread can leave events queued without the socket becoming
    // readable again: drain before the event loop sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                         [this] { dispatchEvents(); });
    }
}

X11Desktop::~X11Desktop() {
    // Pane displays still held elsewhere do nothing once these services are gone.
    hotKeys_.reset();
    windowMoves_.reset();
    display_.reset();
}

void X11Desktop::dispatchEvents() {
    if (lost_) return;
    display_->flushReleasedPanes();
    while (xcb_generic_event_t* raw = xcb_poll_for_event(*main_)) {
        auto event = own(raw);
        if ((event->response_type & 0x7f) == 0) continue;  // an unchecked request's error
        if (display_->handleEvent(event.get())) continue;
        hotKeys_->handleEvent(event.get());
    }
    if (display_->takeChange()) screenChanges_.changed();
    if (!main_->ok()) connectionLost();
}

void X11Desktop::connectionLost() {
    lost_ = true;
    events_->setEnabled(false);
    // The server may still be there (the connection was closed on us): put the
    // configuration back over a new connection.
    const std::unique_ptr<Connection> fresh = Connection::open(displayName_).value_or(nullptr);
    display_->restore(fresh.get());
    display_->report({fresh ? "The X server " + displayName_ +
                                  " closed Vistrel's connection for displays and the hot key; the split was "
                                  "stopped and Vistrel ends."
                            : "Lost the connection to the X server " + displayName_ + "; Vistrel ends.",
                      true});
    QCoreApplication::exit(1);
}

void X11Desktop::connectionLostElsewhere(const std::string& what) {
    QMetaObject::invokeMethod(
        this,
        [this, what] {
            if (lost_) return;
            display_->report({"The X server " + displayName_ + " closed Vistrel's " + what +
                                  " connection; the split was stopped.",
                              true});
        },
        Qt::QueuedConnection);
}

}  // namespace vistrel::x11
