#include "core/serial_queue.h"

#include <pthread.h>
#include <sched.h>

namespace vistrel {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)),
      state_(std::make_shared<State>()),
      thread_([state = state_, name = label_] { run(state, name); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // A thread cannot join itself; it holds the state and ends once the items are done.
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::post(std::function<void()> work) {
    {
        std::lock_guard guard(state_->mutex);
        state_->items.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

void SerialQueue::drain() {
    std::unique_lock guard(state_->mutex);
    state_->idle.wait(guard, [this] { return state_->items.empty() && !state_->busy; });
}

void SerialQueue::run(const std::shared_ptr<State>& state, const std::string& name) {
    // Thread names are limited to 15 characters on Linux.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // User-interactive work: ask for the best priority this process may have; an
    // unprivileged process keeps the default one.
    {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    std::unique_lock guard(state->mutex);
    for (;;) {
        state->wake.wait(guard, [&state] { return state->stopping || !state->items.empty(); });
        if (state->items.empty()) {
            if (state->stopping) break;
            continue;
        }
        auto work = std::move(state->items.front());
        state->items.pop_front();
        state->busy = true;
        guard.unlock();
        work();
        // The item's captures go outside the lock: their destructors may submit more
        // work, or release the last owner of this queue.
        work = nullptr;
        guard.lock();
        state->busy = false;
        if (state->items.empty()) state->idle.notify_all();
    }
    state->idle.notify_all();
}

}  // namespace vistrel
