#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11/connection.h"

namespace vistrel {

// One connection and one thread that receive the X events the composite services
// react to (damage, cursor changes, raw pointer motion, stacking and exposure of the
// compositor's windows). Only the thread itself makes requests on its connection, so waiting for
// the socket never misses an event another thread has read. Other threads hand it
// work with `post`.
class EventThread {
public:
    using Clock = std::chrono::steady_clock;
    // Called on the thread for every event. Returns true when it consumed the event.
    using EventHandler = std::function<void(const xcb_generic_event_t&)>;
    // Called on the thread after each wake-up; returns when it wants to be called next.
    using TimerHandler = std::function<std::optional<Clock::time_point>(Clock::time_point now)>;
    // Called on the thread once when the connection is lost.
    using LostHandler = std::function<void()>;

    // Throws std::runtime_error when the wake-up descriptor cannot be made.
    explicit EventThread(std::unique_ptr<x11::Connection> connection);
    ~EventThread();

    x11::Connection& connection() { return *connection_; }

    // Handlers must be added before `start`.
    void addEventHandler(EventHandler handler);
    void addTimerHandler(TimerHandler handler);
    void addLostHandler(LostHandler handler);
    // Watches another connection, one that selects no events (its errors are dropped):
    // `lost` is called on the thread once when the server closes it, even while no
    // request is made on it.
    void watch(std::shared_ptr<x11::Connection> connection, LostHandler lost);
    void start();
    // Ends the thread; handlers are not called afterwards, and posted work that has not
    // run is dropped. Idempotent.
    void stop();

    // Runs `work` on the thread soon; never waits.
    void post(std::function<void()> work);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    void wake();

    std::unique_ptr<x11::Connection> connection_;
    int wakeFd_ = -1;
    std::vector<EventHandler> eventHandlers_;
    std::vector<TimerHandler> timerHandlers_;
    std::vector<LostHandler> lostHandlers_;
    struct Watched {
        std::shared_ptr<x11::Connection> connection;
        LostHandler lost;
        bool gone = false;
    };
    std::vector<Watched> watched_;
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vistrel
