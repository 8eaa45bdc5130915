#include "core/serial_queue.h"

#include <pthread.h>
#include <sched.h>

namespace vistrel {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard guard(mutex_);
        items_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::drain() {
    std::unique_lock guard(mutex_);
    idle_.wait(guard, [this] { return items_.empty() && !busy_; });
}

void SerialQueue::run() {
    // Thread names are limited to 15 characters on Linux.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    // User-interactive work: ask for the best priority this process may have; an
    // unprivileged process keeps the default one.
    {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    std::unique_lock guard(mutex_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !items_.empty(); });
        if (items_.empty()) {
            if (stopping_) break;
            continue;
        }
        auto work = std::move(items_.front());
        items_.pop_front();
        busy_ = true;
        guard.unlock();
        work();
        guard.lock();
        busy_ = false;
        if (items_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
}

}  // namespace vistrel
