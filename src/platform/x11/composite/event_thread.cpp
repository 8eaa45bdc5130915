/*
 * Runs one loop on a thread of its own: each pass runs posted work, hands the connection's events
 * to the handlers, asks the timer handlers for their next deadline and then sleeps in ppoll until
 * a socket, the wake descriptor or that deadline. Handler lists and watched connections are read
 * there without a lock, which is why they are filled before start. Posted work is the part shared
 * under the mutex, and a write to the wake descriptor follows it so that a sleeping loop takes it
 * up.
 */
#include "platform/x11/composite/event_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace vistrel {

EventThread::EventThread(std::unique_ptr<x11::Connection> connection) : connection_(std::move(connection)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("Cannot create an event descriptor");
}

EventThread::~EventThread() {
    stop();
    close(wakeFd_);
}

void EventThread::stop() {
    // Set before the wake, so the loop finds the flag when it returns from ppoll.
    stopping_ = true;
    wake();
    if (!thread_.joinable()) return;
    // A handler may end up here on the loop's own thread, where a join would wait for itself.
    if (isCurrent()) {
        thread_.detach();  // ends after this pass of its loop
        return;
    }
    thread_.join();
    // Work that will never run lets go of what it holds (streams that hold their engine).
    std::vector<std::function<void()>> unrun;
    {
        std::lock_guard guard(mutex_);
        // Swapped out under the lock but destroyed after it is released, so a destructor that
        // calls post does not meet a held mutex.
        unrun.swap(posted_);
    }
}

void EventThread::addEventHandler(EventHandler handler) { eventHandlers_.push_back(std::move(handler)); }
void EventThread::addTimerHandler(TimerHandler handler) { timerHandlers_.push_back(std::move(handler)); }
void EventThread::addLostHandler(LostHandler handler) { lostHandlers_.push_back(std::move(handler)); }

void EventThread::watch(std::shared_ptr<x11::Connection> connection, LostHandler lost) {
    watched_.push_back({std::move(connection), std::move(lost)});
}

void EventThread::start() {
    thread_ = std::thread([this] { run(); });
}

void EventThread::wake() {
    std::uint64_t one = 1;
    // A failed write loses nothing: it fails when the counter is full, and then the descriptor is
    // readable already.
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void EventThread::post(std::function<void()> work) {
    {
        std::lock_guard guard(mutex_);
        posted_.push_back(std::move(work));
    }
    wake();
}

void EventThread::run() {
    pthread_setname_np(pthread_self(), "x11.events");
    xcb_connection_t* c = connection_->get();
    bool lost = false;
    while (!stopping_) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard guard(mutex_);
            work.swap(posted_);
        }
        for (auto& w : work) w();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            for (auto& h : eventHandlers_) h(*event);
            std::free(event);
        }
        // The error state of an xcb connection is permanent, so the flag keeps the handlers to one
        // call while the loop goes on serving posted work and timers.
        if (!lost && xcb_connection_has_error(c)) {
            lost = true;
            for (auto& h : lostHandlers_) h();
        }
        std::optional<Clock::time_point> next;
        const Clock::time_point now = Clock::now();
        for (auto& h : timerHandlers_) {
            if (auto t = h(now); t && (!next || *t < *next)) next = t;
        }
        xcb_flush(c);
        // A handler may have read events while waiting for a reply; handle those first.
        if (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
            for (auto& h : eventHandlers_) h(*event);
            std::free(event);
            continue;
        }
        // Not rounded to milliseconds: a handler may want to run just before another
        // thread asks for its result.
        timespec timeout{};
        // A deadline 2.5 ms away gives {0, 2500000}, one already past gives zero, and none waits
        // without limit.
        if (next) {
            const auto ns = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count());
            timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        // poll skips a negative descriptor; a closed socket would stay readable and make the loop
        // spin.
        std::vector<pollfd> fds = {{lost ? -1 : xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (const Watched& w : watched_)
            fds.push_back({w.gone ? -1 : xcb_get_file_descriptor(w.connection->get()), POLLIN, 0});
        if (ppoll(fds.data(), fds.size(), next ? &timeout : nullptr, nullptr) > 0 &&
            (fds[1].revents & POLLIN)) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = read(wakeFd_, &value, sizeof value);
        }
        for (std::size_t i = 0; i < watched_.size(); ++i) {
            Watched& w = watched_[i];
            if (w.gone || fds[i + 2].revents == 0) continue;
            // Reading is what notices the close; what it reads here are the errors of
            // requests no one waits for.
            xcb_connection_t* wc = w.connection->get();
            while (xcb_generic_event_t* event = xcb_poll_for_event(wc)) std::free(event);
            if (xcb_connection_has_error(wc)) {
                w.gone = true;
                if (w.lost) w.lost();
            }
        }
    }
}

}  // namespace vistrel
